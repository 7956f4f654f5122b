// Edits of recorded data on the generated stores of 100k and 1M segments:
// deleting the oldest year (`deleteData` with a cut-off, and with an interval
// over the same year; both run in transactions of whole sessions) and
// merging the two longest neighbouring sessions of one day
// (`mergeSessions`), each on a fresh copy. Beside each deletion, its limit
// (the same rows deleted in one transaction of a plain sqlite3 connection)
// and, for all of them, the longest wait of a second writer that commits a
// small row every 20 ms meanwhile, as the capture does.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/generator/store_cache.h"
#include "core/intelligence/deletion_targets.h"
#include "platform/time/calendar.h"
#include "platform/time/date.h"
#include "store/memory/data_deletion.h"
#include "store/writer/session_edits.h"
#include "store/writer/store.h"

namespace {

using namespace nuvaro;
namespace fs = std::filesystem;

// 2024-01-01T00:00:00+09:00: the generated history starts in 2023.
constexpr std::int64_t kEndOfOldestYear = 1'704'034'800'000;
// 2022-01-01T00:00:00+09:00, a year before it.
constexpr std::int64_t kBeforeTheHistory = 1'640'962'800'000;

std::filesystem::path cacheFolder() {
  if (const char* chosen = std::getenv("NUVARO_BENCH_STORES"); chosen != nullptr && *chosen != '\0') return chosen;
  return NUVARO_BENCH_STORE_CACHE;
}

// A folder of its own beside the cached stores (same disk, so copies are
// fast), removed with everything in it at the end of its scope.
class ScratchFolder {
 public:
  ScratchFolder() {
    fs::create_directories(cacheFolder());
    std::string pattern = (cacheFolder() / "edit-copy-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~ScratchFolder() {
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// A private copy of the generated data folder of `segments` segments.
bool copyStore(std::int64_t segments, const fs::path& into, std::string& error) {
  bench::GeneratorOptions options;
  options.segmentCount = segments;
  auto folder = bench::cachedDataFolder(cacheFolder(), options);
  if (!folder) {
    error = "generation failed: " + folder.error().detail;
    return false;
  }
  fs::create_directories(into);
  for (const auto& item : fs::directory_iterator(*folder)) {
    if (item.is_regular_file() && !item.path().filename().string().ends_with("-shm")) {
      fs::copy_file(item.path(), into / item.path().filename(), fs::copy_options::overwrite_existing);
      // On the disk before the timing starts: else the first fsync inside
      // it, a checkpoint's, writes out the whole copy.
      if (const int file = ::open((into / item.path().filename()).c_str(), O_RDONLY); file >= 0) {
        ::fsync(file);
        ::close(file);
      }
    } else if (item.is_directory()) {
      fs::copy(item.path(), into / item.path().filename(), fs::copy_options::recursive);
    }
  }
  return true;
}

// With the timing paused: `folder` receives a fresh copy of the benchmark's
// store. False, with the benchmark skipped, when there is none.
bool freshCopy(benchmark::State& state, const ScratchFolder& folder) {
  std::string error;
  if (copyStore(state.range(0), folder.path(), error)) return true;
  state.SkipWithError(error.c_str());
  return false;
}

// The two neighbouring sessions of one day with the most segments together.
std::vector<std::string> longestNeighbours(sqlite3* db) {
  const char* sql =
      "WITH ordered AS (SELECT id, started_at, LEAD(id) OVER (ORDER BY started_at, id) AS next_id, "
      "LEAD(started_at) OVER (ORDER BY started_at, id) AS next_start, "
      "(SELECT COUNT(*) FROM transcript_segments t WHERE t.session_id = sessions.id) AS lines FROM sessions) "
      "SELECT a.id, a.next_id FROM ordered a JOIN ordered b ON b.id = a.next_id "
      "WHERE date(a.started_at / 1000, 'unixepoch', '+9 hours') = date(a.next_start / 1000, 'unixepoch', '+9 hours') "
      "ORDER BY a.lines + b.lines DESC LIMIT 1";
  sqlite3_stmt* statement = nullptr;
  std::vector<std::string> ids;
  if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK && sqlite3_step(statement) == SQLITE_ROW) {
    ids = {reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)),
           reinterpret_cast<const char*>(sqlite3_column_text(statement, 1))};
  }
  sqlite3_finalize(statement);
  return ids;
}

// A second writer beside an edit, as the capture writes while it records:
// its own connection with a 5 s busy timeout commits one small row every
// 20 ms until stopped, and keeps its longest wait for a commit and the
// writes that gave up. After each commit it looks at the size of the
// write-ahead log file, for the most it grew to meanwhile ("wal_peak_mb").
class SecondWriter {
 public:
  explicit SecondWriter(const fs::path& database) : log_(database.string() + "-wal") {
    sqlite3_open(database.c_str(), &db_);
    sqlite3_busy_timeout(db_, 5000);
    sqlite3_exec(db_, "PRAGMA foreign_keys = ON; PRAGMA secure_delete = ON;", nullptr, nullptr, nullptr);
    thread_ = std::thread([this] { run(); });
  }
  ~SecondWriter() {
    stop();
    sqlite3_close(db_);
  }
  SecondWriter(const SecondWriter&) = delete;
  SecondWriter& operator=(const SecondWriter&) = delete;

  void stop() {
    stopped_ = true;
    if (thread_.joinable()) thread_.join();
  }
  void report(benchmark::State& state) const {
    state.counters["longest_wait_ms"] = longestWait_.count() * 1e3;
    state.counters["writes"] = static_cast<double>(writes_);
    state.counters["writes_given_up"] = static_cast<double>(givenUp_);
    state.counters["wal_peak_mb"] = static_cast<double>(largestLog_) / 1e6;
  }

 private:
  void run() {
    using Clock = std::chrono::steady_clock;
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db_, "INSERT OR REPLACE INTO settings (key, value) VALUES ('bench_second_writer', ?)", -1,
                       &insert, nullptr);
    while (!stopped_) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      const auto begun = Clock::now();
      bool written = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
      if (written) {
        sqlite3_reset(insert);
        sqlite3_bind_int64(insert, 1, writes_);
        written = sqlite3_step(insert) == SQLITE_DONE && sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
        if (!written) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
      }
      longestWait_ = std::max(longestWait_, std::chrono::duration<double>(Clock::now() - begun));
      ++writes_;
      if (!written) ++givenUp_;
      std::error_code missing;
      const auto logBytes = fs::file_size(log_, missing);
      if (!missing) largestLog_ = std::max<std::uintmax_t>(largestLog_, logBytes);
    }
    sqlite3_finalize(insert);
  }

  fs::path log_;
  std::uintmax_t largestLog_ = 0;
  sqlite3* db_ = nullptr;
  std::atomic<bool> stopped_ = false;
  std::thread thread_;
  std::chrono::duration<double> longestWait_{0};
  std::int64_t writes_ = 0;
  std::int64_t givenUp_ = 0;
};

// Copies what the write-ahead log still holds into the database file, as
// part of the timed work: the store checkpoints after each of its
// transactions as they commit, one transaction leaves all of it to the end.
// Its share of the time goes to the counter "checkpoint_ms".
// The counter "wal_mb" is the log's size before it: what the edit left, and
// for one transaction also the most it grew to, since a checkpoint that does
// not truncate leaves the file as large as it was.
void checkpoint(benchmark::State& state, const fs::path& database) {
  std::error_code missing;
  const auto logBytes = fs::file_size(database.string() + "-wal", missing);
  state.counters["wal_mb"] = missing ? 0.0 : static_cast<double>(logBytes) / 1e6;
  const auto begun = std::chrono::steady_clock::now();
  sqlite3* db = nullptr;
  sqlite3_open(database.c_str(), &db);
  sqlite3_busy_timeout(db, 5000);
  sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  state.counters["checkpoint_ms"] =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begun).count();
}

// Times `deleteData` of `target` on a fresh copy, with the second writer
// beside it and the checkpoint at the end.
void timeDeletion(benchmark::State& state, const core::DeletionTarget& target) {
  for (auto _ : state) {
    state.PauseTiming();
    ScratchFolder folder;
    if (!freshCopy(state, folder)) return;
    auto store = store::Store::openInDataFolder(folder.path());
    if (!store) {
      state.SkipWithError("open failed");
      return;
    }
    SecondWriter writer(folder.path() / "nuvaro.sqlite");
    state.ResumeTiming();
    auto removed = store::deleteData(*store, target);
    checkpoint(state, folder.path() / "nuvaro.sqlite");
    state.PauseTiming();
    writer.stop();
    if (!removed) {
      state.SkipWithError("deletion failed");
      return;
    }
    state.counters["segments_removed"] = static_cast<double>(*removed);
    writer.report(state);
    state.ResumeTiming();
  }
}

// Times `statements`, one transaction's body, in a plain sqlite3 connection
// with foreign keys and secure delete on and the page cache the store's
// deletion uses, on a fresh copy, with the second writer beside it and the
// checkpoint at the end. The two look-up indexes SQLite's foreign-key actions
// need are built inside the transaction and dropped before its commit, as the
// store's deletion does.
void timeOneTransaction(benchmark::State& state, const std::string& statements) {
  const std::string sql =
      "BEGIN IMMEDIATE;"
      "CREATE INDEX bench_speakers_auto_segment ON session_speakers (auto_segment_id);"
      "CREATE INDEX bench_threads_older_event ON assistant_threads (older_event_id);" +
      statements +
      "DROP INDEX bench_speakers_auto_segment;"
      "DROP INDEX bench_threads_older_event;"
      "COMMIT;";
  for (auto _ : state) {
    state.PauseTiming();
    ScratchFolder folder;
    if (!freshCopy(state, folder)) return;
    sqlite3* db = nullptr;
    sqlite3_open((folder.path() / "nuvaro.sqlite").c_str(), &db);
    sqlite3_exec(db,
                 "PRAGMA foreign_keys = ON; PRAGMA secure_delete = ON; PRAGMA journal_mode = WAL; "
                 "PRAGMA synchronous = NORMAL; PRAGMA cache_size = -65536;",
                 nullptr, nullptr, nullptr);
    SecondWriter writer(folder.path() / "nuvaro.sqlite");
    state.ResumeTiming();
    const bool done = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    checkpoint(state, folder.path() / "nuvaro.sqlite");
    state.PauseTiming();
    writer.stop();
    if (!done) state.SkipWithError(sqlite3_errmsg(db));
    writer.report(state);
    sqlite3_close(db);
    state.ResumeTiming();
  }
}

// The orphan sweep of both limits: action items citing a segment that is
// gone, jobs of sessions and attachments that are gone.
constexpr std::string_view kSweepOrphans =
    "DELETE FROM action_items WHERE segment_ids <> '[]' AND (NOT json_valid(segment_ids) OR EXISTS ("
    "SELECT 1 FROM json_each(action_items.segment_ids) j WHERE j.value NOT IN (SELECT id FROM transcript_segments)));"
    "DELETE FROM jobs WHERE type IN ('metadata_enrichment', 'supersede', 'embedding') AND target_id NOT IN "
    "(SELECT id FROM sessions);"
    "DELETE FROM jobs WHERE type = 'attachment_text' AND target_id NOT IN (SELECT id FROM attachments);";

void BM_DeleteOldestYear(benchmark::State& state) {
  timeDeletion(state, core::DeletionTarget::before(platform::dateFromMillisecondsSince1970(kEndOfOldestYear)));
}
BENCHMARK(BM_DeleteOldestYear)->Arg(100'000)->Arg(1'000'000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The limit of the retention: the old sessions' events, the sessions with
// their cascades, loose segments, closed gaps, old unlinked threads and the
// orphan sweep in one transaction. Chain repair aside, it is what the store
// does in one piece, so the second writer waits for all of it.
void BM_SqliteDeleteOldestYear(benchmark::State& state) {
  const std::string cut = std::to_string(kEndOfOldestYear);
  timeOneTransaction(
      state, "DELETE FROM events WHERE session_id IN (SELECT id FROM sessions WHERE started_at < " + cut + ");"
             "DELETE FROM sessions WHERE started_at < " + cut + ";"
             "DELETE FROM transcript_segments WHERE session_id IS NULL AND started_at < " + cut + ";"
             "DELETE FROM capture_gaps WHERE ended_at IS NOT NULL AND started_at < " + cut + ";"
             "DELETE FROM assistant_threads WHERE kind != 'commitment' AND created_at < " + cut + " AND NOT EXISTS "
             "(SELECT 1 FROM assistant_thread_sessions ts WHERE ts.thread_id = assistant_threads.id);" +
             std::string(kSweepOrphans));
}
BENCHMARK(BM_SqliteDeleteOldestYear)->Arg(100'000)->Arg(1'000'000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same year as an interval: every segment that overlaps it, from a year
// before the history starts to the cut-off.
void BM_DeleteOldestYearAsInterval(benchmark::State& state) {
  timeDeletion(state, core::DeletionTarget::interval({platform::dateFromMillisecondsSince1970(kBeforeTheHistory),
                                                      platform::dateFromMillisecondsSince1970(kEndOfOldestYear)}));
}
BENCHMARK(BM_DeleteOldestYearAsInterval)->Arg(100'000)->Arg(1'000'000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Its limit: the events and question threads of the sessions that lose
// segments, the segments, the sessions left without any (the others fitted
// to what they keep) and the orphan sweep in one transaction. Chain repair
// and the reset of the derived rows of a session that keeps some segments
// (none in the generated stores, whose sessions all lie within a day) aside.
void BM_SqliteDeleteOldestYearAsInterval(benchmark::State& state) {
  const std::string overlaps = "started_at < " + std::to_string(kEndOfOldestYear) +
                               " AND ended_at > " + std::to_string(kBeforeTheHistory);
  const std::string affected = "(SELECT session_id FROM transcript_segments WHERE " + overlaps + ")";
  timeOneTransaction(
      state, "DELETE FROM events WHERE session_id IN " + affected + ";"
             "DELETE FROM assistant_threads WHERE kind = 'question' AND id IN (SELECT thread_id FROM "
             "assistant_thread_sessions WHERE session_id IN " + affected + ");"
             "CREATE TEMP TABLE bench_affected AS SELECT DISTINCT session_id AS id FROM transcript_segments WHERE " +
             overlaps + " AND session_id IS NOT NULL;"
             "DELETE FROM transcript_segments WHERE " + overlaps + ";"
             "DELETE FROM sessions WHERE id IN (SELECT id FROM bench_affected) AND NOT EXISTS "
             "(SELECT 1 FROM transcript_segments t WHERE t.session_id = sessions.id);"
             "UPDATE sessions SET started_at = (SELECT MIN(started_at) FROM transcript_segments t WHERE "
             "t.session_id = sessions.id), ended_at = (SELECT MAX(ended_at) FROM transcript_segments t WHERE "
             "t.session_id = sessions.id) WHERE id IN (SELECT id FROM bench_affected);"
             "DROP TABLE bench_affected;" +
             std::string(kSweepOrphans));
}
BENCHMARK(BM_SqliteDeleteOldestYearAsInterval)->Arg(100'000)->Arg(1'000'000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MergeLongestNeighbours(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    ScratchFolder folder;
    if (!freshCopy(state, folder)) return;
    sqlite3* db = nullptr;
    sqlite3_open_v2((folder.path() / "nuvaro.sqlite").c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    const auto ids = longestNeighbours(db);
    sqlite3_close(db);
    auto store = store::Store::openInDataFolder(folder.path());
    if (ids.size() != 2 || !store) {
      state.SkipWithError("no neighbours or open failed");
      return;
    }
    const auto tokyo = *platform::Calendar::inTimeZone("Asia/Tokyo");
    state.ResumeTiming();
    auto merged = store::mergeSessions(**store, ids, true, tokyo);
    if (!merged) {
      state.SkipWithError("merge failed");
      return;
    }
    state.counters["lines"] = static_cast<double>(merged->lines);
  }
}
BENCHMARK(BM_MergeLongestNeighbours)->Arg(100'000)->Arg(1'000'000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
