/*
 * Checks the two steps of a search by meaning: windowHits ranks stored window vectors against a
 * query vector, and segments turns each hit into at most one line of its window. Filters and scope
 * apply to both steps, so a ranked window may still yield no line in the second.
 */
#include "store/search/meaning_search.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "store/search/tests/search_fixtures.h"

namespace nuvaro::store::testing {
namespace {

class MeaningSearchTest : public SearchTest {
 protected:
  std::vector<std::string> best(std::int64_t k, const SegmentMatch& match = {},
                                const core::RetrievalScope& scope = core::RetrievalScope::all()) {
    auto hits = valueOf(windowHits(openReader(), "m1", query_, match, scope, k));
    std::vector<std::string> names;
    for (const auto& hit : hits) names.push_back(hit.sessionID + ":" + std::to_string(hit.firstSeq));
    return names;
  }
  // With this query a dot product is just a window's first number, so the 9 and -9 below leave
  // S1:1 and S2:1 tied at 0.5.
  std::vector<float> query_{1, 0};
};

TEST_F(MeaningSearchTest, KeepsTheBestWindowsInScanOrderOnTies) {
  addSession({.id = "S1", .startedAt = 1000, .endedAt = 1200, .counterpart = "田中"});
  addSession({.id = "S2", .startedAt = 2000});
  const float nan = std::numeric_limits<float>::quiet_NaN();
  addWindow("S1", 1, 3, "m1", vectorBytes({0.5f, 9}));
  // Every ordered comparison with NaN is false, which would upset the ranking. The expected lists
  // place this window last, level with the one of the wrong length, and scan order decides between
  // the two.
  addWindow("S1", 4, 6, "m1", vectorBytes({nan, 0}));
  addWindow("S1", 7, 9, "m1", vectorBytes({0.9f, 0}));
  addWindow("S2", 1, 3, "m1", vectorBytes({0.5f, -9}));  // ties with S1:1, read later
  // Three floats take 12 bytes where the query's two take 8. The window is not dropped but ranks
  // at the bottom, and so still appears when k leaves room.
  addWindow("S2", 4, 6, "m1", vectorBytes({1, 0, 0}));   // 4 × n + 4 bytes: minus infinity
  addWindow("S2", 7, 9, "m2", vectorBytes({100, 0}));    // another model: never read
  using Names = std::vector<std::string>;
  EXPECT_EQ(best(0), Names{});
  EXPECT_EQ(best(10), (Names{"S1:7", "S1:1", "S2:1", "S1:4", "S2:4"}));
  EXPECT_EQ(best(3), (Names{"S1:7", "S1:1", "S2:1"}));
  // A window equal to the last entry of a full list does not enter it.
  EXPECT_EQ(best(2), (Names{"S1:7", "S1:1"}));
  EXPECT_EQ(best(10, {}, core::RetrievalScope::counterpart("田中")), (Names{"S1:7", "S1:1", "S1:4"}));
  EXPECT_EQ(best(10, {.sessionID = "S2"}), (Names{"S2:1", "S2:4"}));
  // S1 ended at 1200, before the interval begins; S2 starts at 2000, inside it.
  EXPECT_EQ(best(10, {.interval = intervalBetween(1500, 2500)}), (Names{"S2:1", "S2:4"}));
}

TEST_F(MeaningSearchTest, EachHitIsRepresentedByOneLineThatPassesTheFilters) {
  addSession({.id = "S1", .startedAt = 1000});
  // addLine returns the line's seq, and the hits below use these values as the first and last seq
  // of their windows.
  auto first = addLine({.id = "a", .sessionID = "S1", .startedAt = 1, .role = "remote", .text = "one"});
  auto second = addLine({.id = "b", .sessionID = "S1", .startedAt = 2, .role = "self", .text = "two"});
  auto third = addLine({.id = "c", .sessionID = "S1", .startedAt = 3, .role = "self", .text = "three"});
  auto other = addLine({.id = "d", .sessionID = "S1", .startedAt = 4, .role = "remote", .text = "four"});
  // The windows cover a to c, d alone, and a alone. The third lies within the first, so line a may
  // be returned twice: lines are not merged across hits.
  const std::vector<WindowHit> hits{{"S1", first, third, 1}, {"S1", other, other, 0.5f}, {"S1", first, first, 0.2f}};
  auto lines = [&](const std::set<std::string>& preferred, const SegmentMatch& match) {
    std::vector<std::string> ids;
    for (const auto& found : valueOf(segments(openReader(), hits, preferred, match, core::RetrievalScope::all()))) {
      ids.push_back(found.segment.id);
      EXPECT_EQ(found.session->id, "S1");
      const std::map<std::string, std::int64_t> seqs{{"a", first}, {"b", second}, {"c", third}, {"d", other}};
      // Start times were chosen as 1 to 4 for a to d, so the letter gives the expected time; the
      // second part of the position is the seq as text.
      EXPECT_EQ(found.position, (Position{found.segment.id[0] - 'a' + 1, std::to_string(seqs.at(found.segment.id))}));
    }
    return ids;
  };
  using Ids = std::vector<std::string>;
  EXPECT_EQ(lines({}, {}), (Ids{"a", "d", "a"}));
  // A preferred line stands for its window in place of the first one. The windows without c fall
  // back to their first line.
  EXPECT_EQ(lines({"c"}, {}), (Ids{"c", "d", "a"}));
  // The user's lines only: the second and third windows have none and yield nothing.
  EXPECT_EQ(lines({}, {.speaker = core::SpeakerRole::user}), (Ids{"b"}));
  // The words of the match play no part.
  EXPECT_EQ(lines({}, {.terms = {"nothing like it"}}), (Ids{"a", "d", "a"}));
  // A hit whose session has no rows gives an empty result, not an error.
  EXPECT_EQ(
      valueOf(segments(openReader(), std::vector<WindowHit>{{"gone", 1, 9, 1}}, {}, {}, core::RetrievalScope::all())),
      std::vector<FoundSegment>{});
}

}  // namespace
}  // namespace nuvaro::store::testing
