// nuvaro-mcp as an MCP client meets it, over the generated store of 1M
// segments: every reading tool at 100k and 1M segments, each call
// interleaved with its own statements (and the connection graph's build
// against its statements); "tools/call"s of nuvaro_search, nuvaro_list_workflow_results,
// the connection tools, nuvaro_search_notes and nuvaro_list_notes (and of
// the memory tools over a store of memory items), from request line to reply
// line, each beside the same statements alone through the sqlite3
// command-line program on the same file (both processes started once and
// kept warm), and "initialize" answered right after the program starts.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <fstream>

#include "bench/child_process.h"
#include "bench/generator/data_folder_generator.h"
#include "bench/generator/store_cache.h"
#include "bench/tool_cases.h"
#include "core/automation/automation_trigger.h"
#include "platform/crypto/base64.h"
#include "store/writer/store.h"

namespace {

using namespace nuvaro;
using namespace nuvaro::bench;
using Clock = std::chrono::steady_clock;

// A word the generated conversations use often.
constexpr const char* kTerm = "スケジュール";
// A client's name, in about 3% of the generated note chunks.
constexpr const char* kNoteTerm = "ミナト商事";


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
    // The first call of a server is the one that builds what it keeps.
    state.counters["first_ms"] = milliseconds_.front();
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

// The largest resident size the process `pid` has had, in MB (VmHWM); 0
// when it cannot be read.
double peakResidentMegabytes(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmHWM:")) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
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

// The generated store a benchmark runs on.
struct StoreSize {
  std::int64_t segments;
  std::int64_t memoryItems = bench::kDefaultMemoryItems;
};

// Times tools/call lines made by `callLine(id)` on a warm server, request
// line to reply line; a reply that holds none of `expected` ends the run
// with `failure`.
void timeToolCalls(benchmark::State& state, StoreSize size, const std::function<std::string(int)>& callLine,
                   std::string_view expected, const char* failure) {
  std::string error;
  auto home = dataHome(size.segments, error, size.memoryItems);
  if (!home) return state.SkipWithError(error.c_str());
  ChildProcess server(NUVARO_MCP_PROGRAM, {}, {"XDG_DATA_HOME=" + home->string()});
  if (!server.write(kInitialize, kReplyLimit) || !server.readLine(kReplyLimit)) {
    return state.SkipWithError("nuvaro-mcp did not answer initialize");
  }
  Timings timings;
  int id = 1;
  for (auto _ : state) {
    const std::string request = callLine(id++);
    const auto start = Clock::now();
    server.write(request, kReplyLimit);
    auto reply = server.readLine(kReplyLimit);
    timings.add(state, Clock::now() - start);
    if (!reply || reply->find("\"isError\":false") == std::string::npos || reply->find(expected) == std::string::npos) {
      return state.SkipWithError(failure);
    }
    state.counters["reply_bytes"] = static_cast<double>(reply->size());
  }
  timings.report(state);
  state.counters["server_peak_mb"] = peakResidentMegabytes(server.pid());
}

// Times `statements` in one `sqlite3 -readonly -batch` kept running, from
// the statement lines to the last line printed; the printed lines are
// counted as `counter`.
void timeSqliteStatements(benchmark::State& state, StoreSize size, const std::string& statements, const char* counter) {
  const auto program = sqliteProgram();
  if (!program) return state.SkipWithError("sqlite3 is not installed (bench/mcp_bench.sh installs it)");
  std::string error;
  auto home = dataHome(size.segments, error, size.memoryItems);
  if (!home) return state.SkipWithError(error.c_str());
  const std::string database = (*home / "Nuvaro" / store::kDatabaseFileName).string();
  ChildProcess sqlite(*program, {"-readonly", "-batch", database}, {});
  // The marker row ends each answer; the shell writes each statement's rows
  // out as soon as the statement is done.
  const std::string query = statements + "SELECT 'nuvaro-end';\n";
  Timings timings;
  for (auto _ : state) {
    const auto start = Clock::now();
    sqlite.write(query, kReplyLimit);
    std::int64_t rows = 0;
    for (auto answer = sqlite.readLine(kReplyLimit);; answer = sqlite.readLine(kReplyLimit)) {
      if (!answer) return state.SkipWithError("sqlite3 did not answer");
      if (*answer == "nuvaro-end") break;
      ++rows;
    }
    timings.add(state, Clock::now() - start);
    state.counters[counter] = static_cast<double>(rows);
  }
  timings.report(state);
}

void BM_MCPSearchCall(benchmark::State& state) {
  const std::string arguments = std::string("{\"terms\":[\"") + kTerm + "\"]}";
  timeToolCalls(
      state, {state.range(0)}, [&](int id) { return toolCall(id, "nuvaro_search", arguments); }, "\"segment_id\"",
      "the search did not answer with a result");
}

void BM_SqliteCLISearchQuery(benchmark::State& state) { timeSqliteStatements(state, {state.range(0)}, searchStatement(), "rows"); }

// Times one run of the sqlite3 program per iteration on the store of
// `state.range(0)` segments, from its start until `answered` (given the
// running program) has read what it needs; `answered` false ends the run
// with `failure`.
void timeSqliteRuns(benchmark::State& state, const std::string& statement,
                    const std::function<bool(ChildProcess&)>& answered, const char* failure) {
  const auto program = sqliteProgram();
  if (!program) return state.SkipWithError("sqlite3 is not installed (bench/mcp_bench.sh installs it)");
  std::string error;
  auto home = dataHome(state.range(0), error);
  if (!home) return state.SkipWithError(error.c_str());
  const std::string database = (*home / "Nuvaro" / store::kDatabaseFileName).string();
  Timings timings;
  for (auto _ : state) {
    const auto start = Clock::now();
    ChildProcess sqlite(*program, {"-readonly", "-batch", database, statement}, {});
    const bool ok = answered(sqlite);
    timings.add(state, Clock::now() - start);
    if (!ok) return state.SkipWithError(failure);
  }
  timings.report(state);
}

// The same query as one run of the command-line program: start, open the
// file, run, print, end; what a one-off query from a shell costs.
void BM_SqliteCLIOneRun(benchmark::State& state) {
  timeSqliteRuns(
      state, searchStatement(),
      [](ChildProcess& sqlite) {
        std::int64_t rows = 0;
        while (sqlite.readLine(kReplyLimit)) ++rows;
        return rows == 51;
      },
      "sqlite3 did not print the page");
}

// ---- The workflow results tool ----

std::string workflowResultsCall(int id) {
  return "{\"jsonrpc\":\"2.0\",\"id\":" + std::to_string(id) +
         ",\"method\":\"tools/call\",\"params\":{\"name\":\"nuvaro_list_workflow_results\",\"arguments\":{}}}\n";
}

// The statements the tool runs for its first page of 50: the finished runs
// (one more than the page), the sessions linked to them, and the settings
// that name the workflows.
std::string workflowResultsStatements() {
  const std::string runs =
      std::string(
          "SELECT r.* FROM automation_runs r WHERE r.is_trial = 0 AND r.step_log IS NOT NULL AND r.started_at IS "
          "NOT NULL AND r.ended_at IS NOT NULL AND r.status IN ('completed', 'failed', 'timeout') AND "
          "r.automation_trigger IN ('ended', 'enriched', 'scheduled', 'manual') AND r.automation_id <> '") +
      std::string(core::NotesOrganizerAutomation::id) + "' ORDER BY r.started_at DESC, r.id DESC LIMIT 51";
  return runs + ";\nSELECT run_id, session_id FROM automation_run_sessions WHERE run_id IN (SELECT id FROM (" +
         runs + ")) ORDER BY rowid;\nSELECT key, value FROM settings;\n";
}

void BM_MCPWorkflowResultsCall(benchmark::State& state) {
  timeToolCalls(state, {state.range(0)}, workflowResultsCall, "\"run_id\"", "the workflow results did not answer with runs");
}

// Step logs are compact JSON on one line; other texts may break lines, so
// the count is of printed lines.
void BM_SqliteCLIWorkflowResultsQuery(benchmark::State& state) {
  timeSqliteStatements(state, {state.range(0)}, workflowResultsStatements(), "lines");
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

// The limit start-up to "initialize" is compared with: starting the sqlite3
// program, opening a store of `state.range(0)` segments (an open reads the
// schema, not the rows) and answering "SELECT 1".
void BM_SqliteCLIOpenSelectOne(benchmark::State& state) {
  timeSqliteRuns(
      state, "SELECT 1",
      [](ChildProcess& sqlite) {
        auto line = sqlite.readLine(kReplyLimit);
        return line && *line == "1";
      },
      "sqlite3 did not answer SELECT 1");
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

// ---- The connection tools ----

void BM_MCPConnectionsCall(benchmark::State& state) {
  timeToolCalls(
      state, {state.range(0)}, [](int id) { return toolCall(id, "nuvaro_get_connections", "{\"name\":\"Globex\"}"); }, "",
      "the connections tool did not answer with a result");
}

void BM_MCPConnectionTimelineCall(benchmark::State& state) {
  const std::string arguments = "{\"id\":\"" + platform::base64urlEncode("company:globex") + "\"}";
  timeToolCalls(
      state, {state.range(0)}, [&](int id) { return toolCall(id, "nuvaro_get_connection_timeline", arguments); }, "",
      "the timeline tool did not answer with a result");
}

// Both connection tools answered by one server, in turn (connections first):
// the graph both answer from is built once, and the peak is that of one graph.
void BM_MCPConnectionToolsOneServer(benchmark::State& state) {
  const std::string timelineArguments = "{\"id\":\"" + platform::base64urlEncode("company:globex") + "\"}";
  timeToolCalls(
      state, {state.range(0)},
      [&](int id) {
        return id % 2 == 1 ? toolCall(id, "nuvaro_get_connections", "{\"name\":\"Globex\"}")
                           : toolCall(id, "nuvaro_get_connection_timeline", timelineArguments);
      },
      "", "a connection tool did not answer with a result");
}

// The statements one graph build runs (the six input reads and the
// has-records query), through a warm sqlite3 shell on the same file: the
// database's own share of a connections call.
void BM_SqliteCLIConnectionReads(benchmark::State& state) {
  const std::string raw = "COALESCE(t.speaker_id, CASE t.speaker_role WHEN 'self' THEN 'self' ELSE 'remote' END)";
  const std::string reads =
      "SELECT id, started_at, COALESCE(title, primary_app_name, '') AS name, counterpart FROM sessions s;\n"
      "SELECT ss.session_id, ss.speaker_key, CASE WHEN ss.is_user_set = 1 THEN ss.user_name ELSE ss.auto_name END "
      "AS name FROM session_speakers ss JOIN sessions s ON s.id = ss.session_id WHERE ss.merged_into IS NULL AND "
      "ss.speaker_key <> 'self';\n"
      "SELECT t.session_id, COALESCE((SELECT mk.merged_into FROM session_speakers mk WHERE mk.session_id = "
      "t.session_id AND mk.speaker_key = " + raw + "), " + raw +
      ") AS k, t.id, MIN(t.started_at) FROM transcript_segments t JOIN sessions s ON s.id = t.session_id WHERE "
      "t.speaker_role IS NOT 'self' AND t.session_id IN (SELECT ss.session_id FROM session_speakers ss WHERE "
      "ss.merged_into IS NULL AND ss.speaker_key <> 'self') GROUP BY t.session_id, k;\n"
      "SELECT e.session_id, e.id, n.kind, n.name, (SELECT es.segment_id FROM event_segments es JOIN "
      "transcript_segments ts ON ts.id = es.segment_id WHERE es.event_id = e.id ORDER BY ts.started_at, ts.seq "
      "LIMIT 1) AS segment_id FROM events e JOIN event_entities n ON n.event_id = e.id JOIN sessions s ON s.id = "
      "e.session_id;\n"
      "SELECT id, title, kind, updated_at FROM notes;\n"
      "SELECT l.note_id, l.session_id, l.attached_at FROM note_links l JOIN sessions s ON s.id = l.session_id;\n"
      "SELECT c.id, COALESCE(c.note_id, a.note_id) AS note_id, c.text FROM note_chunks c LEFT JOIN attachments a ON "
      "a.id = c.attachment_id WHERE COALESCE(c.note_id, a.note_id) IS NOT NULL ORDER BY c.rowid;\n"
      "SELECT EXISTS (SELECT 1 FROM sessions) OR EXISTS (SELECT 1 FROM notes);\n";
  timeSqliteStatements(state, {state.range(0)}, reads, "rows");
}

// ---- The memory read tools over 100k memory items ----

// A store of few sessions and `state.range(0)` memory claims; the company
// has about 120 items of its own at seed 20230401.
constexpr std::int64_t kMemorySegments = 1000;
constexpr const char* kMemoryCompany = "アルファ4工業";

// Calls of `tool` with `arguments` over the memory store.
void memoryToolCalls(benchmark::State& state, std::string_view tool, std::string_view arguments) {
  timeToolCalls(state, {kMemorySegments, state.range(0)}, [&](int id) { return toolCall(id, tool, arguments); }, "",
                "the memory tool did not answer with a result");
}

void BM_MCPLookUpBrainCall(benchmark::State& state) {
  memoryToolCalls(state, "nuvaro_look_up_brain",
                  std::string("{\"task\":\"") + kMemoryCompany + "への見積は税込で出すか確かめて返信する\",\"company\":\"" +
                      kMemoryCompany + "\"}");
}

void BM_MCPListBrainItemsCall(benchmark::State& state) { memoryToolCalls(state, "nuvaro_list_brain_items", "{}"); }

// The statements the two tools run, in one sqlite3 kept running: the known
// names and the company's candidates (the look-up), and the first page (the
// list).
void sqliteStatements(benchmark::State& state, const std::string& statements) {
  timeSqliteStatements(state, {kMemorySegments, state.range(0)}, statements, "rows");
}

void BM_SqliteCLIBrainLookUpQueries(benchmark::State& state) {
  const std::string company = std::string("'") + kMemoryCompany + "'";
  sqliteStatements(state,
                   "SELECT company, project, counterpart_name, counterpart_company FROM brain_items i WHERE status IN "
                   "('active', 'example', 'reference') ORDER BY status, applies_to, company, project, counterpart_name, "
                   "counterpart_company;\n"
                   "SELECT * FROM brain_items WHERE status IN ('active', 'superseded') AND (applies_to = 'global' OR "
                   "(applies_to = 'company' AND company IN (" + company + ")) OR (applies_to = 'project' AND company IN (" +
                       company + ") AND project IN (NULL)) OR (applies_to = 'counterpart' AND (0))) AND "
                       "(is_confidential = 0 OR company IN (" + company + ")) ORDER BY rowid;\n");
}

void BM_SqliteCLIBrainPageQuery(benchmark::State& state) {
  sqliteStatements(state,
                   "SELECT * FROM brain_items WHERE status <> 'forgotten' AND is_confidential = 0 ORDER BY updated_at "
                   "DESC, id DESC LIMIT 51;\n");
}

BENCHMARK(BM_MCPLookUpBrainCall)->Arg(100'000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(100);
BENCHMARK(BM_MCPListBrainItemsCall)->Arg(100'000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(100);
BENCHMARK(BM_SqliteCLIBrainLookUpQueries)->Arg(100'000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(100);
BENCHMARK(BM_SqliteCLIBrainPageQuery)->Arg(100'000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(100);

void BM_MCPSearchNotesCall(benchmark::State& state) {
  const std::string arguments = std::string("{\"terms\":[\"") + kNoteTerm + "\"]}";
  timeToolCalls(
      state, {state.range(0)}, [&](int id) { return toolCall(id, "nuvaro_search_notes", arguments); }, "",
      "the note search did not answer with a result");
}

void BM_SqliteCLISearchNotesQuery(benchmark::State& state) {
  timeSqliteStatements(state, {state.range(0)}, noteSearchStatements(), "rows");
}

void BM_MCPListNotesCall(benchmark::State& state) {
  timeToolCalls(
      state, {state.range(0)}, [](int id) { return toolCall(id, "nuvaro_list_notes", "{}"); }, "",
      "the note list did not answer with a result");
}

void BM_SqliteCLIListNotesQuery(benchmark::State& state) {
  timeSqliteStatements(state, {state.range(0)}, noteListStatements(), "rows");
}

// Reports the medians of the calls' and the statements' times (in ms) of
// interleaved pairs, their ratio and the server's peak resident size.
void reportPairs(benchmark::State& state, std::vector<double> calls, std::vector<double> sql, double serverPeak) {
  if (calls.empty() || sql.empty()) return;
  const auto median = [](std::vector<double>& values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
  };
  const double call = median(calls), limit = median(sql);
  state.counters["call_ms"] = call;
  state.counters["sql_ms"] = limit;
  state.counters["ratio"] = call / limit;
  state.counters["server_peak_mb"] = serverPeak;
}

// Registers `run(state, case)` for every case as "<prefix>/<case name>",
// at 100k and 1M segments, 100 iterations each.
template <class Case, class Run>
bool registerCases(const std::string& prefix, const std::vector<Case>& cases, Run run) {
  for (const Case& one : cases) {
    benchmark::RegisterBenchmark((prefix + "/" + one.name).c_str(),
                                 [&one, run](benchmark::State& state) { run(state, one); })
        ->Arg(100'000)
        ->Arg(1'000'000)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(100);
  }
  return true;
}

// Times `request` on `server`, request line to reply line, and right after
// it `statements` in `shell`, adding both times (ms) to `calls` and `sql`.
// The reply; none, with the benchmark skipped, when the call failed or
// sqlite3 did not answer.
std::optional<std::string> timePair(benchmark::State& state, ChildProcess& server, Shell& shell,
                                    const std::string& request, const std::string& statements,
                                    std::vector<double>& calls, std::vector<double>& sql) {
  const auto start = Clock::now();
  server.write(request, kReplyLimit);
  auto reply = server.readLine(kReplyLimit);
  const auto replied = Clock::now();
  auto rows = shell.run(statements);
  const auto ran = Clock::now();
  if (!reply || reply->find("\"isError\":false") == std::string::npos) {
    state.SkipWithError("the call failed");
    return std::nullopt;
  }
  if (!rows) {
    state.SkipWithError("sqlite3 did not answer");
    return std::nullopt;
  }
  calls.push_back(std::chrono::duration<double, std::milli>(replied - start).count());
  sql.push_back(std::chrono::duration<double, std::milli>(ran - replied).count());
  state.SetIterationTime(std::chrono::duration<double>(ran - start).count());
  state.counters["sql_rows"] = static_cast<double>(*rows);
  return reply;
}

// Each iteration times one call of `tool` with `arguments` on the warm
// `server`, request line to reply line, and right after it `statements` in
// the warm `shell`, so that both see the same moment of a shared machine;
// reports both medians and their ratio. A `ping` after each pair gives the
// floor of any call at that moment: the round trip through the pipes
// (`ping_ms`, its median).
void timeCallAgainstSQL(benchmark::State& state, ChildProcess& server, Shell& shell, std::string_view tool,
                        const std::string& arguments, const std::string& statements) {
  std::vector<double> calls, sql, pings;
  int id = 1;
  for (auto _ : state) {
    auto reply = timePair(state, server, shell, toolCall(id++, tool, arguments), statements, calls, sql);
    if (!reply) return;
    state.counters["reply_bytes"] = static_cast<double>(reply->size());
    const auto start = Clock::now();
    server.write(kPing, kReplyLimit);
    if (!server.readLine(kReplyLimit)) return state.SkipWithError("nuvaro-mcp did not answer ping");
    pings.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  reportPairs(state, calls, sql, peakResidentMegabytes(server.pid()));
  if (!pings.empty()) {
    std::sort(pings.begin(), pings.end());
    state.counters["ping_ms"] = pings[pings.size() / 2];
  }
}

// The data home of the generated store of `state.range(0)` segments, for a
// benchmark against sqlite3; none, with the benchmark skipped, when sqlite3
// is missing or the store cannot be made.
std::optional<std::filesystem::path> homeAgainstSQL(benchmark::State& state) {
  if (!sqliteProgram()) {
    state.SkipWithError("sqlite3 is not installed (bench/mcp_bench.sh installs it)");
    return std::nullopt;
  }
  std::string error;
  auto home = dataHome(state.range(0), error);
  if (!home) state.SkipWithError(error.c_str());
  return home;
}

// A server on the data home `home` that has answered "initialize"; none
// when it did not.
std::unique_ptr<ChildProcess> initializedServer(const std::filesystem::path& home) {
  auto server = std::make_unique<ChildProcess>(NUVARO_MCP_PROGRAM, std::vector<std::string>{},
                                               std::vector<std::string>{"XDG_DATA_HOME=" + home.string()});
  if (!server->write(kInitialize, kReplyLimit) || !server->readLine(kReplyLimit)) return nullptr;
  return server;
}

void BM_ConversationToolAgainstSQL(benchmark::State& state, const ConversationCase& tool) {
  auto home = homeAgainstSQL(state);
  if (!home) return;
  Shell shell((*home / "Nuvaro" / store::kDatabaseFileName).string());
  const Newest at = newest(shell);
  const std::string arguments = tool.arguments(at);
  const std::string statements = tool.statements(shell, at);
  auto server = initializedServer(*home);
  if (!server) return state.SkipWithError("nuvaro-mcp did not answer initialize");
  timeCallAgainstSQL(state, *server, shell, tool.tool, arguments, statements);
}

const bool kConversationBenchmarks =
    registerCases("BM_ConversationToolAgainstSQL", conversationCases(), BM_ConversationToolAgainstSQL);

// The case's first call is made untimed (for the connection tools it
// builds the graph the later calls answer from); its reply names the ids
// some statements carry.
void BM_ToolAgainstSQL(benchmark::State& state, const ToolCase& tool) {
  auto home = homeAgainstSQL(state);
  if (!home) return;
  Shell shell((*home / "Nuvaro" / store::kDatabaseFileName).string());
  const std::string arguments = tool.arguments(shell);
  auto server = initializedServer(*home);
  if (!server) return state.SkipWithError("nuvaro-mcp did not answer initialize");
  server->write(toolCall(0, tool.tool, arguments), kReplyLimit);
  auto first = server->readLine(kReplyLimit);
  if (!first || first->find("\"isError\":false") == std::string::npos) return state.SkipWithError("the call failed");
  timeCallAgainstSQL(state, *server, shell, tool.tool, arguments, tool.statements(shell, *first));
}

// The first connections call of a server, which builds the graph: request
// line to reply line on a server that has answered "initialize", against
// the statements of one graph build, interleaved.
void BM_ConnectionGraphBuildAgainstSQL(benchmark::State& state) {
  auto home = homeAgainstSQL(state);
  if (!home) return;
  Shell shell((*home / "Nuvaro" / store::kDatabaseFileName).string());
  const std::string statements = kGate + graphBuildStatements();
  const std::string request = toolCall(1, "nuvaro_get_connections", std::string("{\"name\":\"") + kConnectionCompany + "\"}");
  std::vector<double> calls, sql;
  double peak = 0;
  for (auto _ : state) {
    auto server = initializedServer(*home);
    if (!server) return state.SkipWithError("nuvaro-mcp did not answer initialize");
    if (!timePair(state, *server, shell, request, statements, calls, sql)) return;
    peak = std::max(peak, peakResidentMegabytes(server->pid()));
  }
  reportPairs(state, calls, sql, peak);
}

const bool kOtherToolBenchmarks = registerCases("BM_ToolAgainstSQL", otherToolCases(), BM_ToolAgainstSQL);

BENCHMARK(BM_ConnectionGraphBuildAgainstSQL)
    ->Arg(100'000)
    ->Arg(1'000'000)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(15);

BENCHMARK(BM_MCPSearchCall)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(200);
BENCHMARK(BM_SqliteCLISearchQuery)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(200);
BENCHMARK(BM_SqliteCLIOneRun)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(100);
BENCHMARK(BM_MCPWorkflowResultsCall)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(200);
BENCHMARK(BM_SqliteCLIWorkflowResultsQuery)
    ->Arg(1'000'000)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(200);
BENCHMARK(BM_MCPStartToInitialize)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(50);
BENCHMARK(BM_SqliteCLIOpenSelectOne)->Arg(10'000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(50);
BENCHMARK(BM_MCPFirstInitialize)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(50);
BENCHMARK(BM_MCPConnectionsCall)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(15);
BENCHMARK(BM_MCPConnectionTimelineCall)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(15);
BENCHMARK(BM_MCPConnectionToolsOneServer)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(30);
BENCHMARK(BM_SqliteCLIConnectionReads)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(15);
BENCHMARK(BM_MCPInitializeRunning)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(200);
BENCHMARK(BM_MCPSearchNotesCall)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(200);
BENCHMARK(BM_SqliteCLISearchNotesQuery)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(200);
BENCHMARK(BM_MCPListNotesCall)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(200);
BENCHMARK(BM_SqliteCLIListNotesQuery)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(200);

}  // namespace
