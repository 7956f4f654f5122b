/*
 * Checks timeOfDay at the edges of both halves of a day in Tokyo, then reads one instant through
 * two other calendars to show that the zone of the calendar passed in decides the answer.
 */
#include "core/intelligence/time_of_day.h"

#include <cmath>

#include <gtest/gtest.h>

namespace nuvaro::core {
namespace {

TEST(TimeOfDayTest, NoonStartsTheAfternoonInTheCalendarsZone) {
  const platform::Calendar tokyo = *platform::Calendar::inTimeZone("Asia/Tokyo");
  const auto at = [&](int hour, int minute, int second) {
    return *tokyo.date({.year = 2026, .month = 12, .day = 27, .hour = hour, .minute = minute, .second = second});
  };
  // The first two rows lie one second apart across noon, and the NaN row covers an instant that
  // has no usable hour.
  const struct {
    platform::Date date;
    TimeOfDay expected;
  } cases[] = {
      {at(11, 59, 59), TimeOfDay::morning},
      {at(12, 0, 0), TimeOfDay::afternoon},
      {at(0, 0, 0), TimeOfDay::morning},
      {at(23, 59, 59), TimeOfDay::afternoon},
      {std::nan(""), TimeOfDay::morning},
  };
  for (const auto& c : cases) EXPECT_EQ(timeOfDay(c.date, tokyo), c.expected) << c.date;
  // 10:00 in Tokyo is 01:00 in UTC and 15:00 the day before in Honolulu.
  EXPECT_EQ(timeOfDay(at(10, 0, 0), platform::Calendar::utc()), TimeOfDay::morning);
  EXPECT_EQ(timeOfDay(at(10, 0, 0), *platform::Calendar::inTimeZone("Pacific/Honolulu")), TimeOfDay::afternoon);
}

}  // namespace
}  // namespace nuvaro::core
