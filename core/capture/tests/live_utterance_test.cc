/*
 * LiveUtterance::selected is checked for which utterances it picks and in what order. The span
 * first limits how far back it reaches, then the character budget is spent from the newest
 * utterance backwards, and the result comes back oldest first. Results are compared by id, so the
 * ids in each list must be distinct to tell the cases apart.
 */
#include "core/capture/live_utterance.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace nuvaro::core {
namespace {

// The default text is two characters long, so tests about time or order never run into their
// budgets.
LiveUtterance utterance(std::string id, platform::Date startedAt, platform::Date endedAt, std::string text = "はい") {
  return {std::move(id), "session-1", startedAt, endedAt, "相手A", std::nullopt, std::nullopt, std::move(text)};
}

std::vector<std::string> ids(const std::vector<LiveUtterance>& utterances) {
  std::vector<std::string> out;
  for (const auto& u : utterances) out.push_back(u.segmentID);
  return out;
}

using Ids = std::vector<std::string>;

TEST(LiveUtteranceTest, RecentReachesFifteenMinutesBackFromTheLatestEnd) {
  const std::vector<LiveUtterance> live{
      utterance("c", 500, 1000),
      utterance("a", 99, 110),   // 901 s before the latest end
      utterance("b", 100, 120),  // exactly 900 s before
  };
  // "a" ends at 110, inside the window that opens at 100, and is still left out: the start
  // decides. The limit itself is included, as "b" shows.
  EXPECT_EQ(ids(LiveUtterance::selected(live, LiveSpan::recent, 1000)), (Ids{"b", "c"}));
  EXPECT_EQ(ids(LiveUtterance::selected(live, LiveSpan::whole, 1000)), (Ids{"a", "b", "c"}));

  // The latest end belongs to the utterance that started first.
  const std::vector<LiveUtterance> longFirst{utterance("long", 200, 1200), utterance("short", 300, 310)};
  // The latest end, 1200, puts the limit at 300. The utterance that set it started at 200 and
  // drops out, while "short" starts exactly on it.
  EXPECT_EQ(ids(LiveUtterance::selected(longFirst, LiveSpan::recent, 1000)), (Ids{"short"}));
}

TEST(LiveUtteranceTest, BudgetCountsCharactersNewestFirstAndStopsAtTheFirstMisfit) {
  const struct {
    std::int64_t budget;
    Ids chosen;
  } cases[] = {
      {8, {"old", "new"}},  // 2 + 6 characters
      {7, {"new"}},         // the older one no longer fits
      {5, {}},              // the newest alone is too long; the shorter older one is not taken
      {-1, {}},
  };
  const std::vector<LiveUtterance> live{utterance("old", 10, 12, "ab"), utterance("new", 20, 22, "abcdef")};
  for (const auto& c : cases) EXPECT_EQ(ids(LiveUtterance::selected(live, LiveSpan::whole, c.budget)), c.chosen) << c.budget;

  // Characters are what a reader sees as one: each family is five code points and 18 bytes in
  // UTF-8, yet counts as 1.
  const std::vector<LiveUtterance> emoji{utterance("family", 1, 2, "👨‍👩‍👧👨‍👩‍👧")};  // 2 characters
  EXPECT_EQ(ids(LiveUtterance::selected(emoji, LiveSpan::whole, 2)), (Ids{"family"}));
  EXPECT_EQ(ids(LiveUtterance::selected(emoji, LiveSpan::whole, 1)), Ids{});
}

TEST(LiveUtteranceTest, ZeroBudgetTakesOnlyTheNewestEmptyTexts) {
  const std::vector<LiveUtterance> live{
      utterance("older-empty", 1, 2, ""),
      utterance("word", 2, 3, "x"),
      utterance("empty-1", 3, 4, ""),
      utterance("empty-2", 4, 5, ""),
  };
  // An empty text costs 0 and fits a budget of 0. "word" costs 1 and ends the walk, so
  // "older-empty" is not reached. Below zero not even an empty text fits.
  EXPECT_EQ(ids(LiveUtterance::selected(live, LiveSpan::whole, 0)), (Ids{"empty-1", "empty-2"}));
  EXPECT_EQ(ids(LiveUtterance::selected(live, LiveSpan::whole, -5)), Ids{});
  EXPECT_TRUE(LiveUtterance::selected({}, LiveSpan::recent, 100).empty());
}

TEST(LiveUtteranceTest, ComesBackOldestFirstWithEqualStartsReversed) {
  const std::vector<LiveUtterance> live{
      utterance("c", 3, 4), utterance("a", 1, 2), utterance("b1", 2, 3), utterance("b2", 2, 3),
  };
  // "b1" stands before "b2" in the input and after it in the result; a sort that kept ties in
  // input order would fail here.
  EXPECT_EQ(ids(LiveUtterance::selected(live, LiveSpan::whole, 100)), (Ids{"a", "b2", "b1", "c"}));
}

TEST(LiveUtteranceTest, EqualityComparesEveryFieldCanonically) {
  const LiveUtterance base = utterance("g1", 1, 2, "ガ");
  // One code point against a base letter with a combining mark: the bytes differ, the text is
  // canonically the same.
  EXPECT_EQ(base, utterance("g1", 1, 2, "カ\u3099"));
  LiveUtterance titled = base;
  titled.sessionTitle = "";
  EXPECT_NE(base, titled);
  LiveUtterance later = base;
  later.endedAt = 3;
  EXPECT_NE(base, later);
}

}  // namespace
}  // namespace nuvaro::core
