// The kept map of segments' sessions against fresh counts: after every
// write a count of one word is the count a fresh statement gives.
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "store/graph/kept_segment_sessions.h"
#include "store/reader/tests/reader_fixtures.h"
#include "store/search/transcript_search.h"

namespace nuvaro::store {
namespace {

using testing::valueOf;

class KeptSegmentSessionsTest : public testing::ReaderTest {
 protected:
  // The kept reads' source: one reader kept by the test, as a server keeps one.
  KeptReadSource source(std::optional<std::uint64_t> mark = std::nullopt) {
    if (!reader_) reader_ = openReader();
    return {*reader_, *databaseFileKey(databasePath()), mark};
  }
  std::optional<StoreReader> reader_;
};

// A count of one word is made from a kept map of each segment's session:
// after every write it is the count a fresh statement gives, the map
// extended by appended segments and read again after any other write.
TEST_F(KeptSegmentSessionsTest, ACountOfOneWordFollowsEveryWrite) {
  addSession({.id = "S1", .startedAt = 1000});
  addSession({.id = "S2", .startedAt = 5000});
  addSegment({.id = "a1", .sessionID = "S1", .startedAt = 1100, .text = "the schedule is set"});
  addSegment({.id = "b1", .sessionID = "S2", .startedAt = 5100, .text = "a new schedule"});
  const SegmentMatch match{.terms = {"schedule"}};
  const auto scope = core::RetrievalScope::all();
  ASSERT_TRUE(countedPhraseAlone(match, scope).has_value());
  KeptSegmentSessions kept;
  auto expectFresh = [&](const char* after) {
    SCOPED_TRACE(after);
    EXPECT_EQ(valueOf(kept.segmentCounts(source(), match, scope)).items,
              valueOf(countSegments(openReader(), match, scope)).items);
  };
  expectFresh("nothing written");
  const std::vector<std::pair<const char*, std::function<void()>>> writes = {
      {"a segment appended", [&] { addSegment({.id = "b2", .sessionID = "S2", .startedAt = 5200, .text = "schedule"}); }},
      {"a segment moved to the other session, its session gone",
       [&] {
         run("UPDATE transcript_segments SET session_id = 'S1' WHERE session_id = 'S2'");
         run("DELETE FROM sessions WHERE id = 'S2'");
       }},
      {"a new session", [&] { addSession({.id = "S3", .startedAt = 9000}); }},
      {"the newest segment deleted and its seq taken by another session's",
       [&] {
         run("DELETE FROM transcript_segments WHERE id = 'b2'");
         addSegment({.id = "c1", .sessionID = "S3", .startedAt = 9100, .text = "schedule again"});
       }},
      {"a segment without a session", [&] { addSegment({.id = "x1", .startedAt = 9500, .text = "schedule"}); }},
  };
  for (const auto& [what, write] : writes) {
    write();
    expectFresh(what);
  }
  // Another word and a filtered count run their statements.
  EXPECT_FALSE(countedPhraseAlone(SegmentMatch{.terms = {"schedule", "again"}}, scope).has_value());
  EXPECT_FALSE(countedPhraseAlone(SegmentMatch{.terms = {"schedule"}, .appName = "Zoom"}, scope).has_value());
}

}  // namespace
}  // namespace nuvaro::store
