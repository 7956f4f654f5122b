/*
 * Checks how a typed search line becomes filter chips and plain terms, and how these fill a search
 * query. QueryParser::parse takes the text, the words already dismissed and a context with the
 * moment, the calendar and the known counterparts. Recognized words become chips and the rest
 * become terms. dismissing turns a chip back into terms and records its word, and passing that
 * record to the next parse keeps the chip away. The last test covers retrieval scopes and locale
 * choice, apart from the parser.
 */
#include "core/intelligence/query_language.h"

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/intelligence/tests/calendar_fixtures.h"

namespace nuvaro::core {
namespace {

using testing::at;
using testing::days;
using testing::zone;

using Terms = std::vector<std::string>;

class QueryParserTest : public ::testing::Test {
 protected:
  // Wednesday 18 June 2025 10:00 in Tokyo.
  ParseContext context{at(zone("Asia/Tokyo"), 2025, 6, 18, 10), zone("Asia/Tokyo"), {}};

  // The context is read at the time of the call, so a test sets counterparts first. Each test gets
  // a fresh fixture, so the change does not reach the next one.
  ParsedQuery parse(std::string_view text, const std::set<std::string>& dismissed = {}) {
    return QueryParser::parse(text, dismissed, context);
  }
};

TEST_F(QueryParserTest, EmptyLinesForgetDismissedWords) {
  // The result holds no dismissed words either, so a caller that passes its set on gets the zoom
  // chip again when the word is typed anew.
  EXPECT_EQ(parse("", {"zoom"}), ParsedQuery::empty());
  EXPECT_EQ(parse(" \t\u3000\n", {"zoom"}), ParsedQuery::empty());
}

TEST_F(QueryParserTest, DateWordsAndKeywords) {
  const auto today = parse("Today");
  ASSERT_EQ(today.chips.size(), 1u);
  EXPECT_EQ(today.chips[0].word, "Today");
  // The label keeps its template and the typed word apart. Translation changes the template, 期間 to
  // Period, and leaves "Today" as typed.
  EXPECT_EQ(today.chips[0].label, (LocalizedLabel{"期間: %@", "Today"}));
  EXPECT_EQ(today.chips[0].label.text(), "期間: Today");
  EXPECT_EQ(today.chips[0].label.text(NuvaroLanguage::en), "Period: Today");
  EXPECT_EQ(today.chips[0].filter, (QueryFilter{QueryFilter::DateRange{days(context.calendar, 2025, 6, 18, 2025, 6, 19)}}));

  const auto week = parse("This  Week");
  ASSERT_EQ(week.chips.size(), 1u);
  // The two spaces typed between the words become one in the chip's word.
  EXPECT_EQ(week.chips[0].word, "This Week");
  EXPECT_EQ(week.chips[0].filter, (QueryFilter{QueryFilter::DateRange{days(context.calendar, 2025, 6, 16, 2025, 6, 23)}}));

  // One date filter is kept, and the later word wins: 昨日 gives 17 June while 今日 falls back to a
  // plain term.
  const auto later = parse("今日 昨日");
  EXPECT_EQ(later.terms, Terms{"今日"});
  ASSERT_EQ(later.chips.size(), 1u);
  EXPECT_EQ(later.chips[0].filter, (QueryFilter{QueryFilter::DateRange{days(context.calendar, 2025, 6, 17, 2025, 6, 18)}}));
}

TEST_F(QueryParserTest, ThisWeekOnASundayIsMondayFirst) {
  const auto helsinki = zone("Europe/Helsinki");
  // Sunday at 21:00 in Helsinki is already Monday 23 June in Tokyo, so the week must come from the
  // context's own calendar. It runs from the 16th; a week starting on Sunday would begin on the
  // 22nd.
  ParseContext sunday{at(helsinki, 2025, 6, 22, 21), helsinki, {}};
  const auto parsed = QueryParser::parse("this week", {}, sunday);
  ASSERT_EQ(parsed.chips.size(), 1u);
  EXPECT_EQ(parsed.chips[0].filter, (QueryFilter{QueryFilter::DateRange{days(helsinki, 2025, 6, 16, 2025, 6, 23)}}));
  EXPECT_EQ(QueryParser::dateInterval("先週", sunday), days(helsinki, 2025, 6, 9, 2025, 6, 16));
}

TEST_F(QueryParserTest, TimeSpeakerAndApplicationChips) {
  EXPECT_EQ(parse("morning").chips.at(0).filter, (QueryFilter{QueryFilter::Time{TimeOfDay::morning}}));
  const auto direct = parse("午前");
  EXPECT_EQ(direct.chips.at(0).word, "午前");
  EXPECT_EQ(direct.chips.at(0).filter, (QueryFilter{QueryFilter::Time{TimeOfDay::morning}}));
  // This label is a complete text without a slot, so it has no argument, and the English word
  // still gets the Japanese label.
  EXPECT_EQ(parse("afternoon").chips.at(0).label, (LocalizedLabel{"時間帯: 午後", std::nullopt}));
  for (const char* text : {"I", "my", "自分が"}) {
    EXPECT_EQ(parse(text).chips.at(0).filter, (QueryFilter{QueryFilter::Speaker{SpeakerRole::user}})) << text;
  }
  // Without が the word is not taken as the speaker and stays a search term.
  EXPECT_EQ(parse("自分").terms, Terms{"自分"});
  const auto zoom = parse("zoom budget");
  ASSERT_EQ(zoom.chips.size(), 1u);
  // The filter holds the application's name, "Zoom", rather than the typed "zoom".
  EXPECT_EQ(zoom.chips[0].filter, (QueryFilter{QueryFilter::App{"Zoom"}}));
  EXPECT_EQ(zoom.chips[0].label.text(), "アプリ: Zoom");
  EXPECT_EQ(zoom.terms, Terms{"budget"});
}

TEST_F(QueryParserTest, CounterpartPhrasesAndDismissing) {
  // The first two differ just in case, and the first one listed supplies the filter's name. The
  // chip's word keeps the typed letters, with the run of spaces reduced to one.
  context.counterparts = {"Acme Sales", "ACME sales", "Today"};
  const auto parsed = parse("acme \u3000 sales budget");
  ASSERT_EQ(parsed.chips.size(), 1u);
  EXPECT_EQ(parsed.chips[0].word, "acme sales");
  EXPECT_EQ(parsed.chips[0].filter, (QueryFilter{QueryFilter::Counterpart{"Acme Sales"}}));
  EXPECT_EQ(parsed.chips[0].label.text(), "相手: Acme Sales");
  EXPECT_EQ(parsed.terms, Terms{"budget"});

  // "gone" does not occur in the text, so it drops out of the returned set. The dismissed phrase
  // comes back as two terms in typed order.
  const auto dismissed = parse("acme sales budget", {"acme sales", "gone"});
  EXPECT_TRUE(dismissed.chips.empty());
  EXPECT_EQ(dismissed.terms, (Terms{"acme", "sales", "budget"}));
  EXPECT_EQ(dismissed.dismissed, std::set<std::string>{"acme sales"});

  const auto undone = parsed.dismissing(parsed.chips[0]);
  EXPECT_TRUE(undone.chips.empty());
  // Here the phrase's words go after the existing terms, unlike a new parse, which keeps the typed
  // order.
  EXPECT_EQ(undone.terms, (Terms{"budget", "acme", "sales"}));
  EXPECT_EQ(undone.dismissed, std::set<std::string>{"acme sales"});

  // A counterpart that is also a keyword gets the date chip.
  EXPECT_EQ(parse("today").chips.at(0).filter.kind(), QueryFilter::Kind::date);
}

TEST_F(QueryParserTest, DecomposedSpellingsAreTheSameWords) {
  context.counterparts = {"Jos\u00e9 Ruiz"};
  // "自分が" with a combining voiced mark, and "José" with a combining acute.
  const auto parsed = parse("\u81ea\u5206\u304b\u3099 jose\u0301 ruiz");
  ASSERT_EQ(parsed.chips.size(), 2u);
  EXPECT_EQ(parsed.chips[0].filter, (QueryFilter{QueryFilter::Speaker{SpeakerRole::user}}));
  EXPECT_EQ(parsed.chips[1].filter, (QueryFilter{QueryFilter::Counterpart{"Jos\u00e9 Ruiz"}}));
  const auto dismissed = parse("Jose\u0301 Ruiz", {"Jos\u00e9 Ruiz"});
  EXPECT_TRUE(dismissed.chips.empty());
  // The set comes back with the composed spelling it was given, though the text was typed
  // decomposed.
  EXPECT_EQ(dismissed.dismissed, std::set<std::string>{"Jos\u00e9 Ruiz"});
}

TEST_F(QueryParserTest, DismissingAnApplicationChip) {
  const auto parsed = parse("slack notes");
  const auto undone = parsed.dismissing(parsed.chips.at(0));
  EXPECT_EQ(undone.terms, (Terms{"notes", "slack"}));
  // Parsing again with the recorded word gives no chip and restores the typed order of the terms.
  const auto again = parse("slack notes", undone.dismissed);
  EXPECT_TRUE(again.chips.empty());
  EXPECT_EQ(again.terms, (Terms{"slack", "notes"}));
}

TEST_F(QueryParserTest, FillsASearchQuery) {
  const auto parsed = parse("budget zoom afternoon my 今日");
  // Each chip fills its own field, and counterpart stays empty because no chip names one. The
  // moment serves to find the zone's offset, 9 hours or 32400 seconds for Tokyo.
  const auto query = makeSearchQuery(parsed, context.calendar, context.now, 20);
  EXPECT_EQ(query.terms, Terms{"budget"});
  EXPECT_EQ(query.appName, "Zoom");
  EXPECT_EQ(query.timeOfDay, TimeOfDay::afternoon);
  EXPECT_EQ(query.speakerRole, SpeakerRole::user);
  EXPECT_EQ(query.interval, days(context.calendar, 2025, 6, 18, 2025, 6, 19));
  EXPECT_EQ(query.counterpart, std::nullopt);
  EXPECT_EQ(query.secondsFromGMT, 9 * 3600);
  EXPECT_EQ(query.calendar, context.calendar);
  EXPECT_EQ(query.limit, 20);
  // Without a moment, the same query but for the one offset, left 0.
  auto withoutNow = query;
  withoutNow.secondsFromGMT = 0;
  EXPECT_EQ(makeSearchQuery(parsed, context.calendar, 20), withoutNow);
}

TEST(SearchQueryTest, ScopesAndLocales) {
  // Names are compared exactly, down to a trailing space, and the same text under another kind of
  // scope is a different scope.
  EXPECT_NE(RetrievalScope::counterpart("Acme"), RetrievalScope::counterpart("Acme "));
  EXPECT_NE(RetrievalScope::counterpart("x"), RetrievalScope::session("x"));
  EXPECT_EQ(RetrievalScope::all(), RetrievalScope::all());
  const std::vector<std::string> ja{"ja"};
  EXPECT_EQ(appDisplayLocale(ja, "ja_JP"), "ja_JP");
  // A locale keeps its region when its language is in the list; en_US is not covered by "ja", so
  // the listed "ja" is used. With an empty list the locale stands.
  EXPECT_EQ(appDisplayLocale(ja, "en_US"), "ja");
  EXPECT_EQ(appDisplayLocale({}, "ja_JP"), "ja_JP");
  EXPECT_EQ(appDisplayLocale(std::vector<std::string>{"en"}, "en_GB"), "en_GB");
  EXPECT_TRUE(isJapaneseLocale("ja_JP"));
  EXPECT_FALSE(isJapaneseLocale("en_US"));
  EXPECT_FALSE(isJapaneseLocale("_JP"));
}

}  // namespace
}  // namespace nuvaro::core
