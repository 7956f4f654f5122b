/*
 * Sorts an instant into morning or afternoon by its hour in the given calendar.
 */
#include "core/intelligence/time_of_day.h"

namespace nuvaro::core {

TimeOfDay timeOfDay(platform::Date date, const platform::Calendar& calendar) {
  const std::optional<int> hour = calendar.components(date).hour;
  return hour && *hour >= 12 ? TimeOfDay::afternoon : TimeOfDay::morning;
}

}  // namespace nuvaro::core
