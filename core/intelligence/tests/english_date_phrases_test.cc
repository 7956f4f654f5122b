/*
 * Checks the rewriting of English date phrases into the Japanese forms, and the lookup of month
 * names that accepts abbreviations. Text that does not match a known phrase as a whole gives no
 * value.
 */
#include "core/intelligence/english_date_phrases.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace nuvaro::core {
namespace {

TEST(EnglishDatePhrasesTest, RewritesTheTable) {
  // Case and runs of whitespace inside a phrase do not matter, but a leading space does. Numbers
  // must be digits and are copied as written, so "05" keeps its zero. The rewrite does not check
  // the calendar: "june 31st" becomes 6月31日, which leaves it to the reader of the result to reject
  // the day.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
      {"Yesterday", "昨日"},
      {"THE DAY AFTER TOMORROW", "明後日"},
      {"day  before\nyesterday", "一昨日"},
      {"the end of the month", "月末"},
      {"end of month", "月末"},
      {"end of last month", "先月末"},
      {"beginning of next month", "来月初"},
      {"start of this month", "今月初"},
      {"end of the last month", std::nullopt},
      {"weekend", "週末"},
      {"next weekend", "来週末"},
      {"weekends", std::nullopt},
      {"friday", "金曜"},
      {"last friday", "先週金曜"},
      {"this monday", "今週月曜"},
      {"next sunday", "来週日曜"},
      {"fri", std::nullopt},
      {"last june", std::nullopt},
      {"3 days ago", "3日前"},
      {"3 day ago", "3日前"},
      {"1 week later", "1週間後"},
      {"in 2 months", "2か月後"},
      {"in 1 day", "1日後"},
      {"three days ago", std::nullopt},
      {"in 0 days", "0日後"},
      {"june 5th", "6月5日"},
      {"jun. 05", "6月05日"},
      {"5th of june", "6月5日"},
      {"5 june", "6月5日"},
      {"june 31st", "6月31日"},
      {"sept", "9月"},
      {"may", "5月"},
      {"ma", std::nullopt},
      {"monday 5th", std::nullopt},
      {" today", std::nullopt},
      {"2025-06-18", std::nullopt},
      {"今日", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(rewriteEnglishDatePhrase(text), expected) << '"' << text << '"';
  }
}

TEST(EnglishDatePhrasesTest, MonthNumbersNeedThreeCharacters) {
  EXPECT_EQ(englishMonthNumber("mar"), 3);
  EXPECT_EQ(englishMonthNumber("march"), 3);
  EXPECT_EQ(englishMonthNumber("sept"), 9);
  EXPECT_EQ(englishMonthNumber("ma"), std::nullopt);
  // A name may be cut short but not run on past the full month name.
  EXPECT_EQ(englishMonthNumber("junee"), std::nullopt);
}

}  // namespace
}  // namespace nuvaro::core
