// Edits of recorded data on the generated store of 1M segments: deleting
// its oldest year (`deleteData` with a cut-off) and merging its two longest
// neighbouring sessions of one day (`mergeSessions`), each on a fresh copy.
// Beside each, how long the writer is held (its one transaction: other
// writes wait that long) and the limit: the deletion's own statements run
// in one plain sqlite3 connection on another copy.
#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <string>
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

void BM_DeleteOldestYear(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    ScratchFolder folder;
    if (!freshCopy(state, folder)) return;
    auto store = store::Store::openInDataFolder(folder.path());
    if (!store) {
      state.SkipWithError("open failed");
      return;
    }
    state.ResumeTiming();
    auto removed = store::deleteData(
        *store, core::DeletionTarget::before(platform::dateFromMillisecondsSince1970(kEndOfOldestYear)));
    if (!removed) {
      state.SkipWithError("deletion failed");
      return;
    }
    state.counters["segments_removed"] = static_cast<double>(*removed);
  }
}
BENCHMARK(BM_DeleteOldestYear)->Arg(100'000)->Arg(1'000'000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The limit: the row statements of the same deletion in one sqlite3
// connection (foreign keys and secure delete on, as the store runs), without
// the chain repair and orphan sweep.
void BM_SqliteDeleteOldestYear(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    ScratchFolder folder;
    if (!freshCopy(state, folder)) return;
    sqlite3* db = nullptr;
    sqlite3_open((folder.path() / "nuvaro.sqlite").c_str(), &db);
    sqlite3_exec(db, "PRAGMA foreign_keys = ON; PRAGMA secure_delete = ON; PRAGMA journal_mode = WAL;", nullptr,
                 nullptr, nullptr);
    const std::string cut = std::to_string(kEndOfOldestYear);
    const std::string sql = "BEGIN IMMEDIATE; DELETE FROM events WHERE session_id IN (SELECT id FROM sessions WHERE "
                            "started_at < " + cut + "); DELETE FROM sessions WHERE started_at < " + cut +
                            "; DELETE FROM transcript_segments WHERE session_id IS NULL AND started_at < " + cut +
                            "; DELETE FROM capture_gaps WHERE ended_at IS NOT NULL AND started_at < " + cut + "; COMMIT;";
    state.ResumeTiming();
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) state.SkipWithError(sqlite3_errmsg(db));
    state.PauseTiming();
    sqlite3_close(db);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_SqliteDeleteOldestYear)->Arg(100'000)->Arg(1'000'000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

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
