// The commit mark, the watch on the database's files and the upkeep thread
// on a store another connection commits to: every commit moves the mark and
// a read does not; a write is told and one burst of commits gives one pass.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <new>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "store/kept/commit_mark.h"
#include "store/kept/database_watch.h"
#include "store/kept/kept_upkeep.h"
#include "store/kept/log_pages.h"
#include "store/reader/tests/reader_fixtures.h"

namespace nuvaro::store {
namespace {

using namespace std::chrono_literals;

class KeptUpkeepTest : public testing::ReaderTest {
 protected:
  void commit(const std::string& id) { addSession({.id = id, .startedAt = 1000, .title = "Kickoff"}); }
};

TEST_F(KeptUpkeepTest, EveryCommitMovesTheMarkAndAReadDoesNot) {
  commit("S0");
  StoreReader reader = openReader();
  StoreReader other = openReader();
  ASSERT_TRUE(reader.dataVersion().has_value());
  ASSERT_TRUE(other.dataVersion().has_value());
  const auto first = commitState(reader);
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(other.dataVersion().has_value());
  EXPECT_EQ(commitState(reader)->mark, first->mark);
  commit("S1");
  const auto second = commitState(reader);
  ASSERT_TRUE(second.has_value());
  EXPECT_NE(second->mark, first->mark);
  // Every connection finds the same mark.
  EXPECT_EQ(commitState(other)->mark, second->mark);
}

TEST_F(KeptUpkeepTest, ASnapshotIsUnderTheMarkOnlyWhenNoCommitLandedFromBeforeItsStart) {
  enum class CommitAt { never, beforeTheStart, inTheTransaction };
  const struct {
    const char* name;
    CommitAt at;
    bool pinned;
  } cases[] = {
      {"no commit", CommitAt::never, true},
      {"a commit between the mark and the transaction's start", CommitAt::beforeTheStart, false},
      {"a commit after the start", CommitAt::inTheTransaction, false},
  };
  commit("S0");
  StoreReader reader = openReader();
  ASSERT_TRUE(reader.dataVersion().has_value());
  int next = 1;
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    const auto before = commitState(reader);
    ASSERT_TRUE(before.has_value());
    if (test.at == CommitAt::beforeTheStart) commit("S" + std::to_string(next++));
    auto pinned = reader.read([&](platform::Connection& connection) -> std::expected<bool, platform::SqlError> {
      if (test.at == CommitAt::inTheTransaction) commit("S" + std::to_string(next++));
      const auto state = pinnedCommitState(connection, before);
      return state.has_value() && state->mark == before->mark;
    });
    ASSERT_TRUE(pinned.has_value());
    EXPECT_EQ(*pinned, test.pinned);
  }
}

// The process's record locks on the file at `path`, as the kernel lists
// them (a list read while others lock may show a line twice).
std::set<std::string> locksHeldOn(const std::filesystem::path& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return {};
  const std::string inode = ":" + std::to_string(status.st_ino) + " ";
  const std::string pid = " " + std::to_string(::getpid()) + " ";
  std::set<std::string> held;
  std::ifstream locks("/proc/locks");
  for (std::string line; std::getline(locks, line);) {
    // Without the line's number, which moves as other processes lock.
    if (line.find(inode) != std::string::npos && line.find(pid) != std::string::npos) {
      held.insert(line.substr(line.find(':') + 1));
    }
  }
  return held;
}

TEST_F(KeptUpkeepTest, ReadingTheMarkKeepsTheReadersLocksOnTheIndex) {
  // A reader in a transaction holds locks on the index: the one that tells
  // other processes it is in use, and the one that keeps a checkpoint from
  // overwriting the log under its snapshot. Reading the mark, on that
  // connection or another, must leave them held.
  commit("S0");
  StoreReader upkeep = openReader();
  ASSERT_TRUE(upkeep.dataVersion().has_value());
  const std::filesystem::path index = databasePath().string() + "-shm";
  StoreReader reader = openReader();
  auto held = reader.read([&](platform::Connection& connection) -> std::expected<void, platform::SqlError> {
    auto version = dataVersion(connection);
    if (!version) return std::unexpected(version.error());
    const auto before = locksHeldOn(index);
    EXPECT_FALSE(before.empty());
    EXPECT_TRUE(commitState(connection).has_value());
    EXPECT_TRUE(commitState(upkeep).has_value());
    EXPECT_EQ(locksHeldOn(index), before);
    return {};
  });
  ASSERT_TRUE(held.has_value());
}

TEST_F(KeptUpkeepTest, TheLogTellsWhichTablesTheCommitsSinceAPositionWrote) {
  commit("S0");
  run("INSERT INTO settings (key, value) VALUES ('kept-test', '0')");
  StoreReader reader = openReader();
  const auto pagesOf = [&](const char* table) {
    auto pages = reader.read([&](platform::Connection& connection) { return tablePages(connection, table); });
    EXPECT_TRUE(pages.has_value());
    return pages.value_or(std::vector<std::uint32_t>{});
  };
  const auto sessions = pagesOf("sessions");
  const auto settings = pagesOf("settings");
  ASSERT_FALSE(sessions.empty());
  ASSERT_FALSE(settings.empty());
  const auto before = commitState(reader);
  ASSERT_TRUE(before.has_value());
  EXPECT_EQ(pagesWritten(databasePath(), before->position, before->position, sessions), false);
  // Sessions written, settings not; then a setting changed in place.
  for (int index = 1; index <= 3; ++index) commit("S" + std::to_string(index));
  const auto afterSessions = commitState(reader);
  EXPECT_EQ(pagesWritten(databasePath(), before->position, afterSessions->position, sessions), true);
  EXPECT_EQ(pagesWritten(databasePath(), before->position, afterSessions->position, settings), false);
  run("UPDATE settings SET value = '1' WHERE key = 'kept-test'");
  const auto afterSetting = commitState(reader);
  EXPECT_EQ(pagesWritten(databasePath(), afterSessions->position, afterSetting->position, settings), true);
  EXPECT_EQ(pagesWritten(databasePath(), afterSessions->position, afterSetting->position, sessions), false);
  // A log restarted by a checkpoint cannot tell.
  run("INSERT INTO settings (key, value) VALUES ('kept-test-2', '0')");
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(databasePath().c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  commit("S9");
  const auto restarted = commitState(reader);
  ASSERT_TRUE(restarted.has_value());
  EXPECT_EQ(pagesWritten(databasePath(), afterSetting->position, restarted->position, settings), std::nullopt);
}

TEST_F(KeptUpkeepTest, TheWatchTellsAWriteAndNothingElse) {
  DatabaseWatch watch(databasePath());
  ASSERT_TRUE(watch.tells());
  EXPECT_EQ(watch.wait(5ms, 50ms, 50ms), DatabaseWatch::Woken::fallback);
  // A read writes nothing.
  ASSERT_TRUE(openReader().dataVersion().has_value());
  EXPECT_EQ(watch.wait(5ms, 50ms, 50ms), DatabaseWatch::Woken::fallback);
  commit("S1");
  EXPECT_EQ(watch.wait(5ms, 50ms, 1000ms), DatabaseWatch::Woken::changed);
  // Asks are taken together, once; a stop after them stays.
  watch.ask();
  watch.ask();
  EXPECT_EQ(watch.wait(5ms, 50ms, 5000ms), DatabaseWatch::Woken::asked);
  EXPECT_EQ(watch.wait(5ms, 50ms, 50ms), DatabaseWatch::Woken::fallback);
  watch.ask();
  watch.stop();
  EXPECT_EQ(watch.wait(5ms, 50ms, 5000ms), DatabaseWatch::Woken::stopped);
  EXPECT_EQ(watch.wait(5ms, 50ms, 5000ms), DatabaseWatch::Woken::stopped);
}

TEST_F(KeptUpkeepTest, TheWatchStopsAWaitInProgress) {
  DatabaseWatch watch(databasePath());
  std::thread stopper([&] {
    std::this_thread::sleep_for(20ms);
    watch.stop();
  });
  EXPECT_EQ(watch.wait(5ms, 50ms, 5000ms), DatabaseWatch::Woken::stopped);
  stopper.join();
}

TEST_F(KeptUpkeepTest, ABurstOfCommitsGivesOnePassUnderTheLastMark) {
  commit("S0");
  std::mutex mutex;
  std::condition_variable passed;
  std::vector<std::uint64_t> marks;
  KeptUpkeep upkeep(
      databasePath(),
      [&](const StoreReader& reader, DatabaseFileKey file, std::uint64_t mark) {
        EXPECT_EQ(file, databaseFileKey(databasePath()));
        EXPECT_TRUE(reader.dataVersion().has_value());
        std::lock_guard lock(mutex);
        marks.push_back(mark);
        passed.notify_all();
      },
      KeptUpkeep::Timing{.settle = 100ms, .longest = 2000ms, .fallbackPeriod = 60000ms, .toldPeriod = 60000ms});
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(upkeep.passes(), 0u);
  for (int index = 1; index <= 3; ++index) commit("S" + std::to_string(index));
  StoreReader reader = openReader();
  ASSERT_TRUE(reader.dataVersion().has_value());
  const std::uint64_t last = commitState(reader)->mark;
  std::unique_lock lock(mutex);
  ASSERT_TRUE(passed.wait_for(lock, 5s, [&] { return !marks.empty() && marks.back() == last; }));
  // Commits a few milliseconds apart are one burst (two, should the machine
  // stall between them), never a pass each.
  EXPECT_LE(marks.size(), 2u);
  // Asked without a commit, it passes again under the same mark.
  const std::size_t before = marks.size();
  upkeep.ask();
  ASSERT_TRUE(passed.wait_for(lock, 5s, [&] { return marks.size() == before + 1; }));
  EXPECT_EQ(marks.back(), last);
}

TEST_F(KeptUpkeepTest, AnAskForLaterPassesOnceItIsDueAndAPlainAskAtOnce) {
  commit("S0");
  using Clock = std::chrono::steady_clock;
  std::mutex mutex;
  std::condition_variable passed;
  std::vector<Clock::time_point> times;
  KeptUpkeep upkeep(
      databasePath(),
      [&](const StoreReader&, DatabaseFileKey, std::uint64_t) {
        std::lock_guard lock(mutex);
        times.push_back(Clock::now());
        passed.notify_all();
      },
      KeptUpkeep::Timing{.settle = 5ms, .longest = 50ms, .fallbackPeriod = 60000ms, .toldPeriod = 60000ms});
  std::unique_lock lock(mutex);
  // Asked for later, then asked again for later still: one pass, at the later time.
  const Clock::time_point asked = Clock::now();
  upkeep.askAfter(100ms);
  upkeep.askAfter(300ms);
  ASSERT_TRUE(passed.wait_for(lock, 5s, [&] { return !times.empty(); }));
  EXPECT_GE(times.front() - asked, 300ms);
  // A plain ask beside one for later passes at once, and the later one still comes.
  const Clock::time_point second = Clock::now();
  upkeep.askAfter(400ms);
  upkeep.ask();
  ASSERT_TRUE(passed.wait_for(lock, 5s, [&] { return times.size() == 2; }));
  EXPECT_LT(times[1] - second, 400ms);
  ASSERT_TRUE(passed.wait_for(lock, 5s, [&] { return times.size() == 3; }));
  EXPECT_GE(times[2] - second, 400ms);
  lock.unlock();
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(upkeep.passes(), 3u);
}

// A pass that throws is logged and followed by the drop of what the passes
// keep; the thread goes on with the next pass.
TEST_F(KeptUpkeepTest, APassThatThrowsDropsTheKeptStateAndTheUpkeepGoesOn) {
  commit("S0");
  std::mutex mutex;
  std::condition_variable passed;
  int passes = 0;
  int drops = 0;
  KeptUpkeep upkeep(
      databasePath(),
      [&](const StoreReader& reader, DatabaseFileKey, std::uint64_t) {
        EXPECT_TRUE(reader.dataVersion().has_value());
        std::lock_guard lock(mutex);
        ++passes;
        passed.notify_all();
        if (passes == 1) throw std::bad_alloc();
        if (passes == 2) throw std::runtime_error("a file that was not what it seemed");
      },
      KeptUpkeep::Timing{.settle = 5ms, .longest = 50ms, .fallbackPeriod = 60000ms, .toldPeriod = 60000ms},
      [&] {
        std::lock_guard lock(mutex);
        ++drops;
      });
  std::unique_lock lock(mutex);
  for (int asked = 1; asked <= 3; ++asked) {
    lock.unlock();
    upkeep.ask();
    lock.lock();
    ASSERT_TRUE(passed.wait_for(lock, 10s, [&] { return passes == asked; }));
  }
  EXPECT_EQ(drops, 2);
}

// Runs `make` while no file descriptor can be opened (none below the limit
// is free), then gives them back.
template <class Make>
void withoutDescriptors(Make&& make) {
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
  int highest = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    highest = std::max(highest, std::stoi(entry.path().filename().string()));
  }
  rlimit lowered = before;
  lowered.rlim_cur = static_cast<rlim_t>(highest + 1);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  std::vector<int> taken;
  for (int fd; (fd = ::dup(STDERR_FILENO)) >= 0;) taken.push_back(fd);
  make();
  for (const int fd : taken) ::close(fd);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &before), 0);
}

// Without a descriptor for the watch's pipe (or its folder's events), the
// watch only waits its period, and stop and ask still end a wait at once:
// the upkeep polls, and its end never waits for good. (Only the watch is
// made without descriptors: a thread started then finds none either, and
// the sanitizers' own checks need some.)
TEST_F(KeptUpkeepTest, WithoutDescriptorsTheWatchWaitsItsPeriodAndStillStops) {
  std::optional<DatabaseWatch> watch;
  withoutDescriptors([&] { watch.emplace(databasePath()); });
  ASSERT_TRUE(watch.has_value());
  EXPECT_FALSE(watch->tells());
  EXPECT_EQ(watch->wait(5ms, 50ms, 5ms), DatabaseWatch::Woken::fallback);
  watch->ask();
  EXPECT_EQ(watch->wait(5ms, 50ms, 60000ms), DatabaseWatch::Woken::asked);
  std::thread stopper([&] { watch->stop(); });
  EXPECT_EQ(watch->wait(5ms, 50ms, 60000ms), DatabaseWatch::Woken::stopped);
  stopper.join();
  EXPECT_EQ(watch->wait(5ms, 50ms, 60000ms), DatabaseWatch::Woken::stopped);
}

}  // namespace
}  // namespace nuvaro::store
