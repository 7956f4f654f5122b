// The graph's cache file: a fresh process that starts from it answers as a
// build would after writes made while no process ran, and a cache that is
// not whole, of another form or of another file is ignored.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/files/files.h"
#include "store/graph/connection_reads.h"
#include "store/graph/graph_cache.h"
#include "store/graph/kept_connection_reads.h"
#include "store/reader/tests/reader_fixtures.h"
#include "store/writer/capture_writes.h"
#include "store/writer/session_edits.h"

namespace nuvaro::store {
namespace {

using testing::valueOf;

class GraphCacheTest : public testing::ReaderTest {
 protected:
  void SetUp() override {
    ReaderTest::SetUp();
    addSession({.id = "S1", .startedAt = 1000, .title = "Kickoff", .counterpart = "Acme"});
    addSegment({.id = "g1", .sessionID = "S1", .startedAt = 1500, .role = "remote", .speakerID = "remote-2"});
    addSegment({.id = "g2", .sessionID = "S1", .startedAt = 1600, .role = "remote", .speakerID = "remote-3"});
    addSpeaker({.sessionID = "S1", .key = "remote-2", .autoName = "Tanaka"});
    addSpeaker({.sessionID = "S1", .key = "remote-3", .autoName = "Sato"});
    addSession({.id = "S2", .startedAt = 5000, .title = "Review", .counterpart = "Beta"});
    addSegment({.id = "h1", .sessionID = "S2", .startedAt = 5500, .role = "remote", .speakerID = "remote-2"});
    addSpeaker({.sessionID = "S2", .key = "remote-2", .autoName = "Tanaka"});
  }
  std::filesystem::path cachePath() const { return databasePath().parent_path() / kGraphCacheFileName; }
  DatabaseFileKey file() const { return *databaseFileKey(databasePath()); }

  // A process that read the graph and left its cache.
  void leaveCache() {
    StoreReader reader = openReader();
    KeptConnectionReads kept;
    kept.useCacheFile(cachePath());
    const std::uint64_t mark = commitState(reader)->mark;
    valueOf(kept.graph({reader, file(), mark}));
    const auto written = kept.writeCacheIfDue(file(), [&] { return std::optional(mark); }, std::nullopt);
    ASSERT_TRUE(written.has_value() && *written);
  }
  // A fresh process's first graph, and how many builds it took.
  std::pair<core::ConnectionGraph, std::uint64_t> firstGraph() {
    StoreReader reader = openReader();
    KeptConnectionReads kept;
    kept.useCacheFile(cachePath());
    auto graph = *valueOf(kept.graph({reader, file(), std::nullopt}));
    return {graph, kept.graphBuilds()};
  }
  core::ConnectionGraph freshGraph() { return valueOf(connectionGraph(openReader())); }
};

TEST_F(GraphCacheTest, TheCacheIsOwnerOnlyAndStartsTheNextProcessWithoutABuild) {
  leaveCache();
  struct stat status {};
  ASSERT_EQ(::stat(cachePath().c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  const auto [graph, builds] = firstGraph();
  EXPECT_EQ(graph, freshGraph());
  EXPECT_EQ(builds, 0u);
  // No temporary file is left beside it.
  for (const auto& entry : std::filesystem::directory_iterator(cachePath().parent_path())) {
    EXPECT_EQ(entry.path().extension().string() == ".tmp", false) << entry.path();
  }
}

// A graph that missed a commit is not written: it could still hold what
// that commit deleted.
TEST_F(GraphCacheTest, OnlyAGraphCurrentUnderTheMarkNowIsWritten) {
  StoreReader reader = openReader();
  KeptConnectionReads kept;
  kept.useCacheFile(cachePath());
  const std::uint64_t mark = commitState(reader)->mark;
  valueOf(kept.graph({reader, file(), mark}));
  run("DELETE FROM sessions WHERE id = 'S2'");
  const auto written =
      kept.writeCacheIfDue(file(), [&] { return std::optional(commitState(reader)->mark); }, std::nullopt);
  ASSERT_TRUE(written.has_value());
  EXPECT_FALSE(*written);
  EXPECT_FALSE(std::filesystem::exists(cachePath()));
}

// Writes of several kinds made while no process ran: the next process starts
// from the cache and answers as a build does.
TEST_F(GraphCacheTest, WritesSinceTheCacheGiveWhatABuildGives) {
  struct Case {
    const char* what;
    std::function<void()> write;
  };
  const Case cases[] = {
      {"an appended segment", [&] {
         addSegment({.id = "h2", .sessionID = "S2", .startedAt = 5600, .role = "remote", .speakerID = "remote-2"});
       }},
      {"a new session", [&] {
         addSession({.id = "S3", .startedAt = 9000, .title = "Plan", .counterpart = "Acme"});
         addSegment({.id = "k1", .sessionID = "S3", .startedAt = 9100, .role = "remote", .speakerID = "remote-4"});
         addSpeaker({.sessionID = "S3", .key = "remote-4", .autoName = "Ito"});
       }},
      {"an earlier session's speaker named", [&] {
         ASSERT_TRUE(setSpeakerUserName(*store_, "remote-2", "S1", "Suzuki").has_value());
       }},
      {"a session renamed", [&] { run("UPDATE sessions SET title = 'Kickoff 2' WHERE id = 'S1'"); }},
      {"a session split", [&] { ASSERT_TRUE(splitSession(*store_, "S1", "g2", false).has_value()); }},
      {"a session deleted", [&] { run("DELETE FROM sessions WHERE id = 'S2'"); }},
  };
  for (const auto& one : cases) {
    SCOPED_TRACE(one.what);
    leaveCache();
    one.write();
    EXPECT_EQ(firstGraph().first, freshGraph());
  }
}

// Bad cache files, each ignored: the graph is built and equals a fresh one.
TEST_F(GraphCacheTest, ACacheThatDoesNotMatchIsIgnored) {
  struct Case {
    const char* what;
    std::function<void(std::string&)> spoil;
  };
  const Case cases[] = {
      {"empty", [](std::string& bytes) { bytes.clear(); }},
      {"only the header", [](std::string& bytes) { bytes.resize(48); }},
      {"truncated", [](std::string& bytes) { bytes.resize(bytes.size() - 7); }},
      {"longer", [](std::string& bytes) { bytes.append("x"); }},
      {"another form", [](std::string& bytes) { bytes[8] = static_cast<char>(bytes[8] + 1); }},
      {"another database file", [](std::string& bytes) { bytes[24] = static_cast<char>(bytes[24] ^ 0x55); }},
      {"not the magic", [](std::string& bytes) { bytes[0] = 'X'; }},
      // The payload's first count (of nodes) made huge, and a bit of a text's length.
      {"a count's high bit", [](std::string& bytes) { bytes[48 + 1 + 7] = static_cast<char>(0x80); }},
      {"a bit of a length", [](std::string& bytes) { bytes[48 + 1 + 8] = static_cast<char>(bytes[48 + 1 + 8] ^ 0x04); }},
      {"a bit in the middle", [](std::string& bytes) { bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 1); }},
  };
  for (const auto& one : cases) {
    SCOPED_TRACE(one.what);
    leaveCache();
    auto read = platform::readFileNoFollow(cachePath(), 1 << 24);
    ASSERT_TRUE(read.has_value());
    std::string bytes = *read;
    one.spoil(bytes);
    ASSERT_TRUE(platform::writeFileAtomically(cachePath(), bytes).has_value());
    EXPECT_FALSE(readGraphCache(cachePath(), file()).has_value());
    // A write since, so that a cache taken for good would answer wrong.
    run("UPDATE sessions SET title = 'Renamed' WHERE id = 'S2'");
    const auto [graph, builds] = firstGraph();
    EXPECT_EQ(graph, freshGraph());
    EXPECT_EQ(builds, 1u);
  }
}

TEST_F(GraphCacheTest, AFifoInTheCachePlaceIsTurnedDownWithoutWaiting) {
  ASSERT_EQ(::mkfifo(cachePath().c_str(), 0600), 0);
  auto reading = std::async(std::launch::async, [&] { return readGraphCache(cachePath(), file()); });
  const bool ended = reading.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  // A read that waits for a writer is let go, so that the test ends.
  if (!ended) ::close(::open(cachePath().c_str(), O_WRONLY));
  ASSERT_TRUE(ended);
  EXPECT_FALSE(reading.get().has_value());
  // And a process finding it there builds.
  const auto [graph, builds] = firstGraph();
  EXPECT_EQ(graph, freshGraph());
  EXPECT_EQ(builds, 1u);
}

// A write holds the cache file from before it reads the mark and puts its
// own in place only over that file: one that a deletion removed meanwhile
// leaves no cache of its own, and one another process wrote again after
// the removal (two servers ending at once) stays.
TEST_F(GraphCacheTest, AWriteWhoseHeldFileWentMeanwhileLeavesNoCacheOfItsOwn) {
  leaveCache();
  auto based = readGraphCache(cachePath(), file());
  ASSERT_TRUE(based.has_value());
  constexpr std::string_view kTheirs = "another process's cache";
  enum class Left { ours, none, theirs };
  struct Case {
    const char* what;
    bool cacheBefore;                 // a cache to hold, else a stand-in is made
    std::function<void()> meanwhile;  // between the hold and putting in place
    Left left;
  };
  const auto remove = [&] { std::filesystem::remove(cachePath()); };
  const auto writeTheirs = [&] {
    remove();
    ASSERT_TRUE(platform::writeFileAtomically(cachePath(), kTheirs).has_value());
  };
  const Case cases[] = {
      {"nothing happened", true, [] {}, Left::ours},
      {"nothing happened, no cache before", false, [] {}, Left::ours},
      {"the cache removed", true, remove, Left::none},
      {"the stand-in removed", false, remove, Left::none},
      {"removed and written again", true, writeTheirs, Left::theirs},
      {"the stand-in replaced by another process's cache", false, writeTheirs, Left::theirs},
  };
  for (const auto& one : cases) {
    SCOPED_TRACE(one.what);
    if (!one.cacheBefore) remove();
    {
      auto write = GraphCacheWrite::begin(cachePath());
      ASSERT_TRUE(write.has_value());
      EXPECT_TRUE(std::filesystem::exists(cachePath()));
      one.meanwhile();
      EXPECT_EQ(write->write(file(), based->graph, based->basis), true);
      EXPECT_EQ(write->putInPlace(), one.left == Left::ours);
    }
    switch (one.left) {
      case Left::ours: {
        auto read = readGraphCache(cachePath(), file());
        ASSERT_TRUE(read.has_value());
        EXPECT_EQ(read->graph, based->graph);
        break;
      }
      case Left::none:
        EXPECT_FALSE(std::filesystem::exists(cachePath()));
        break;
      case Left::theirs:
        EXPECT_EQ(platform::readFileNoFollow(cachePath(), 1024), std::string(kTheirs));
        break;
    }
    for (const auto& entry : std::filesystem::directory_iterator(cachePath().parent_path())) {
      EXPECT_NE(entry.path().extension().string(), ".tmp") << entry.path();
    }
  }
}

// A write stopped by a change of the graph leaves nothing: neither its
// temporary file nor the stand-in it made.
TEST_F(GraphCacheTest, AStoppedWriteLeavesNothing) {
  leaveCache();
  auto based = readGraphCache(cachePath(), file());
  ASSERT_TRUE(based.has_value());
  std::filesystem::remove(cachePath());
  const std::atomic<bool> stop{true};
  {
    auto write = GraphCacheWrite::begin(cachePath());
    ASSERT_TRUE(write.has_value());
    EXPECT_EQ(write->write(file(), based->graph, based->basis, &stop), false);
  }
  EXPECT_FALSE(std::filesystem::exists(cachePath()));
  for (const auto& entry : std::filesystem::directory_iterator(cachePath().parent_path())) {
    EXPECT_NE(entry.path().extension().string(), ".tmp") << entry.path();
  }
}

// Graph calls and commits on one thread, cache writes on another: every
// write that went through is recorded only for the graph it read, so that
// once all is quiet the last write leaves the graph a fresh process builds.
TEST_F(GraphCacheTest, CacheWritesBesideGraphCallsLeaveTheGraphAsItEnds) {
  StoreReader reader = openReader();
  StoreReader upkeep = openReader();
  KeptConnectionReads kept;
  kept.useCacheFile(cachePath());
  const auto markOf = [](const StoreReader& on) -> std::optional<std::uint64_t> {
    const auto state = commitState(on);
    return state ? std::optional(state->mark) : std::nullopt;
  };
  valueOf(kept.graph({reader, file(), markOf(reader)}));
  const std::filesystem::path database = databasePath();
  std::atomic<bool> done{false};
  std::thread writer([&] {
    while (!done.load()) {
      valueOf(kept.bringUpToDate({upkeep, file(), markOf(upkeep), &database}));
      (void)kept.writeCacheIfDue(file(), [&] { return markOf(upkeep); }, std::nullopt);
    }
  });
  for (int at = 0; at < 40; ++at) {
    const std::string session = "N" + std::to_string(at);
    if (at % 3 == 0) {
      addSession({.id = session, .startedAt = 10000 + at * 100, .title = "Plan " + session, .counterpart = "Acme"});
    }
    addSegment({.id = "n" + std::to_string(at), .sessionID = at % 3 == 0 ? session : "S2", .startedAt = 10050 + at * 100,
                .role = "remote", .speakerID = "remote-2"});
    if (at % 7 == 0) run("UPDATE sessions SET title = ? WHERE id = 'S1'", "Kickoff " + std::to_string(at));
    valueOf(kept.graph({reader, file(), markOf(reader)}));
  }
  done.store(true);
  writer.join();
  valueOf(kept.graph({reader, file(), markOf(reader)}));
  const auto last = kept.writeCacheIfDue(file(), [&] { return markOf(reader); }, std::nullopt);
  ASSERT_TRUE(last.has_value());
  const auto [graph, builds] = firstGraph();
  EXPECT_EQ(graph, freshGraph());
  EXPECT_EQ(builds, 0u);
}

}  // namespace
}  // namespace nuvaro::store
