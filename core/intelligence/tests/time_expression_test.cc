/*
 * Checks how TimeExpression::Resolver::resolve reads a Japanese or English time phrase against a
 * base moment and a calendar. The result is an interval whose end is excluded, or nullopt for a
 * phrase it does not accept. One table runs in two zones through expectTable, showing that dates
 * follow the calendar's own wall time. The other tests cover exact instants, year ends, clock
 * changes and months of unequal length.
 */
#include "core/intelligence/time_expression.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/intelligence/tests/calendar_fixtures.h"

namespace nuvaro::core {
namespace {

using testing::at;
using testing::days;
using testing::zone;

struct Case {
  std::string text;
  std::optional<std::array<int, 6>> interval;  // y1 m1 d1, y2 m2 d2 (end excluded)
};

// The base Wednesday 18 June 2025 10:00, in each zone's own wall time.
void expectTable(std::string_view zoneID, const std::vector<Case>& cases) {
  const auto calendar = zone(zoneID);
  // The base is 10:00 in the zone under test, so it is a different instant per zone but the same
  // calendar day, which lets one table serve both.
  const Date base = at(calendar, 2025, 6, 18, 10);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(zoneID) + " \"" + c.text + "\"");
    const auto got = TimeExpression::Resolver::resolve(c.text, base, calendar);
    // Refusal is part of the contract. Impossible dates such as 2月30日 are not rolled into the next
    // month, and huge counts must end in nullopt instead of overflowing; 9223372036854775807 still
    // fits in 64 bits and is refused too.
    if (!c.interval) {
      EXPECT_FALSE(got.has_value());
      continue;
    }
    const auto& i = *c.interval;
    // This has to be an ASSERT because the next line reads *got. A failure leaves the function, so
    // later rows are not run for that zone.
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, days(calendar, i[0], i[1], i[2], i[3], i[4], i[5]));
  }
}

// Weekday names fall in the base's Monday-to-Monday week, so 月曜 is 16 June though already past. A
// month and day without a year take the nearest occurrence: 18 December is 182 days back and 183
// ahead, so 2024 wins, while 15 December is 185 back and 180 ahead, giving 2025. 12月 alone is six
// months off either way and takes the past. 2週間後 is one day, not a week, and a range of days
// includes its last day, so the interval ends a day later.
const std::vector<Case> kMidJune2025{
    {"今日", {{2025, 6, 18, 2025, 6, 19}}},
    {"today", {{2025, 6, 18, 2025, 6, 19}}},
    {"昨日", {{2025, 6, 17, 2025, 6, 18}}},
    {"明後日", {{2025, 6, 20, 2025, 6, 21}}},
    {"今週", {{2025, 6, 16, 2025, 6, 23}}},
    {"先週", {{2025, 6, 9, 2025, 6, 16}}},
    {"来週", {{2025, 6, 23, 2025, 6, 30}}},
    {"再来週", {{2025, 6, 30, 2025, 7, 7}}},
    {"今月", {{2025, 6, 1, 2025, 7, 1}}},
    {"先月", {{2025, 5, 1, 2025, 6, 1}}},
    {"去年", {{2024, 1, 1, 2025, 1, 1}}},
    {"再来月", std::nullopt},
    {"一昨年", std::nullopt},
    {"明々後日", std::nullopt},
    {"金曜日", {{2025, 6, 20, 2025, 6, 21}}},
    {"金曜", {{2025, 6, 20, 2025, 6, 21}}},
    {"friday", {{2025, 6, 20, 2025, 6, 21}}},
    {"月曜", {{2025, 6, 16, 2025, 6, 17}}},
    {"日曜日", {{2025, 6, 22, 2025, 6, 23}}},
    {"先週の金曜日", {{2025, 6, 13, 2025, 6, 14}}},
    {"last friday", {{2025, 6, 13, 2025, 6, 14}}},
    {"来週月曜", {{2025, 6, 23, 2025, 6, 24}}},
    {"金", std::nullopt},
    {"月末", {{2025, 6, 30, 2025, 7, 1}}},
    {"先月末", {{2025, 5, 31, 2025, 6, 1}}},
    {"来月初", {{2025, 7, 1, 2025, 7, 2}}},
    {"月初め", std::nullopt},
    {"週末", {{2025, 6, 21, 2025, 6, 23}}},
    {"weekend", {{2025, 6, 21, 2025, 6, 23}}},
    {"先週末", {{2025, 6, 14, 2025, 6, 16}}},
    {"3日前", {{2025, 6, 15, 2025, 6, 16}}},
    {"3 days ago", {{2025, 6, 15, 2025, 6, 16}}},
    {"2週間後", {{2025, 7, 2, 2025, 7, 3}}},
    {"1か月前", {{2025, 5, 18, 2025, 5, 19}}},
    {"0日前", std::nullopt},
    {"2週前", std::nullopt},
    {"3ケ月後", std::nullopt},
    {"99999999999日前", std::nullopt},
    {"99999999999週間後", std::nullopt},
    {"9223372036854775807か月後", std::nullopt},
    {"99999999999999999999日前", std::nullopt},
    {"6月10日", {{2025, 6, 10, 2025, 6, 11}}},
    {"6/10", {{2025, 6, 10, 2025, 6, 11}}},
    {"6月18日", {{2025, 6, 18, 2025, 6, 19}}},
    {"6月19日", {{2025, 6, 19, 2025, 6, 20}}},
    {"12月25日", {{2024, 12, 25, 2024, 12, 26}}},
    {"12月18日", {{2024, 12, 18, 2024, 12, 19}}},
    {"12月15日", {{2025, 12, 15, 2025, 12, 16}}},
    {"12月", {{2024, 12, 1, 2025, 1, 1}}},
    {"7月", {{2025, 7, 1, 2025, 8, 1}}},
    {"6月", {{2025, 6, 1, 2025, 7, 1}}},
    {"13月", std::nullopt},
    {"2月30日", std::nullopt},
    {"4月31日", std::nullopt},
    {"2月29日", std::nullopt},
    {"2025-06-01", {{2025, 6, 1, 2025, 6, 2}}},
    {"2025-02-30", std::nullopt},
    {"2025-13-01", std::nullopt},
    // 23:30 UTC is already 19 June in both zones.
    {"2025-06-18T23:30:00Z", {{2025, 6, 19, 2025, 6, 20}}},
    {"2026-09-01..2026-09-30", {{2026, 9, 1, 2026, 10, 1}}},
    {"2026-09-01..2026-09-01", {{2026, 9, 1, 2026, 9, 2}}},
    {"2025-06-30..2025-06-01", std::nullopt},
    {"2025-06-01 .. 2025-06-30", std::nullopt},
    {"2025-06-01...2025-06-30", std::nullopt},
    {"2025-06-01..2025-06-10..2025-06-30", std::nullopt},
    {"先週..今週", std::nullopt},
    {"..2025-06-30", std::nullopt},
    {"２０２５－０６－１８", {{2025, 6, 18, 2025, 6, 19}}},
    {"２０２５－０６－０１‥２０２５－０６－０２", {{2025, 6, 1, 2025, 6, 3}}},
    {"  今日  ", {{2025, 6, 18, 2025, 6, 19}}},
    {"\n今日\t", {{2025, 6, 18, 2025, 6, 19}}},
    {"", std::nullopt},
    {"   ", std::nullopt},
    {"今日。", std::nullopt},
    {"2025年6月18日", std::nullopt},
};

TEST(TimeExpressionTest, ResolvesTheTableInTokyo) { expectTable("Asia/Tokyo", kMidJune2025); }

// Helsinki is six hours behind Tokyo in June, so the rows give other instants but the same dates.
// 23:30 UTC is 08:30 in Tokyo and 02:30 here, on the 19th in both.
TEST(TimeExpressionTest, ResolvesTheTableInHelsinki) { expectTable("Europe/Helsinki", kMidJune2025); }

TEST(TimeExpressionTest, DateTimesAndRangesOfInstants) {
  const auto tokyo = zone("Asia/Tokyo");
  const Date base = at(tokyo, 2025, 6, 18, 10);
  const auto nineHours =
      TimeExpression::Resolver::resolve("2026-09-01T09:00:00+09:00..2026-09-01T18:00:00+09:00", base, tokyo);
  ASSERT_TRUE(nineHours);
  // Two instants bound the interval exactly as written, nine hours apart. No day is added at the
  // end, unlike a range that closes with a plain date.
  EXPECT_EQ(*nineHours, (DateInterval{at(tokyo, 2026, 9, 1, 9), at(tokyo, 2026, 9, 1, 18)}));
  // A day joined with an instant: the day from its start, the instant as is.
  const auto mixed = TimeExpression::Resolver::resolve("2026-09-01..2026-09-02T12:00:00+09:00", base, tokyo);
  ASSERT_TRUE(mixed);
  EXPECT_EQ(*mixed, (DateInterval{at(tokyo, 2026, 9, 1), at(tokyo, 2026, 9, 2, 12)}));
}

TEST(TimeExpressionTest, YearChoiceAcrossTheYearEndAndLeapDays) {
  const auto tokyo = zone("Asia/Tokyo");
  const Date newYearsEve = at(tokyo, 2025, 12, 31, 10);
  // 5 January 2026 is 5 days ahead and that of 2025 is 360 days back, so the nearest one lies in
  // the next year.
  EXPECT_EQ(TimeExpression::Resolver::resolve("1/5", newYearsEve, tokyo), days(tokyo, 2026, 1, 5, 2026, 1, 6));
  EXPECT_EQ(TimeExpression::Resolver::resolve("1月5日", newYearsEve, tokyo), days(tokyo, 2026, 1, 5, 2026, 1, 6));
  // 2028 is a leap year, so the date exists. The same phrase is refused in the table, whose base
  // is in 2025.
  EXPECT_EQ(TimeExpression::Resolver::resolve("2月29日", at(tokyo, 2028, 1, 10, 10), tokyo),
            days(tokyo, 2028, 2, 29, 2028, 3, 1));
}

TEST(TimeExpressionTest, WeeksRunMondayToMondayOnASunday) {
  const auto helsinki = zone("Europe/Helsinki");
  const Date sunday = at(helsinki, 2025, 6, 22, 23);
  EXPECT_EQ(TimeExpression::Resolver::resolve("今週", sunday, helsinki), days(helsinki, 2025, 6, 16, 2025, 6, 23));
  // Late on Sunday, 月曜 still means the Monday six days back, not the one that starts an hour
  // later.
  EXPECT_EQ(TimeExpression::Resolver::resolve("月曜", sunday, helsinki), days(helsinki, 2025, 6, 16, 2025, 6, 17));
}

TEST(TimeExpressionTest, DaysAcrossClockChangesLast23Or25Hours) {
  const auto helsinki = zone("Europe/Helsinki");
  // Clocks went forward on Sunday 30 March 2025 and back on 26 October.
  const auto spring = TimeExpression::Resolver::resolve("2025-03-30", at(helsinki, 2025, 3, 20), helsinki);
  ASSERT_TRUE(spring);
  // The end must come from a calendar step. Adding 86400 seconds to the start would land at 01:00
  // on the 31st.
  EXPECT_EQ(spring->end - spring->start, 23 * 3600);
  const auto autumn = TimeExpression::Resolver::resolve("明日", at(helsinki, 2025, 10, 25, 12), helsinki);
  ASSERT_TRUE(autumn);
  EXPECT_EQ(autumn->end - autumn->start, 25 * 3600);
  EXPECT_EQ(*autumn, days(helsinki, 2025, 10, 26, 2025, 10, 27));
  const auto week = TimeExpression::Resolver::resolve("今週", at(helsinki, 2025, 3, 27), helsinki);
  ASSERT_TRUE(week);
  // The week of 24 to 31 March contains the change, so it is one hour short of seven full days.
  EXPECT_EQ(week->end - week->start, 7 * 86400 - 3600);
}

TEST(TimeExpressionTest, ADayWhoseMidnightIsSkippedStartsAtItsFirstInstant) {
  // São Paulo moved its clocks from 00:00 to 01:00 on 4 November 2018.
  const auto saoPaulo = zone("America/Sao_Paulo");
  const auto day = TimeExpression::Resolver::resolve("2018-11-04", at(saoPaulo, 2018, 11, 1, 12), saoPaulo);
  ASSERT_TRUE(day);
  // Midnight does not exist on this day, so the interval starts at 01:00 and lasts 23 hours.
  EXPECT_EQ(day->start, at(saoPaulo, 2018, 11, 4, 1));
  EXPECT_EQ(day->end, at(saoPaulo, 2018, 11, 5));
  EXPECT_EQ(day->end - day->start, 23 * 3600);
  const auto nextDay = TimeExpression::Resolver::resolve("明日", at(saoPaulo, 2018, 11, 4, 12), saoPaulo);
  ASSERT_TRUE(nextDay);
  // Neighbouring days must meet exactly, with no gap or overlap, also when the base lies in the
  // shortened day.
  EXPECT_EQ(nextDay->start, day->end);
}

TEST(TimeExpressionTest, MonthOffsetsClampToTheMonthEnd) {
  const auto tokyo = zone("Asia/Tokyo");
  const Date endOfMarch = at(tokyo, 2025, 3, 31, 10);
  // February has no 31st, so one month before 31 March is its last day, the 28th. Letting the date
  // run over would give 3 March.
  EXPECT_EQ(TimeExpression::Resolver::resolve("1か月前", endOfMarch, tokyo), days(tokyo, 2025, 2, 28, 2025, 3, 1));
  // 先月 is the whole month before, whatever the day of the base, whereas 1か月前 above is a single
  // day.
  EXPECT_EQ(TimeExpression::Resolver::resolve("先月", endOfMarch, tokyo), days(tokyo, 2025, 2, 1, 2025, 3, 1));
  EXPECT_EQ(TimeExpression::Resolver::resolve("先月末", endOfMarch, tokyo), days(tokyo, 2025, 2, 28, 2025, 3, 1));
}

}  // namespace
}  // namespace nuvaro::core
