// When the periodic maintenance job is due, and the dates an item can be
// snoozed to.
#pragma once

#include <optional>
#include <utility>
#include <vector>

#include "platform/time/calendar.h"
#include "platform/time/date.h"

namespace nuvaro::core {

// Maintenance runs 23 hours after the last run, or earlier on request when
// something was deleted since. The caller runs it and keeps this value.
struct MaintenanceSchedule {
  platform::Date lastRun = 0;
  bool hasDeletionSinceRun = false;

  explicit MaintenanceSchedule(platform::Date lastRun) : lastRun(lastRun) {}

  void recordDeletion() { hasDeletionSinceRun = true; }

  // A run at `at`: the next one is counted from it, and no deletion is pending.
  void recordRun(platform::Date at);

  // True when at least 23 hours passed since the last run, or, when
  // `early` is asked, a deletion was recorded since. A negative or NaN
  // elapsed time counts as less than 23 hours.
  bool isDue(platform::Date now, bool early) const;
};

// The dates offered for snoozing, each the start of its day in `calendar`.
namespace SnoozeChoices {

// Tomorrow, then the first Monday after today (alone when that is
// tomorrow). Empty when the calendar cannot place the days.
std::vector<platform::Date> quick(platform::Date now, const platform::Calendar& calendar);

// The Mondays, Wednesdays and Fridays of the period (start, end) after
// today, the end excluded, in date order. Empty without a period, and for a
// period or a time whose start or end the calendar cannot place (not a
// number, infinite).
std::vector<platform::Date> days(const std::optional<std::pair<platform::Date, platform::Date>>& period,
                                 platform::Date now, const platform::Calendar& calendar);

}  // namespace SnoozeChoices

}  // namespace nuvaro::core
