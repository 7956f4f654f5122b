// Period expressions ("先週", "9月30日", "2026-09-01..2026-09-30", "last
// friday") resolved into one date interval against a base instant.
#pragma once

#include <optional>
#include <string_view>

#include "core/intelligence/date_interval.h"
#include "platform/time/calendar.h"

namespace nuvaro::core {

struct TimeExpression {
  struct Resolver {
    // The interval `text` names, relative to `base`, in the calendar's zone
    // with weeks running Monday to Monday. Calendar periods run from their
    // first instant to the first instant after them; a range joins two dates
    // or date-times. None when the text is empty once normalised and trimmed,
    // matches no form, or names a date the calendar cannot produce (30
    // February, a count too large to add).
    static std::optional<DateInterval> resolve(std::string_view text, Date base, const platform::Calendar& calendar);
  };
};

}  // namespace nuvaro::core
