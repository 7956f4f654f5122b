// TimeOfDay: the morning-or-afternoon filter of transcript search.
#pragma once

#include "platform/time/calendar.h"
#include "platform/time/date.h"

namespace nuvaro::core {

// Morning is local midnight up to noon, afternoon noon up to midnight.
enum class TimeOfDay { morning, afternoon };

// `afternoon` when the hour of `date` in the calendar's zone is 12 or later,
// otherwise (an instant the calendar cannot place too) `morning`.
TimeOfDay timeOfDay(platform::Date date, const platform::Calendar& calendar);

}  // namespace nuvaro::core
