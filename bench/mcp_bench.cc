// nuvaro-mcp as an MCP client meets it, over the generated store of 1M
// segments: a "tools/call" of nuvaro_search from request line to reply line,
// the same full-text query alone through the sqlite3 command-line program on
// the same file (both processes started once and kept warm), the same pair
// for nuvaro_search_notes and nuvaro_list_notes over the generated notes,
// and "initialize" answered right after the program starts.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "bench/child_process.h"
#include "bench/generator/store_cache.h"
#include "store/writer/store.h"

namespace {

using namespace nuvaro;
using bench::ChildProcess;
using Clock = std::chrono::steady_clock;

constexpr std::chrono::seconds kReplyLimit{60};
// A word the generated conversations use often.
constexpr const char* kTerm = "スケジュール";
// A client's name, in about 3% of the generated note chunks.
constexpr const char* kNoteTerm = "ミナト商事";

std::filesystem::path cacheFolder() {
  if (const char* chosen = std::getenv("NUVARO_BENCH_STORES"); chosen != nullptr && *chosen != '\0') return chosen;
  return NUVARO_BENCH_STORE_CACHE;
}

// A data home (XDG_DATA_HOME) whose "Nuvaro" folder holds the database of
// the generated data folder of `segments` segments with reading by outside
// tools on, generated on first use; none (with the reason in `error`) when
// that fails. The database is linked (copied only across file systems) into
// a folder of its own, beside which the runs' access log is written; a real
// folder, since a database path through a symbolic link is refused.
std::optional<std::filesystem::path> dataHome(std::int64_t segments, std::string& error) {
  bench::GeneratorOptions options;
  options.segmentCount = segments;
  options.externalToolAccess = true;
  auto folder = bench::cachedDataFolder(cacheFolder(), options);
  if (!folder) {
    error = "generation failed: " + folder.error().detail;
    return std::nullopt;
  }
  const std::filesystem::path home = cacheFolder() / ("mcp-home-" + folder->filename().string());
  const std::filesystem::path database = home / "Nuvaro" / store::kDatabaseFileName;
  std::error_code failed;
  if (!std::filesystem::exists(database)) {
    std::filesystem::create_directories(database.parent_path(), failed);
    std::filesystem::create_hard_link(*folder / store::kDatabaseFileName, database, failed);
    if (failed) std::filesystem::copy_file(*folder / store::kDatabaseFileName, database, failed);
    if (failed) {
      error = "cannot place the database in " + database.parent_path().string() + ": " + failed.message();
      return std::nullopt;
    }
  }
  return home;
}

std::optional<std::string> sqliteProgram() {
  const char* path = std::getenv("PATH");
  std::istringstream folders(path ? path : "/usr/bin");
  for (std::string folder; std::getline(folders, folder, ':');) {
    const std::filesystem::path candidate = std::filesystem::path(folder) / "sqlite3";
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return std::nullopt;
}

// Per-iteration times, reported as median and 90th percentile counters
// beside Google Benchmark's mean.
class Timings {
 public:
  void add(benchmark::State& state, Clock::duration elapsed) {
    const double seconds = std::chrono::duration<double>(elapsed).count();
    state.SetIterationTime(seconds);
    milliseconds_.push_back(seconds * 1000.0);
  }
  void report(benchmark::State& state) {
    if (milliseconds_.empty()) return;
    std::sort(milliseconds_.begin(), milliseconds_.end());
    state.counters["median_ms"] = milliseconds_[milliseconds_.size() / 2];
    state.counters["p90_ms"] = milliseconds_[milliseconds_.size() * 9 / 10];
  }

 private:
  std::vector<double> milliseconds_;
};

const std::string kInitialize =
    "{\"jsonrpc\":\"2.0\",\"id\":0,\"method\":\"initialize\",\"params\":{\"protocolVersion\":\"2025-06-18\","
    "\"capabilities\":{},\"clientInfo\":{\"name\":\"nuvaro-bench\",\"version\":\"1\"}}}\n";

// The statement the transcript search runs for one full-text term in time
// order with no other filter, reading one row more than the page of 50.
std::string searchStatement() {
  return std::string("SELECT t.* FROM transcript_fts f JOIN transcript_segments t ON t.seq = f.rowid JOIN sessions s "
                     "ON s.id = t.session_id WHERE f.transcript_fts MATCH '\"") +
         kTerm + "\"' ORDER BY f.rowid DESC LIMIT 51;\n";
}

// The request line of a tools/call of `tool` with `arguments` (JSON text).
std::string toolCall(int id, std::string_view tool, std::string_view arguments) {
  return "{\"jsonrpc\":\"2.0\",\"id\":" + std::to_string(id) + ",\"method\":\"tools/call\",\"params\":{\"name\":\"" +
         std::string(tool) + "\",\"arguments\":" + std::string(arguments) + "}}\n";
}

// The statement nuvaro_search_notes runs for one full-text term and no
// counterpart: the chunk select of the 50 newest hits. (The tool then reads
// the conversation links of the few notes it keeps, by their ids.)
std::string noteSearchStatements() {
  return std::string(
             "SELECT c.id, n.id AS note_id, s.id AS session_id, c.attachment_id, a.file_name, c.text, c.vector, "
             "COALESCE(n.title, s.title, '') AS title, s.started_at AS session_started_at, "
             "COALESCE(a.created_at, n.updated_at, s.started_at) AS updated_at FROM note_chunks c "
             "LEFT JOIN attachments a ON a.id = c.attachment_id LEFT JOIN notes n ON n.id = COALESCE(c.note_id, a.note_id) "
             "LEFT JOIN sessions s ON s.id = COALESCE(c.session_id, a.session_id) "
             "WHERE c.rowid IN (SELECT rowid FROM note_chunks_fts WHERE note_chunks_fts MATCH '\"") +
         kNoteTerm +
         "\"') ORDER BY updated_at DESC, c.chunk_index LIMIT 50;\n";
}

// The statements nuvaro_list_notes runs: every note with its attachment
// count, the linked and the open suggested sessions of every note, and the
// folders.
std::string noteListStatements() {
  return "SELECT n.*, (SELECT COUNT(*) FROM attachments a WHERE a.note_id = n.id) AS attachment_count "
         "FROM notes n WHERE 1 ORDER BY n.updated_at DESC, n.rowid DESC;\n"
         "SELECT x.note_id, s.id, COALESCE(s.title, s.primary_app_name, '') AS name FROM note_links x "
         "JOIN sessions s ON s.id = x.session_id WHERE 1 ORDER BY s.started_at DESC;\n"
         "SELECT x.note_id, s.id, COALESCE(s.title, s.primary_app_name, '') AS name FROM link_suggestions x "
         "JOIN sessions s ON s.id = x.session_id WHERE x.state = 'open' AND x.near_at IS NOT NULL "
         "AND NOT EXISTS (SELECT 1 FROM note_links l WHERE l.note_id = x.note_id AND l.session_id = x.session_id) "
         "ORDER BY s.started_at DESC;\n"
         "SELECT f.id, f.name, f.created_by, (SELECT COUNT(*) FROM notes n WHERE n.folder_id = f.id) AS note_count "
         "FROM folders f ORDER BY f.name COLLATE NOCASE, f.created_at;\n";
}

// One tools/call of `tool` with `arguments`, request line to reply line, on
// a warm server over the generated store.
void runToolCall(benchmark::State& state, std::string_view tool, std::string_view arguments) {
  std::string error;
  auto home = dataHome(state.range(0), error);
  if (!home) return state.SkipWithError(error.c_str());
  ChildProcess server(NUVARO_MCP_PROGRAM, {}, {"XDG_DATA_HOME=" + home->string()});
  if (!server.write(kInitialize, kReplyLimit) || !server.readLine(kReplyLimit)) {
    return state.SkipWithError("nuvaro-mcp did not answer initialize");
  }
  Timings timings;
  int id = 1;
  for (auto _ : state) {
    const std::string line = toolCall(id++, tool, arguments);
    const auto start = Clock::now();
    server.write(line, kReplyLimit);
    auto reply = server.readLine(kReplyLimit);
    timings.add(state, Clock::now() - start);
    if (!reply || reply->find("\"isError\":false") == std::string::npos) {
      return state.SkipWithError("the tool did not answer with a result");
    }
  }
  timings.report(state);
}

// The same statements in one warm sqlite3 process on the same file.
void runSqliteStatements(benchmark::State& state, const std::string& statements) {
  const auto program = sqliteProgram();
  if (!program) return state.SkipWithError("sqlite3 is not installed (bench/mcp_bench.sh installs it)");
  std::string error;
  auto home = dataHome(state.range(0), error);
  if (!home) return state.SkipWithError(error.c_str());
  const std::string database = (*home / "Nuvaro" / store::kDatabaseFileName).string();
  ChildProcess sqlite(*program, {"-readonly", "-batch", database}, {});
  const std::string query = statements + "SELECT 'nuvaro-end';\n";
  Timings timings;
  for (auto _ : state) {
    const auto start = Clock::now();
    sqlite.write(query, kReplyLimit);
    std::int64_t rows = 0;
    for (auto line = sqlite.readLine(kReplyLimit);; line = sqlite.readLine(kReplyLimit)) {
      if (!line) return state.SkipWithError("sqlite3 did not answer");
      if (*line == "nuvaro-end") break;
      ++rows;
    }
    timings.add(state, Clock::now() - start);
    state.counters["rows"] = static_cast<double>(rows);
  }
  timings.report(state);
}

void BM_MCPSearchCall(benchmark::State& state) {
  runToolCall(state, "nuvaro_search", std::string("{\"terms\":[\"") + kTerm + "\"]}");
}

void BM_SqliteCLISearchQuery(benchmark::State& state) { runSqliteStatements(state, searchStatement()); }

// The same query as one run of the command-line program: start, open the
// file, run, print, end; what a one-off query from a shell costs.
void BM_SqliteCLIOneRun(benchmark::State& state) {
  const auto program = sqliteProgram();
  if (!program) return state.SkipWithError("sqlite3 is not installed (bench/mcp_bench.sh installs it)");
  std::string error;
  auto home = dataHome(state.range(0), error);
  if (!home) return state.SkipWithError(error.c_str());
  const std::string database = (*home / "Nuvaro" / store::kDatabaseFileName).string();
  Timings timings;
  for (auto _ : state) {
    const auto start = Clock::now();
    ChildProcess sqlite(*program, {"-readonly", "-batch", database, searchStatement()}, {});
    std::int64_t rows = 0;
    while (sqlite.readLine(kReplyLimit)) ++rows;
    timings.add(state, Clock::now() - start);
    if (rows != 51) return state.SkipWithError("sqlite3 did not print the page");
  }
  timings.report(state);
}

const std::string kPing = "{\"jsonrpc\":\"2.0\",\"id\":\"up\",\"method\":\"ping\"}\n";

std::string emptyHome() { return "XDG_DATA_HOME=" + (cacheFolder() / "mcp-home-empty").string(); }

// From starting the program to the reply to its first line, "initialize":
// what a client that launches the server waits for in all.
void BM_MCPStartToInitialize(benchmark::State& state) {
  Timings timings;
  for (auto _ : state) {
    const auto start = Clock::now();
    ChildProcess server(NUVARO_MCP_PROGRAM, {}, {emptyHome()});
    server.write(kInitialize, kReplyLimit);
    auto reply = server.readLine(kReplyLimit);
    timings.add(state, Clock::now() - start);
    if (!reply) return state.SkipWithError("nuvaro-mcp did not answer initialize");
  }
  timings.report(state);
}

// The first "initialize" of a program that has started (it has answered a
// ping), from request line to reply line: the server's own start-up work,
// without the system's loading of the program.
void BM_MCPFirstInitialize(benchmark::State& state) {
  Timings timings;
  for (auto _ : state) {
    ChildProcess server(NUVARO_MCP_PROGRAM, {}, {emptyHome()});
    server.write(kPing, kReplyLimit);
    if (!server.readLine(kReplyLimit)) return state.SkipWithError("nuvaro-mcp did not answer ping");
    const auto start = Clock::now();
    server.write(kInitialize, kReplyLimit);
    auto reply = server.readLine(kReplyLimit);
    timings.add(state, Clock::now() - start);
    if (!reply) return state.SkipWithError("nuvaro-mcp did not answer initialize");
  }
  timings.report(state);
}

// "initialize" again on a running program.
void BM_MCPInitializeRunning(benchmark::State& state) {
  ChildProcess server(NUVARO_MCP_PROGRAM, {}, {emptyHome()});
  Timings timings;
  for (auto _ : state) {
    const auto start = Clock::now();
    server.write(kInitialize, kReplyLimit);
    auto reply = server.readLine(kReplyLimit);
    timings.add(state, Clock::now() - start);
    if (!reply) return state.SkipWithError("nuvaro-mcp did not answer initialize");
  }
  timings.report(state);
}

void BM_MCPSearchNotesCall(benchmark::State& state) {
  runToolCall(state, "nuvaro_search_notes", std::string("{\"terms\":[\"") + kNoteTerm + "\"]}");
}
void BM_SqliteCLISearchNotesQuery(benchmark::State& state) { runSqliteStatements(state, noteSearchStatements()); }
void BM_MCPListNotesCall(benchmark::State& state) { runToolCall(state, "nuvaro_list_notes", "{}"); }
void BM_SqliteCLIListNotesQuery(benchmark::State& state) { runSqliteStatements(state, noteListStatements()); }

BENCHMARK(BM_MCPSearchCall)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(200);
BENCHMARK(BM_SqliteCLISearchQuery)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(200);
BENCHMARK(BM_SqliteCLIOneRun)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(100);
BENCHMARK(BM_MCPStartToInitialize)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(50);
BENCHMARK(BM_MCPFirstInitialize)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(50);
BENCHMARK(BM_MCPInitializeRunning)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(200);
BENCHMARK(BM_MCPSearchNotesCall)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(200);
BENCHMARK(BM_SqliteCLISearchNotesQuery)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(200);
BENCHMARK(BM_MCPListNotesCall)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(200);
BENCHMARK(BM_SqliteCLIListNotesQuery)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(200);

}  // namespace
