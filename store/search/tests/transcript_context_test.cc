/*
 * Reads transcript lines around a hit, a session's lines page by page, single sessions and
 * segments, and the sessions before and after one. The fixture writes three sessions and keeps the
 * sequence numbers of the ordinary lines, which the tests need to build page positions. Each call
 * gets a newly opened reader, and most also take a scope; what the scope hides comes back as a
 * lookup with nothing visible or as an empty list, not as an error.
 */
#include "store/search/transcript_context.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "store/search/tests/search_fixtures.h"

namespace nuvaro::store::testing {
namespace {

using Ids = std::vector<std::string>;
const core::RetrievalScope kAll = core::RetrievalScope::all();

Ids idsOf(const std::vector<FoundSegment>& found) {
  Ids ids;
  for (const auto& hit : found) ids.push_back(hit.segment.id);
  return ids;
}

class TranscriptContextTest : public SearchTest {
 protected:
  void SetUp() override {
    // The inserts below go through the base fixture, so its set-up runs first.
    SearchTest::SetUp();
    addSession({.id = "S1", .startedAt = 1000, .counterpart = "田中"});
    // S0 starts with S1 and is added after it, so only the id can put S0 first among neighbours.
    addSession({.id = "S0", .startedAt = 1000});
    addSession({.id = "S2", .startedAt = 3000});
    // "b1" and "b2" both start at 200: the sequence number orders them.
    for (const auto& [id, start] : std::vector<std::pair<std::string, std::int64_t>>{
             {"a", 100}, {"b1", 200}, {"b2", 200}, {"c", 300}, {"d", 400}}) {
      seqs_[id] = addLine({.id = id, .sessionID = "S1", .startedAt = start});
    }
    // "bad" has no role and "loose" has no session. Neither may turn up in a page, a context or a
    // lookup.
    addSegment({.id = "bad", .sessionID = "S1", .startedAt = 500, .role = std::nullopt});
    addSegment({.id = "loose", .startedAt = 100});
  }
  std::map<std::string, std::int64_t> seqs_;
};

TEST_F(TranscriptContextTest, LinesAroundAHit) {
  auto around = [&](const std::string& id, std::int64_t before, std::int64_t after,
                    const core::RetrievalScope& scope = kAll) {
    auto [lookup, lines] = valueOf(context(openReader(), id, before, after, scope));
    // There are lines exactly when the session is visible, since the hit itself is always one of
    // them.
    EXPECT_EQ(lookup.isVisible(), !lines.empty());
    if (lookup.visible) {
      EXPECT_EQ(lookup.visible->id, "S1");
    }
    return idsOf(lines);
  };
  EXPECT_EQ(around("b2", 0, 0), (Ids{"b2"}));
  EXPECT_EQ(around("b2", 1, 1), (Ids{"b1", "b2", "c"}));
  EXPECT_EQ(around("a", 5, 2), (Ids{"a", "b1", "b2"}));
  EXPECT_EQ(around("d", 9, 9), (Ids{"a", "b1", "b2", "c", "d"}));
  // Negative counts act as zero, and the hit is still returned.
  EXPECT_EQ(around("c", -1, -1), (Ids{"c"}));
  const auto most = std::numeric_limits<std::int64_t>::max();
  // With the largest 64-bit value on both sides, adding even one to a count would overflow.
  EXPECT_EQ(around("c", most, most), (Ids{"a", "b1", "b2", "c", "d"}));
  EXPECT_EQ(around("c", 1, 1, core::RetrievalScope::counterpart(" 田中 ")), (Ids{"b2", "c", "d"}));
  EXPECT_EQ(around("c", 1, 1, core::RetrievalScope::counterpart("鈴木")), Ids{});
  EXPECT_EQ(around("missing", 1, 1), Ids{});
  EXPECT_EQ(around("loose", 1, 1), Ids{});
}

TEST_F(TranscriptContextTest, SessionPagesAndLookups) {
  auto page = [&](std::optional<Position> after, std::int64_t limit) {
    return valueOf(segments(openReader(), "S1", after, limit, kAll));
  };
  auto first = page(std::nullopt, 2);
  EXPECT_EQ(idsOf(first), (Ids{"a", "b1"}));
  // A position is the start time plus the sequence number as decimal text. After (200, b1) the
  // next page begins with b2, which has the same start; the time alone would skip or repeat a
  // line.
  EXPECT_EQ(first.back().position, (Position{200, std::to_string(seqs_["b1"])}));
  EXPECT_EQ(idsOf(page(first.back().position, 2)), (Ids{"b2", "c"}));
  // "bad" starts later, at 500, yet does not appear after the last ordinary line.
  EXPECT_EQ(idsOf(page(Position{400, std::to_string(seqs_["d"])}, 2)), Ids{});
  // A tiebreak that is no integer keeps only the later starts.
  EXPECT_EQ(idsOf(page(Position{200, "b1"}, 9)), (Ids{"c", "d"}));
  EXPECT_EQ(idsOf(page(std::nullopt, 0)), Ids{});
  EXPECT_TRUE(valueOf(segments(openReader(), "S1", std::nullopt, 9, core::RetrievalScope::session("S2"))).empty());
  // Given the session already read, the same pages, each hit holding that session.
  const auto loaded = valueOf(session(openReader(), "S1", kAll));
  // The loop below dereferences the session.
  ASSERT_TRUE(loaded.isVisible());
  for (const auto& after : {std::optional<Position>(), std::optional<Position>(first.back().position)}) {
    const auto given = valueOf(segments(openReader(), *loaded.visible, after, 9));
    EXPECT_EQ(given, page(after, 9));
    for (const auto& hit : given) EXPECT_EQ(*hit.session, *loaded.visible);
  }

  EXPECT_TRUE(valueOf(session(openReader(), "S1", core::RetrievalScope::counterpart("田中"))).isVisible());
  // A scope compares the whole name, so a part of it does not match.
  EXPECT_FALSE(valueOf(session(openReader(), "S1", core::RetrievalScope::counterpart("田"))).isVisible());
  EXPECT_FALSE(valueOf(session(openReader(), "nope", kAll)).isVisible());

  auto found = valueOf(segment(openReader(), "c"));
  ASSERT_TRUE(found.isVisible());
  EXPECT_EQ(found.visible->segment.startedAt, dateAt(300));
  EXPECT_EQ(found.visible->session.id, "S1");
  EXPECT_EQ(valueOf(segment(openReader(), "loose")), SegmentLookup::notFound());
  EXPECT_EQ(valueOf(segment(openReader(), "bad")), SegmentLookup::notFound());
}

TEST_F(TranscriptContextTest, AdjacentSessionsByStartThenID) {
  auto neighbours = [&](const std::string& id, const core::RetrievalScope& scope = kAll) {
    // The target is read under the full scope, so the scope passed in restricts only its
    // neighbours.
    auto target = valueOf(session(openReader(), id, kAll));
    EXPECT_TRUE(target.visible);
    return target.visible ? valueOf(adjacentSessions(openReader(), *target.visible, scope)) : AdjacentSessions{};
  };
  EXPECT_EQ(neighbours("S0"), (AdjacentSessions{LinkedID::none(), LinkedID::visible("S1")}));
  EXPECT_EQ(neighbours("S1"), (AdjacentSessions{LinkedID::visible("S0"), LinkedID::visible("S2")}));
  EXPECT_EQ(neighbours("S2"), (AdjacentSessions{LinkedID::visible("S1"), LinkedID::none()}));
  // The session itself may lie outside the scope; its neighbours may not.
  EXPECT_EQ(neighbours("S2", core::RetrievalScope::counterpart("田中")),
            (AdjacentSessions{LinkedID::visible("S1"), LinkedID::none()}));
}

}  // namespace
}  // namespace nuvaro::store::testing
