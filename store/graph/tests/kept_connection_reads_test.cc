// The kept connection reads against fresh ones: what was built is used again
// exactly while nothing was committed, and every commit (a segment alone
// included) or a file replaced at the path gives what a fresh read gives.
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "store/graph/connection_reads.h"
#include "store/graph/connection_timeline_read.h"
#include "store/graph/kept_connection_reads.h"
#include "store/reader/tests/reader_fixtures.h"

namespace nuvaro::store {
namespace {

using testing::valueOf;

class KeptConnectionReadsTest : public testing::ReaderTest {
 protected:
  void addAcme() {
    addSession({.id = "S1", .startedAt = 1000, .title = "Kickoff", .counterpart = "Acme"});
    addSegment({.id = "g1", .sessionID = "S1", .startedAt = 1500, .role = "remote", .speakerID = "remote-2"});
    addSpeaker({.sessionID = "S1", .key = "remote-2", .autoName = "Tanaka"});
  }
  core::ConnectionGraph freshGraph() { return valueOf(connectionGraph(openReader())); }
  core::ConnectionTimeline freshTimeline() { return valueOf(connectionTimeline(openReader(), "company:acme")); }
};

TEST_F(KeptConnectionReadsTest, AGraphIsKeptUntilACommitAndThenEqualsAFreshOne) {
  addAcme();
  KeptConnectionReads kept(databasePath());
  const auto first = valueOf(kept.graph());
  EXPECT_EQ(*first, freshGraph());
  EXPECT_EQ(valueOf(kept.graph()), first);  // nothing committed: the same graph
  EXPECT_EQ(valueOf(kept.timeline("company:acme")), freshTimeline());
  EXPECT_EQ(valueOf(kept.timeline("company:acme")), freshTimeline());  // its graph part kept

  // A segment alone moves the speaker's first line to an earlier one.
  addSegment({.id = "g0", .sessionID = "S1", .startedAt = 1100, .role = "remote", .speakerID = "remote-2"});
  const auto second = valueOf(kept.graph());
  EXPECT_NE(second, first);
  EXPECT_NE(*second, *first);
  EXPECT_EQ(*second, freshGraph());
  EXPECT_EQ(valueOf(kept.timeline("company:acme")), freshTimeline());

  run("UPDATE session_speakers SET auto_name = 'Suzuki' WHERE session_id = 'S1'");
  EXPECT_EQ(*valueOf(kept.graph()), freshGraph());
  run("DELETE FROM sessions WHERE id = 'S1'");
  EXPECT_EQ(*valueOf(kept.graph()), freshGraph());
  EXPECT_TRUE(valueOf(kept.timeline("company:acme")).items.empty());
}

TEST_F(KeptConnectionReadsTest, WhatIsMadeFromTheGraphGoesWithIt) {
  addAcme();
  KeptConnectionReads kept(databasePath());
  const auto graph = valueOf(kept.graph());
  kept.keepDerived(*graph, "answer", std::make_shared<const int>(42));
  ASSERT_NE(kept.derived(*graph, "answer"), nullptr);
  EXPECT_EQ(*std::static_pointer_cast<const int>(kept.derived(*graph, "answer")), 42);
  EXPECT_EQ(kept.derived(*graph, "other"), nullptr);
  // Made once, then given from what is kept.
  int made = 0;
  const auto make = [&] { return ++made; };
  EXPECT_EQ(*kept.derivedOrMade<int>(*graph, "made", make), 1);
  EXPECT_EQ(*kept.derivedOrMade<int>(*graph, "made", make), 1);
  EXPECT_EQ(made, 1);
  // Only the kept graph holds values: a copy of it is another graph.
  const core::ConnectionGraph copy = *graph;
  EXPECT_EQ(kept.derived(copy, "answer"), nullptr);
  kept.keepDerived(copy, "copy", std::make_shared<const int>(1));
  EXPECT_EQ(kept.derived(*graph, "copy"), nullptr);

  // Nothing committed: the graph and what was made from it stay.
  EXPECT_EQ(valueOf(kept.graph()), graph);
  EXPECT_NE(kept.derived(*graph, "answer"), nullptr);

  // A commit builds the graph again, and nothing made before is given.
  addSegment({.id = "g0", .sessionID = "S1", .startedAt = 1100, .role = "remote", .speakerID = "remote-2"});
  const auto rebuilt = valueOf(kept.graph());
  EXPECT_EQ(kept.derived(*rebuilt, "answer"), nullptr);

  // Past the limit, the values kept before make way.
  for (std::size_t index = 0; index < KeptConnectionReads::kKeptDerivedValues; ++index) {
    kept.keepDerived(*rebuilt, "value " + std::to_string(index), std::make_shared<const int>(0));
  }
  kept.keepDerived(*rebuilt, "one more", std::make_shared<const int>(7));
  EXPECT_EQ(kept.derived(*rebuilt, "value 0"), nullptr);
  EXPECT_NE(kept.derived(*rebuilt, "one more"), nullptr);
}

TEST_F(KeptConnectionReadsTest, AFileReplacedAtThePathIsReadAfresh) {
  addAcme();
  KeptConnectionReads kept(databasePath());
  const auto before = valueOf(kept.graph());
  ASSERT_NE(before->node("company:acme"), nullptr);

  // Another store takes the file's place, as a restored copy would.
  const std::filesystem::path other = databasePath().parent_path() / "other";
  std::filesystem::create_directories(other);
  {
    auto store = Store::open(other / "nuvaro.sqlite");
    ASSERT_TRUE(store.has_value());
  }
  for (const char* suffix : {"", "-wal", "-shm"}) {
    std::filesystem::remove(databasePath().string() + suffix);
    if (std::filesystem::exists(other / ("nuvaro.sqlite" + std::string(suffix)))) {
      std::filesystem::rename(other / ("nuvaro.sqlite" + std::string(suffix)), databasePath().string() + suffix);
    }
  }
  const auto after = valueOf(kept.graph());
  EXPECT_EQ(after->node("company:acme"), nullptr);
  EXPECT_TRUE(after->nodes().empty());

  std::filesystem::remove(databasePath());
  EXPECT_FALSE(kept.graph().has_value());
}

// A caller's mark vouches that nothing was committed since its first look:
// under the same mark the kept graph is answered without a read, and under
// another mark, or none, it is read (and built again after a commit).
TEST_F(KeptConnectionReadsTest, AGraphReadUnderAMarkIsAnsweredUnderItWithoutARead) {
  addAcme();
  KeptConnectionReads kept(databasePath());
  const auto first = valueOf(kept.graph(1));
  EXPECT_EQ(valueOf(kept.graph(1)), first);
  EXPECT_EQ(valueOf(kept.graph(2)), first);  // read again, and nothing was committed

  // Without a read the commit is not seen: the caller's mark said there was none.
  addSegment({.id = "g0", .sessionID = "S1", .startedAt = 1100, .role = "remote", .speakerID = "remote-2"});
  EXPECT_EQ(valueOf(kept.graph(2)), first);
  const auto second = valueOf(kept.graph(3));
  EXPECT_NE(second, first);
  EXPECT_EQ(*second, freshGraph());

  run("UPDATE session_speakers SET auto_name = 'Suzuki' WHERE session_id = 'S1'");
  const auto third = valueOf(kept.graph());
  EXPECT_EQ(*third, freshGraph());
  EXPECT_NE(third, second);
  // A read without a mark leaves none behind: the next mark reads.
  run("UPDATE session_speakers SET auto_name = 'Sato' WHERE session_id = 'S1'");
  EXPECT_EQ(*valueOf(kept.graph(3)), freshGraph());

  // A failed read leaves no mark behind either.
  std::filesystem::remove(databasePath());
  EXPECT_FALSE(kept.graph(4).has_value());
  EXPECT_FALSE(kept.graph(4).has_value());
}

}  // namespace
}  // namespace nuvaro::store
