// The graph's cache file: a fresh process that starts from it answers as a
// build would after writes made while no process ran; a cache that is not
// whole, of another form or of another file, or that claims more than a
// graph holds is ignored; and a write's temporary file outlives neither a
// killed writer's next start nor a deletion.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/files/files.h"
#include "platform/files/folder_handle.h"
#include "store/graph/connection_reads.h"
#include "store/graph/graph_cache.h"
#include "store/graph/kept_graph.h"
#include "store/reader/tests/reader_fixtures.h"
#include "store/writer/capture_writes.h"
#include "store/writer/graph_cache_files.h"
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
    KeptGraph kept;
    kept.useCacheFile(cachePath());
    const std::uint64_t mark = commitState(reader)->mark;
    valueOf(kept.graph({reader, file(), mark}));
    const auto written = kept.writeCacheIfDue(file(), [&] { return std::optional(mark); }, std::nullopt);
    ASSERT_TRUE(written.has_value() && *written);
  }
  // A fresh process's first graph, and how many builds it took.
  std::pair<core::ConnectionGraph, std::uint64_t> firstGraph() {
    StoreReader reader = openReader();
    KeptGraph kept;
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
  KeptGraph kept;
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
    std::filesystem::remove(cachePath());
    leaveCache();
    one.write();
    StoreReader reader = openReader();
    KeptGraph kept;
    kept.useCacheFile(cachePath());
    const std::uint64_t mark = commitState(reader)->mark;
    EXPECT_EQ(*valueOf(kept.graph({reader, file(), mark})), freshGraph());
    // And the cache of the graph grown from it is read back whole: every
    // bound a read sets holds for what a growth leaves.
    const auto written = kept.writeCacheIfDue(file(), [&] { return std::optional(mark); }, std::nullopt);
    ASSERT_TRUE(written.has_value());
    const auto read = readGraphCache(cachePath(), file());
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->graph, freshGraph());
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

// Files with room for a graph that they do not hold: one far larger than
// its store, one as large as the store but with nothing in it. Each is
// turned down before anything is made of it.
TEST_F(GraphCacheTest, ASparseCacheIsTurnedDown) {
  leaveCache();
  auto read = platform::readFileNoFollow(cachePath(), 1 << 24);
  ASSERT_TRUE(read.has_value());
  const std::string header = read->substr(0, 48);
  for (const std::uint64_t bytes : {std::uint64_t{2} << 30, std::filesystem::file_size(databasePath())}) {
    SCOPED_TRACE(bytes);
    std::string head = header;
    const std::uint64_t payload = bytes - 48;
    std::memcpy(head.data() + 32, &payload, 8);
    ASSERT_TRUE(platform::writeFileAtomically(cachePath(), head).has_value());
    std::filesystem::resize_file(cachePath(), bytes);
    EXPECT_FALSE(readGraphCache(cachePath(), file()).has_value());
    const auto [graph, builds] = firstGraph();
    EXPECT_EQ(graph, freshGraph());
    EXPECT_EQ(builds, 1u);
  }
}

// Caches whose counts no graph holds, their hash made for them (as the
// writer makes it): each is turned down, and a process that finds one
// answers as a build does, also after a new session is recorded and a
// session split (a session count at the limit of its type, trusted, would
// overflow at the new session; a negative one would size a list by it).
TEST_F(GraphCacheTest, ForgedCountsWithTheirHashMadeAgainAreTurnedDown) {
  using Parts = core::ConnectionGraph::Parts;
  struct Case {
    const char* what;
    std::function<void(Parts&, GraphBasis&)> forge;
  };
  const Case cases[] = {
      {"six pieces of evidence on an edge",
       [](Parts& graph, GraphBasis&) {
         auto& pieces = graph.edges[0].evidence;
         while (pieces.size() < 6) pieces.push_back(pieces[0]);
         graph.edges[0].count = 6;
       }},
      {"an edge counting fewer pieces than it keeps", [](Parts& graph, GraphBasis&) { graph.edges[0].count = 0; }},
      {"an edge counting more than any store holds",
       [](Parts& graph, GraphBasis&) { graph.edges[0].count = INT64_MAX; }},
      {"a session count of 2^31 - 1", [](Parts&, GraphBasis& basis) { basis.ledger.sessionCount = INT32_MAX; }},
      {"a negative session count", [](Parts&, GraphBasis& basis) { basis.ledger.sessionCount = -1; }},
      {"a session index at the count",
       [](Parts&, GraphBasis& basis) {
         basis.ledger.sessionIndex.begin()->second = basis.ledger.sessionCount;
       }},
      {"a spelling's session past the count",
       [](Parts&, GraphBasis& basis) {
         basis.ledger.entities.begin()->second.spellings.begin()->second.push_back(basis.ledger.sessionCount);
       }},
      {"more sessions indexed than the graph has nodes",
       [](Parts& graph, GraphBasis& basis) {
         for (std::size_t at = 0; at <= graph.nodes.size(); ++at) {
           basis.ledger.sessionIndex.emplace("forged-" + std::to_string(at), 0);
         }
       }},
  };
  int next = 0;
  for (const auto& one : cases) {
    SCOPED_TRACE(one.what);
    std::filesystem::remove(cachePath());
    leaveCache();
    auto real = readGraphCache(cachePath(), file());
    ASSERT_TRUE(real.has_value());
    Parts parts = std::move(real->graph).takeParts();
    ASSERT_FALSE(parts.edges.empty());
    ASSERT_FALSE(parts.edges[0].evidence.empty());
    ASSERT_FALSE(real->basis.ledger.entities.empty());
    one.forge(parts, real->basis);
    {
      auto write = GraphCacheWrite::begin(cachePath());
      ASSERT_TRUE(write.has_value());
      ASSERT_EQ(write->write(file(), core::ConnectionGraph(std::move(parts)), real->basis), true);
      ASSERT_EQ(write->putInPlace(), true);
    }
    EXPECT_FALSE(readGraphCache(cachePath(), file()).has_value());
    StoreReader reader = openReader();
    KeptGraph kept;
    kept.useCacheFile(cachePath());
    EXPECT_EQ(*valueOf(kept.graph({reader, file(), std::nullopt})), freshGraph());
    EXPECT_EQ(kept.graphBuilds(), 1u);
    const std::string session = "R" + std::to_string(next++);
    const std::int64_t at = 20000 + next * 1000;
    addSession({.id = session, .startedAt = at, .title = "Recorded", .counterpart = "Acme"});
    addSegment({.id = session + "-1", .sessionID = session, .startedAt = at + 100, .role = "remote",
                .speakerID = "remote-2"});
    addSegment({.id = session + "-2", .sessionID = session, .startedAt = at + 200, .role = "remote",
                .speakerID = "remote-3"});
    addSpeaker({.sessionID = session, .key = "remote-2", .autoName = "Tanaka"});
    EXPECT_EQ(*valueOf(kept.graph({reader, file(), std::nullopt})), freshGraph());
    ASSERT_TRUE(splitSession(*store_, session, session + "-2", false).has_value());
    EXPECT_EQ(*valueOf(kept.graph({reader, file(), std::nullopt})), freshGraph());
  }
  // The node count as large as the payload allows (a node takes 15 bytes
  // at least), in the real file.
  std::filesystem::remove(cachePath());
  leaveCache();
  auto bytes = platform::readFileNoFollow(cachePath(), 1 << 24);
  ASSERT_TRUE(bytes.has_value());
  const std::uint64_t nodes = (bytes->size() - 48 - 9) / 15;
  std::memcpy(bytes->data() + 48 + 1, &nodes, 8);
  const std::uint64_t hash = graphCachePayloadHash(std::string_view(*bytes).substr(48));
  std::memcpy(bytes->data() + 40, &hash, 8);
  ASSERT_TRUE(platform::writeFileAtomically(cachePath(), *bytes).has_value());
  EXPECT_FALSE(readGraphCache(cachePath(), file()).has_value());
}

// The temporary files of the cache's writes, by name.
std::vector<std::string> temporariesIn(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (isGraphCacheTemporaryName(entry.path().filename().string())) names.push_back(entry.path().filename());
  }
  return names;
}

// A process killed in the middle of its cache write leaves its temporary
// file, which holds the sessions' names: the next start sweeps it (and
// only it: a write under way keeps its own), and so does a deletion.
TEST_F(GraphCacheTest, AWriteKilledMidwayLeavesNothingPastTheNextStartOrADeletion) {
  leaveCache();
  const auto based = readGraphCache(cachePath(), file());
  ASSERT_TRUE(based.has_value());
  const auto killedWrite = [&] {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      auto write = GraphCacheWrite::begin(cachePath());
      if (write && write->write(file(), based->graph, based->basis)) ::raise(SIGKILL);
      ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    const auto left = temporariesIn(cachePath().parent_path());
    ASSERT_EQ(left.size(), 1u);
    const auto bytes = platform::readFileNoFollow(cachePath().parent_path() / left[0], 1 << 24);
    ASSERT_TRUE(bytes.has_value());
    EXPECT_NE(bytes->find("Review"), std::string::npos);
  };
  const auto folder = platform::FolderHandle::open(cachePath().parent_path(), platform::FolderHandle::Missing::fail);
  ASSERT_TRUE(folder.has_value());
  {
    SCOPED_TRACE("the next start");
    killedWrite();
    auto underWay = GraphCacheWrite::begin(cachePath());
    ASSERT_TRUE(underWay.has_value());
    ASSERT_EQ(underWay->write(file(), based->graph, based->basis), true);
    ASSERT_EQ(temporariesIn(cachePath().parent_path()).size(), 2u);
    removeGraphCacheTemporaries(*folder, GraphCacheTemporaries::stale);
    EXPECT_EQ(temporariesIn(cachePath().parent_path()).size(), 1u);
    EXPECT_EQ(underWay->putInPlace(), true);
    EXPECT_TRUE(temporariesIn(cachePath().parent_path()).empty());
  }
  {
    SCOPED_TRACE("a deletion");
    killedWrite();
    ASSERT_TRUE(splitSession(*store_, "S1", "g2", false).has_value());
    EXPECT_TRUE(temporariesIn(cachePath().parent_path()).empty());
    EXPECT_FALSE(std::filesystem::exists(cachePath()));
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
  KeptGraph kept;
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
