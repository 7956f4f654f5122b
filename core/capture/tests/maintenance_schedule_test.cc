/*
 * Two separate pieces of date logic are checked: when maintenance is due, and which days are
 * offered for a snooze. The schedule depends on the last run, a flag for deletions since then and
 * the caller's permission to run early. The snooze choices are midnights worked out in the
 * caller's calendar, so the tests build their dates in a fixed time zone and do not depend on the
 * machine's own.
 */
#include "core/capture/maintenance_schedule.h"

#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

namespace nuvaro::core {
namespace {

// Dereferenced during static initialisation, so the time zone data must hold this zone before any
// test starts.
const platform::Calendar tokyo = *platform::Calendar::inTimeZone("Asia/Tokyo");

platform::Date tokyoTime(int month, int day, int hour = 0, int minute = 0) {
  return *tokyo.date({.year = 2026, .month = month, .day = day, .hour = hour, .minute = minute});
}

TEST(MaintenanceScheduleTest, DueAfterTwentyThreeHoursOrEarlyAfterADeletion) {
  MaintenanceSchedule schedule(1000);
  EXPECT_FALSE(schedule.hasDeletionSinceRun);
  const struct {
    double elapsed;
    bool early;
    bool due;
  } withoutDeletion[] = {
      {82800, false, true}, {82799.999, false, false}, {22 * 3600, true, false}, {-90000, false, false},
      {std::numeric_limits<double>::infinity(), false, true},
  };
  for (const auto& c : withoutDeletion) EXPECT_EQ(schedule.isDue(1000 + c.elapsed, c.early), c.due) << c.elapsed;
  // NaN fails the comparison, so an unusable time does not start a run.
  EXPECT_FALSE(schedule.isDue(std::nan(""), false));

  schedule.recordDeletion();
  EXPECT_TRUE(schedule.isDue(1000 + 22 * 3600, true));
  EXPECT_FALSE(schedule.isDue(1000 + 22 * 3600, false));
  // With a deletion recorded and `early` set, even a time that compares with nothing is due.
  EXPECT_TRUE(schedule.isDue(std::nan(""), true));
  schedule.recordRun(5000);
  EXPECT_EQ(schedule.lastRun, 5000);
  // The run cleared the deletion, so the same 22 hours that were enough before no longer are.
  EXPECT_FALSE(schedule.isDue(5000 + 22 * 3600, true));
  EXPECT_TRUE(schedule.isDue(5000 + 23 * 3600, false));
}

TEST(SnoozeChoicesTest, Quick) {
  // 27 December 2026 is a Sunday.
  ASSERT_EQ(tokyo.weekday(tokyoTime(12, 27)), 1);
  // The choices are the next midnight and the midnight of the next Monday. On a Sunday they are
  // the same day, which is offered once; on a Monday the second is a week away, not today.
  const struct {
    const char* name;
    platform::Date now;
    std::vector<platform::Date> choices;
  } cases[] = {
      {"Sunday", tokyoTime(12, 27, 22, 30), {tokyoTime(12, 28)}},
      {"Monday", tokyoTime(12, 28, 9), {tokyoTime(12, 29), tokyoTime(13, 4)}},  // month 13: January 2027
      {"Friday", tokyoTime(12, 25, 23, 59), {tokyoTime(12, 26), tokyoTime(12, 28)}},
      {"Saturday at midnight", tokyoTime(12, 26), {tokyoTime(12, 27), tokyoTime(12, 28)}},
      {"not a number", std::nan(""), {}},
  };
  for (const auto& c : cases) EXPECT_EQ(SnoozeChoices::quick(c.now, tokyo), c.choices) << c.name;
  // The days are the caller's calendar's: 01:00 in Tokyo is Sunday afternoon in UTC.
  EXPECT_EQ(SnoozeChoices::quick(tokyoTime(12, 28, 1), platform::Calendar::utc()).size(), 1u);
}

TEST(SnoozeChoicesTest, DaysOfAPeriod) {
  using Period = std::optional<std::pair<platform::Date, platform::Date>>;
  const platform::Date monday = tokyoTime(12, 21, 10);
  const double inf = std::numeric_limits<double>::infinity();
  // Monday, Wednesday and Friday midnights are offered when they lie after `now` and before the
  // end, which is excluded. For 14 to 30 December, seen on the 21st, that leaves 23, 25 and 28:
  // the 30th is a Wednesday but is the end itself.
  const struct {
    const char* name;
    Period period;
    platform::Date now;
    std::vector<platform::Date> days;
  } cases[] = {
      {"starting on today's Monday", std::pair{tokyoTime(12, 21, 8), tokyoTime(12, 28)}, monday,
       {tokyoTime(12, 23), tokyoTime(12, 25)}},
      {"ending at the start of a Friday", std::pair{tokyoTime(12, 21), tokyoTime(12, 25)}, monday, {tokyoTime(12, 23)}},
      {"two weeks from an earlier day", std::pair{tokyoTime(12, 14), tokyoTime(12, 30)}, monday,
       {tokyoTime(12, 23), tokyoTime(12, 25), tokyoTime(12, 28)}},
      {"no period", std::nullopt, monday, {}},
      {"an end before the start", std::pair{tokyoTime(12, 28), tokyoTime(12, 21)}, monday, {}},
      {"an infinite end", std::pair{tokyoTime(12, 21), inf}, monday, {}},
      {"a NaN start", std::pair{std::nan(""), tokyoTime(12, 28)}, monday, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(SnoozeChoices::days(c.period, c.now, tokyo), c.days) << c.name;
}

}  // namespace
}  // namespace nuvaro::core
