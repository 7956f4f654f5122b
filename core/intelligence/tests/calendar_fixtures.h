// Calendars and wall-clock instants for the tests of this folder.
#pragma once

#include <string_view>

#include <gtest/gtest.h>

#include "core/intelligence/date_interval.h"
#include "platform/time/calendar.h"

namespace nuvaro::core::testing {

inline platform::Calendar zone(std::string_view id) {
  auto calendar = platform::Calendar::inTimeZone(id);
  if (!calendar) ADD_FAILURE() << "no zone " << id;
  return calendar ? *calendar : platform::Calendar::utc();
}

inline Date at(const platform::Calendar& calendar, int year, int month, int day, int hour = 0, int minute = 0) {
  platform::DateComponents fields;
  fields.year = year;
  fields.month = month;
  fields.day = day;
  fields.hour = hour;
  fields.minute = minute;
  const auto date = calendar.date(fields);
  if (!date) ADD_FAILURE() << "no date " << year << "-" << month << "-" << day;
  return date.value_or(0);
}

// The interval between two days' 00:00, the form every calendar result takes.
inline DateInterval days(const platform::Calendar& calendar, int y1, int m1, int d1, int y2, int m2, int d2) {
  return {at(calendar, y1, m1, d1), at(calendar, y2, m2, d2)};
}

}  // namespace nuvaro::core::testing
