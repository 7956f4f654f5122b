/*
 * Checks the calendar arithmetic between two instants, once as months plus remaining days and once
 * as whole days, with each expected value counted on the wall clock of a named zone.
 */
#include "core/intelligence/calendar_periods.h"

#include <gtest/gtest.h>

#include "core/intelligence/tests/calendar_fixtures.h"

namespace nuvaro::core {
namespace {

using testing::at;
using testing::zone;

TEST(CalendarPeriodsTest, MonthsAndDaysCountWholeMonthsWithoutYears) {
  const auto tokyo = zone("Asia/Tokyo");
  EXPECT_EQ(monthsAndDaysBetween(tokyo, at(tokyo, 2024, 12, 18), at(tokyo, 2025, 6, 18)), (MonthsAndDays{6, 0}));
  EXPECT_EQ(monthsAndDaysBetween(tokyo, at(tokyo, 2024, 12, 15), at(tokyo, 2025, 6, 18)), (MonthsAndDays{6, 3}));
  // 29 February plus 14 months is 29 April 2025, which leaves one day to the 30th.
  EXPECT_EQ(monthsAndDaysBetween(tokyo, at(tokyo, 2024, 2, 29), at(tokyo, 2025, 4, 30)), (MonthsAndDays{14, 1}));
  // 31 August + 6 months clamps to 28 February.
  EXPECT_EQ(monthsAndDaysBetween(tokyo, at(tokyo, 2024, 8, 31), at(tokyo, 2025, 2, 28)), (MonthsAndDays{6, 0}));
  EXPECT_EQ(monthsAndDaysBetween(tokyo, at(tokyo, 2025, 6, 18), at(tokyo, 2025, 6, 18)), (MonthsAndDays{0, 0}));
  // An end before the start gives no value rather than negative counts.
  EXPECT_FALSE(monthsAndDaysBetween(tokyo, at(tokyo, 2025, 6, 19), at(tokyo, 2025, 6, 18)));
}

TEST(CalendarPeriodsTest, WholeDaysFollowWallTime) {
  const auto helsinki = zone("Europe/Helsinki");
  // 23 hours from 00:00 to 00:00 across the spring change is one day.
  EXPECT_EQ(wholeDaysBetween(helsinki, at(helsinki, 2025, 3, 30), at(helsinki, 2025, 3, 31)), 1);
  // From 09:00 to 08:00 the next day is 23 hours without a clock change, so no whole day has
  // passed.
  EXPECT_EQ(wholeDaysBetween(helsinki, at(helsinki, 2025, 3, 1, 9), at(helsinki, 2025, 3, 2, 8)), 0);
  EXPECT_EQ(wholeDaysBetween(helsinki, at(helsinki, 2025, 3, 1, 9), at(helsinki, 2025, 3, 3, 9)), 2);
}

}  // namespace
}  // namespace nuvaro::core
