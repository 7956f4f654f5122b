// DateInterval: a span of time from a first instant to the first instant
// after it, the result type of every period resolved in this library.
#pragma once

#include "platform/time/date.h"

namespace nuvaro::core {

using platform::Date;

// The instants from `start` (included) to `end` (excluded). A calendar day is
// the interval from its first instant to the next day's first instant.
struct DateInterval {
  Date start = 0;
  Date end = 0;
  bool operator==(const DateInterval&) const = default;
};

}  // namespace nuvaro::core
