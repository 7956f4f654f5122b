/*
 * Decides when maintenance is due from the last run and a deletion flag, and works out snooze
 * dates. Recording a run resets both values the due test reads. The dates are found by calendar
 * steps, not by adding 86400 seconds, so a day of another length does not shift them.
 */
#include "core/capture/maintenance_schedule.h"

#include <cmath>

namespace nuvaro::core {
namespace {

constexpr double kMaintenanceInterval = 82800.0;  // 23 hours
// These weekday numbers count from Sunday as 1.
constexpr int kMonday = 2;
constexpr int kWednesday = 4;
constexpr int kFriday = 6;

}  // namespace

void MaintenanceSchedule::recordRun(platform::Date at) {
  lastRun = at;
  hasDeletionSinceRun = false;
}

bool MaintenanceSchedule::isDue(platform::Date now, bool early) const {
  // A comparison with NaN is false, so a NaN difference falls through to the early test.
  if (now - lastRun >= kMaintenanceInterval) return true;
  return early && hasDeletionSinceRun;
}

namespace SnoozeChoices {

std::vector<platform::Date> quick(platform::Date now, const platform::Calendar& calendar) {
  const std::optional<platform::Date> today = calendar.startOfDay(now);
  if (!today) return {};
  const std::optional<platform::Date> tomorrow = calendar.adding(platform::CalendarUnit::day, 1, *today);
  if (!tomorrow) return {};
  // The first Monday that begins strictly after today's start.
  platform::Date nextMonday = *tomorrow;
  // Seven steps cover each weekday once: from a Wednesday, Monday is the fifth. A day that cannot
  // be placed is skipped, and if no Monday turns up, tomorrow stands in and is returned once.
  for (int ahead = 1; ahead <= 7; ++ahead) {
    const auto day = calendar.adding(platform::CalendarUnit::day, ahead, *today);
    const auto start = day ? calendar.startOfDay(*day) : std::nullopt;
    if (start && *start > *today && calendar.weekday(*start) == kMonday) {
      nextMonday = *start;
      break;
    }
  }
  if (nextMonday == *tomorrow) return {*tomorrow};
  return {*tomorrow, nextMonday};
}

std::vector<platform::Date> days(const std::optional<std::pair<platform::Date, platform::Date>>& period,
                                 platform::Date now, const platform::Calendar& calendar) {
  if (!period) return {};
  // Without finite bounds the walk below would never end.
  const auto [start, end] = *period;
  if (!std::isfinite(start) || !std::isfinite(end)) return {};
  const std::optional<platform::Date> today = calendar.startOfDay(now);
  std::optional<platform::Date> day = calendar.startOfDay(start);
  if (!today || !day) return {};
  std::vector<platform::Date> chosen;
  // The walk begins at the start of the first day, even when the period starts later that day. A
  // step that fails leaves `day` empty and ends the walk with the dates found so far.
  while (day && *day < end) {
    const int weekday = calendar.weekday(*day);
    if ((weekday == kMonday || weekday == kWednesday || weekday == kFriday) && *day > *today) chosen.push_back(*day);
    day = calendar.adding(platform::CalendarUnit::day, 1, *day);
  }
  return chosen;
}

}  // namespace SnoozeChoices

}  // namespace nuvaro::core
