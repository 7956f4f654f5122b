/*
 * Checks the SQL pieces built for a segment search, and the small helpers beside them, without
 * opening a database. SegmentPlan::build turns a match and a scope into a FROM part, conditions,
 * an order and bound arguments, and the tests compare those pieces rather than any rows found. The
 * remaining tests cover the speaker name condition, the parsing of a position's tiebreak, and the
 * scoring of stored vectors together with the short list that keeps the best scores.
 */
#include "store/search/segment_plan.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "store/search/dot_score.h"
#include "store/search/query_building.h"

namespace nuvaro::store {
namespace {

// Keeps the text arguments in their bound order and skips the numbers, so an expected list need
// not name a limit.
std::vector<std::string> texts(const std::vector<SqlArgument>& arguments) {
  std::vector<std::string> found;
  for (const auto& argument : arguments) {
    if (const auto* text = std::get_if<std::string>(&argument)) found.push_back(*text);
  }
  return found;
}

struct TermCase {
  const char* name;
  std::vector<std::string> terms;
  std::optional<std::string> phrase;  // none: no full-text term
  std::vector<std::string> likePatterns;
};

// One term goes to the full-text index and the others become LIKE patterns. Of "ab", "abc" and
// "abcdef" the last is the phrase, leaving %ab% and %abc%; with only "ab" and "cd" there is no
// phrase at all.
TEST(SegmentPlanTest, ChoosesTheLongestTermOfThreeScalarsAsThePhrase) {
  const std::vector<TermCase> cases = {
      {"two short terms", {"ab", "cd"}, std::nullopt, {"%ab%", "%cd%"}},
      {"two, three and six characters", {"ab", "abc", "abcdef"}, "\"abcdef\"", {"%ab%", "%abc%"}},
      {"equal candidates: the first wins, a repeat stays", {"xyz", "abc", "xyz"}, "\"xyz\"", {"%abc%", "%xyz%"}},
      // Two flags are four scalars but two characters; "abc" has three.
      {"characters, not scalars, decide",
       {"\U0001F1EF\U0001F1F5\U0001F1EF\U0001F1F5", "abc"},
       "\"abc\"",
       {"%\U0001F1EF\U0001F1F5\U0001F1EF\U0001F1F5%"}},
      {"Japanese", {"会議", "予算案"}, "\"予算案\"", {"%会議%"}},
      {"a double quote is doubled", {"say \"hi\""}, "\"say \"\"hi\"\"\"", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto plan = SegmentPlan::build(SegmentMatch{.terms = c.terms, .limit = 10}, core::RetrievalScope::all());
    ASSERT_TRUE(plan.has_value());
    auto arguments = texts(plan->where.arguments);
    // Without a phrase the full-text table takes no part, so the order names the segment table's
    // own seq and every text argument is a LIKE pattern.
    if (!c.phrase) {
      EXPECT_FALSE(plan->usesFullText);
      EXPECT_EQ(plan->order, "t.seq DESC");
      EXPECT_EQ(arguments, c.likePatterns);
      continue;
    }
    ASSERT_TRUE(plan->usesFullText);
    EXPECT_EQ(plan->order, "f.rowid DESC");
    // front() and begin() + 1 below need at least one element.
    ASSERT_FALSE(arguments.empty());
    EXPECT_EQ(arguments.front(), *c.phrase);
    EXPECT_EQ(std::vector<std::string>(arguments.begin() + 1, arguments.end()), c.likePatterns);
  }
}

// Session and LIKE conditions move into the innermost query, which leaves the outer conditions
// empty. That query takes the newest 1000 matches, the next one sorts them by score and cuts them
// to the page, and only then is the rest joined. The arguments follow the same nesting: phrase,
// session, pattern, limit.
TEST(SegmentPlanTest, RelevanceOrderScoresInsideTheFromPart) {
  SegmentMatch match{.terms = {"ab", "budget"}, .byRelevance = true, .limit = 5};
  auto plan = SegmentPlan::build(match, core::RetrievalScope::session("S1"));
  ASSERT_TRUE(plan.has_value());
  EXPECT_TRUE(plan->where.conditions.empty());
  EXPECT_EQ(texts(plan->fromArguments), (std::vector<std::string>{"\"budget\"", "S1", "%ab%"}));
  EXPECT_NE(plan->from.find("ORDER BY f.rowid DESC LIMIT 1000) r ORDER BY r.score, r.rowid DESC LIMIT ?) r\nJOIN"),
            std::string::npos);
  // The page's own limit, inside the FROM part.
  EXPECT_EQ(plan->fromArguments.back(), SqlArgument(std::int64_t{5}));
  // The order is stated again outside, because a join need not keep the order of a subquery.
  EXPECT_EQ(plan->order, "r.score, t.seq DESC");

  // Without a full-text term the time plan is used whatever byRelevance says.
  match.terms = {"ab"};
  plan = SegmentPlan::build(match, core::RetrievalScope::all());
  ASSERT_TRUE(plan.has_value());
  EXPECT_EQ(plan->order, "t.seq DESC");
}

// White space and the honorific are dropped before the pattern is made. A label such as 相手A also
// binds the key it stands for, remote-1.
TEST(SegmentPlanTest, SpeakerLabelsAlsoMatchTheUnnamedSpeakerOfTheirKey) {
  auto plain = speakerNameCondition(" 田中さん\n");
  EXPECT_EQ(texts(plain.arguments), (std::vector<std::string>{"%田中%"}));
  auto label = speakerNameCondition("相手A");
  EXPECT_EQ(texts(label.arguments), (std::vector<std::string>{"%相手A%", "remote-1"}));
  EXPECT_NE(label.sql.find("IS NOT NULL"), std::string::npos);
}

TEST(SegmentPlanTest, InfiniteIntervalIsRefused) {
  SegmentMatch match{.interval = core::DateInterval{0, std::numeric_limits<double>::infinity()}};
  EXPECT_FALSE(SegmentPlan::build(match, core::RetrievalScope::all()).has_value());
}

// The whole text must be a number with at most one sign. The smallest 64-bit value must parse
// although its digits without the sign are one too large for the type, as the case after it shows.
TEST(QueryBuildingTest, DecimalTiebreaks) {
  const std::vector<std::pair<std::string, std::optional<std::int64_t>>> cases = {
      {"120", 120},
      {"+5", 5},
      {"-3", -3},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      {"9223372036854775808", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"12a", std::nullopt},
      {" 1", std::nullopt},
      {"S-1", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(decimalTiebreak(text), expected) << text;
}

TEST(DotScoreTest, ScoresLittleEndianFloats) {
  const std::vector<float> query{1, 2, 3};
  const std::vector<std::uint8_t> stored{0, 0, 0x80, 0x40, 0, 0, 0xA0, 0x40, 0, 0, 0xC0, 0x40};  // 4, 5, 6
  // 1*4 + 2*5 + 3*6 = 32.
  EXPECT_EQ(dotScore(query, stored), 32.0f);
  EXPECT_EQ(dotScore({}, {}), 0.0f);
  const float minusInfinity = -std::numeric_limits<float>::infinity();
  // Eight bytes hold two floats and sixteen hold four, so neither fits a query of three; a length
  // that differs either way gives minus infinity, not a partial sum.
  EXPECT_EQ(dotScore(query, std::span(stored).first(8)), minusInfinity);
  EXPECT_EQ(dotScore(query, std::vector<std::uint8_t>(16)), minusInfinity);
  EXPECT_EQ(dotScore({}, std::span(stored).first(4)), minusInfinity);
}

// Every ordered comparison with NaN is false, so a plain sort by score would leave a NaN wherever
// it happened to land.
TEST(DotScoreTest, NaNRanksBelowEveryScore) {
  struct Entry {
    int id;
    float score;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::vector<Entry> best;
  insertIntoBestList(best, 3, Entry{1, nan});
  insertIntoBestList(best, 3, Entry{2, -1.0f});
  insertIntoBestList(best, 3, Entry{3, 0.5f});
  ASSERT_EQ(best.size(), 3u);
  EXPECT_EQ(best[0].id, 3);
  EXPECT_EQ(best[1].id, 2);
  EXPECT_EQ(best[2].id, 1);
  // A full list takes neither a NaN nor minus infinity, and drops the NaN for a finite score.
  EXPECT_FALSE(insertIntoBestList(best, 3, Entry{4, nan}));
  EXPECT_FALSE(insertIntoBestList(best, 3, Entry{5, -std::numeric_limits<float>::infinity()}));
  // -5 is below both finite scores, so it enters in last place and pushes out entry 1, the NaN.
  EXPECT_TRUE(insertIntoBestList(best, 3, Entry{6, -5.0f}));
  EXPECT_EQ(best.back().id, 6);
}

}  // namespace
}  // namespace nuvaro::store
