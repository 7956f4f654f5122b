/*
 * Checks how a spoken deadline becomes an instant. Deadline words are stripped first, and the
 * remaining phrase is resolved against a base time and calendar, giving either the end of the
 * named period as a due instant or the start of a single day for snoozing. Expected instants are
 * built in the calendar under test, so the same table holds in each zone.
 */
#include "core/intelligence/due_dates.h"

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

TEST(DueDateTest, StripsDeadlineWords) {
  // A phrase that consists only of a deadline word stays as it is instead of becoming empty. The
  // result is also normalized: full-width letters become plain lower-case ones, and あさって becomes
  // 明後日.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"金曜までに", "金曜"},
      {"by Friday at the latest", "Friday"},
      {"No later than June 5th", "June 5th"},
      {"あさってまでに", "明後日"},
      {"今週中に", "今週"},
      {"今週中", "今週"},
      {"6月10日ごろ", "6月10日"},
      {"3日後くらい", "3日後"},
      {"明日に", "明日"},
      {"まで", "まで"},
      {"by", "by"},
      {"  until tomorrow  ", "tomorrow"},
      {"ＢＹ ｆｒｉｄａｙ", "friday"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(DueDate::stripDeadlineWords(text), expected) << text;
}

class DueDateZones : public ::testing::TestWithParam<const char*> {};

// Base Wednesday 18 June 2025 10:00; each due instant is 00:00 of the day given.
TEST_P(DueDateZones, DueInstants) {
  const auto calendar = zone(GetParam());
  const Date base = at(calendar, 2025, 6, 18, 10);
  // The due instant is the end of the period: Friday is 20 June, so "by Friday" gives 00:00 on the
  // 21st. Days already past move on: Monday 16 June becomes the 23rd, due at 00:00 on the 24th,
  // and 10 June moves to 2026. Phrases that name the past outright, unknown text and a day count
  // too large to resolve give nothing.
  const std::vector<std::pair<std::string, std::optional<std::array<int, 3>>>> cases{
      {"by Friday", {{2025, 6, 21}}},
      {"金曜までに", {{2025, 6, 21}}},
      {"今日中", {{2025, 6, 19}}},
      {"あさってまでに", {{2025, 6, 21}}},
      {"来週の月曜", {{2025, 6, 24}}},
      {"月曜", {{2025, 6, 24}}},
      {"6月10日", {{2026, 6, 11}}},
      {"今週中に", {{2025, 6, 23}}},
      {"来週", {{2025, 6, 30}}},
      {"No later than June 5th", {{2026, 6, 6}}},
      {"先週の金曜", std::nullopt},
      {"昨日", std::nullopt},
      {"sometime", std::nullopt},
      {"", std::nullopt},
      {"99999999999日後", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    const auto got = DueDate::date(text, base, calendar);
    if (!expected) {
      EXPECT_FALSE(got) << text;
    } else {
      // Comparing the optional itself with the date makes a missing result fail the check instead
      // of being dereferenced.
      EXPECT_EQ(got, at(calendar, (*expected)[0], (*expected)[1], (*expected)[2])) << text;
    }
  }
}

TEST_P(DueDateZones, SnoozeDays) {
  const auto calendar = zone(GetParam());
  const Date base = at(calendar, 2025, 6, 18, 10);
  // Snoozing uses the start of the day, so Friday is the 20th here and not the 21st. The base
  // day's own weekday, Wednesday, means a week later. A period of several days asks the user and
  // hands over its interval; today, the past and empty text ask without one.
  const std::vector<std::pair<std::string, SnoozeDay>> cases{
      {"明日", SnoozeDay::day(at(calendar, 2025, 6, 19))},
      {"金曜日", SnoozeDay::day(at(calendar, 2025, 6, 20))},
      {"水曜日", SnoozeDay::day(at(calendar, 2025, 6, 25))},
      {"月曜", SnoozeDay::day(at(calendar, 2025, 6, 23))},
      {"今日", SnoozeDay::ask()},
      {"来週", SnoozeDay::ask(days(calendar, 2025, 6, 23, 2025, 6, 30))},
      {"週末", SnoozeDay::ask(days(calendar, 2025, 6, 21, 2025, 6, 23))},
      {"6月", SnoozeDay::ask(days(calendar, 2026, 6, 1, 2026, 7, 1))},
      {"先週", SnoozeDay::ask()},
      {"", SnoozeDay::ask()},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(DueDate::snoozeDay(text, base, calendar), expected) << text;
}

// Tokyo keeps one offset all year while Helsinki changes its clocks.
INSTANTIATE_TEST_SUITE_P(Zones, DueDateZones, ::testing::Values("Asia/Tokyo", "Europe/Helsinki"));

TEST(DueDateTest, ADayOf23HoursIsStillOneSnoozeDay) {
  const auto helsinki = zone("Europe/Helsinki");
  // Sunday 30 March 2025 is 23 hours long.
  EXPECT_EQ(DueDate::snoozeDay("日曜", at(helsinki, 2025, 3, 26, 10), helsinki),
            SnoozeDay::day(at(helsinki, 2025, 3, 30)));
  // The opposite case: the clocks go back on this Sunday, so the day lasts 25 hours.
  EXPECT_EQ(DueDate::snoozeDay("2025-10-26", at(helsinki, 2025, 10, 20, 10), helsinki),
            SnoozeDay::day(at(helsinki, 2025, 10, 26)));
}

TEST(DueDateTest, ADayWhoseMidnightIsSkippedIsOneSnoozeDay) {
  // São Paulo moved its clocks from 00:00 to 01:00 on 4 November 2018.
  const auto saoPaulo = zone("America/Sao_Paulo");
  // The day has no 00:00, so it begins at 01:00, its first existing instant.
  EXPECT_EQ(DueDate::snoozeDay("明日", at(saoPaulo, 2018, 11, 3, 10), saoPaulo),
            SnoozeDay::day(at(saoPaulo, 2018, 11, 4, 1)));
  // From the shortened day itself, tomorrow is again an ordinary midnight.
  EXPECT_EQ(DueDate::snoozeDay("明日", at(saoPaulo, 2018, 11, 4, 10), saoPaulo),
            SnoozeDay::day(at(saoPaulo, 2018, 11, 5)));
}

TEST(DueDateTest, NextOccurrenceOnlyForWeekdaysOfThisWeekAndDates) {
  const auto tokyo = zone("Asia/Tokyo");
  // 13 June 2025 is a Friday, so the next occurrence lies seven days later. A phrase that names
  // next or last week fixes its week and gets no later occurrence.
  const DateInterval friday = days(tokyo, 2025, 6, 13, 2025, 6, 14);
  EXPECT_EQ(DueDate::interval(friday, "金曜", tokyo), days(tokyo, 2025, 6, 20, 2025, 6, 21));
  EXPECT_EQ(DueDate::interval(friday, "今週の金曜", tokyo), days(tokyo, 2025, 6, 20, 2025, 6, 21));
  EXPECT_EQ(DueDate::interval(friday, "friday", tokyo), days(tokyo, 2025, 6, 20, 2025, 6, 21));
  EXPECT_FALSE(DueDate::interval(friday, "来週の金曜", tokyo));
  EXPECT_FALSE(DueDate::interval(friday, "先週の金曜", tokyo));
  // 29 February moves to 28 February, its end to 1 March.
  EXPECT_EQ(DueDate::interval(days(tokyo, 2028, 2, 29, 2028, 3, 1), "2/29", tokyo),
            days(tokyo, 2029, 2, 28, 2029, 3, 1));
}

}  // namespace
}  // namespace nuvaro::core
