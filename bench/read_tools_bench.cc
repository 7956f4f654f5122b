// Every reading tool of nuvaro-mcp on the large store (1M segments, 100k
// memory claims, reading by outside tools on), quiet and while a second
// writer records: one server kept running per case, requests in turn with
// 200 ms between calls, each call followed by the same statements in one
// sqlite3 kept running on the same file. While recording, a writer in this
// process commits one new segment to the newest session every 3 s through
// the store's own capture writes, on a copy of the store, and every 500 ms;
// with a speaker of an earlier session renamed every 4th commit; for the
// connection tools also with meetings starting: every 4th commit opens a
// new session whose speaker is then named. With $NUVARO_BENCH_BASELINE_MCP,
// the previous build's server is called beside it, on the same store under
// the same writes. Beside them, the
// memory look-up against the reference MCP memory server
// (@modelcontextprotocol/server-memory, installed by
// bench/read_tools_bench.sh) loaded with the same memory items.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/child_process.h"
#include "bench/tool_cases.h"
#include "platform/crypto/base64.h"
#include "platform/files/files.h"
#include "platform/uuid/uuid.h"
#include "store/graph/graph_cache.h"
#include "store/graph/kept_graph.h"
#include "store/kept/commit_mark.h"
#include "store/reader/store_reader.h"
#include "store/writer/capture_writes.h"
#include "store/writer/session_edits.h"
#include "store/writer/store.h"

namespace {

using namespace nuvaro;
using namespace nuvaro::bench;
using Clock = std::chrono::steady_clock;

constexpr std::int64_t kLargeSegments = 1'000'000;
constexpr std::int64_t kLargeMemoryItems = 100'000;
constexpr std::chrono::milliseconds kPause{200};

// What a second process writes while the calls run.
enum class Writing {
  quiet,      // nothing
  recording,  // one segment committed every 3 s
  lively,     // one segment every 500 ms (two sources in a lively meeting)
  meetings,   // every 3 s, every 4th segment a new session whose speaker is then named
  renames,    // every 3 s, every 4th commit also renaming a speaker of an earlier session
  edits,      // every 3 s, every 4th commit also merging two earlier sessions or splitting one, in turn
};

constexpr std::chrono::milliseconds interval(Writing writing) {
  return writing == Writing::lively ? std::chrono::milliseconds(500) : std::chrono::milliseconds(3000);
}

const char* writingName(Writing writing) {
  switch (writing) {
    case Writing::quiet:
      return "quiet";
    case Writing::recording:
      return "recording";
    case Writing::lively:
      return "lively";
    case Writing::meetings:
      return "meetings";
    case Writing::renames:
      return "renames";
    case Writing::edits:
      return "edits";
  }
  return "";
}

// Calls per case: $NUVARO_BENCH_CALLS, 30 when unset.
int callsPerCase() {
  const char* chosen = std::getenv("NUVARO_BENCH_CALLS");
  const int calls = chosen != nullptr ? std::atoi(chosen) : 0;
  return calls > 0 ? calls : 30;
}

// The server program timed: $NUVARO_BENCH_MCP (another build's, for figures
// before a change), or this build's.
std::string mcpProgram() {
  const char* chosen = std::getenv("NUVARO_BENCH_MCP");
  return chosen != nullptr && *chosen != '\0' ? chosen : NUVARO_MCP_PROGRAM;
}

// The previous build's server, timed beside it in the same run:
// $NUVARO_BENCH_BASELINE_MCP, or none.
std::optional<std::string> baselineProgram() {
  const char* chosen = std::getenv("NUVARO_BENCH_BASELINE_MCP");
  if (chosen == nullptr || *chosen == '\0') return std::nullopt;
  return std::string(chosen);
}

double milliseconds(Clock::duration elapsed) { return std::chrono::duration<double, std::milli>(elapsed).count(); }

// The median and the 90th percentile of `values`.
std::pair<double, double> medianAndP90(std::vector<double> values) {
  if (values.empty()) return {0, 0};
  std::sort(values.begin(), values.end());
  return {values[values.size() / 2], values[values.size() * 9 / 10]};
}

double peakMegabytes(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmHWM:")) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

// The CPU time, in ms, of the threads of process `pid` named `name` (the
// server's upkeep thread, say): their user and system ticks.
double threadMilliseconds(pid_t pid, std::string_view name) {
  const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
  std::error_code failed;
  double ticks = 0;
  for (const auto& task : std::filesystem::directory_iterator(tasks, failed)) {
    std::string comm;
    std::getline(std::ifstream(task.path() / "comm"), comm);
    if (comm != name) continue;
    std::string stat;
    std::getline(std::ifstream(task.path() / "stat"), stat);
    // The fields after the name (which may hold spaces) end at its ')':
    // user and system time are the 12th and 13th after it.
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    for (int index = 1; index <= 13 && fields >> field; ++index) {
      if (index >= 12) ticks += std::stod(field);
    }
  }
  return ticks * 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

const std::string kInitializeLine =
    "{\"jsonrpc\":\"2.0\",\"id\":0,\"method\":\"initialize\",\"params\":{\"protocolVersion\":\"2025-06-18\","
    "\"capabilities\":{},\"clientInfo\":{\"name\":\"nuvaro-bench\",\"version\":\"1\"}}}\n";

std::unique_ptr<ChildProcess> startedServer(const std::string& program, const std::vector<std::string>& arguments,
                                            const std::vector<std::string>& environment) {
  auto server = std::make_unique<ChildProcess>(program, arguments, environment);
  if (!server->write(kInitializeLine, kReplyLimit) || !server->readLine(kReplyLimit)) return nullptr;
  return server;
}

// The data home of the large store, generated and cached on first use.
std::optional<std::filesystem::path> largeHome(std::string& error) {
  return dataHome(kLargeSegments, error, kLargeMemoryItems);
}

// A folder removed with everything in it when the process ends.
struct RemovedAtExit {
  std::filesystem::path folder;
  ~RemovedAtExit() {
    std::error_code ignored;
    if (!folder.empty()) std::filesystem::remove_all(folder, ignored);
  }
};

// A data home holding a copy of the large store for the recording runs,
// made afresh once per process so every run records onto the same store.
// It is this process's own, in the build folder rather than the store cache
// that other runs share, and it goes when the process ends.
std::optional<std::filesystem::path> recordingHome(std::string& error) {
  static std::optional<std::filesystem::path> made;
  static std::string failure;
  static std::once_flag once;
  static RemovedAtExit removed;
  std::call_once(once, [&] {
    auto quiet = largeHome(failure);
    if (!quiet) return;
    const std::filesystem::path home = std::filesystem::path(NUVARO_BENCH_STORE_CACHE).parent_path() /
                                       ("bench-recording-" + std::to_string(::getpid()));
    removed.folder = home;
    const std::filesystem::path folder = home / "Nuvaro";
    std::error_code failed;
    std::filesystem::remove_all(home, failed);
    std::filesystem::create_directories(folder, failed);
    const std::filesystem::path source = *quiet / "Nuvaro" / store::kDatabaseFileName;
    for (const char* suffix : {"", "-wal"}) {
      const std::filesystem::path from = source.string() + suffix;
      if (!std::filesystem::exists(from)) continue;
      std::filesystem::copy_file(from, (folder / store::kDatabaseFileName).string() + suffix, failed);
      if (failed) {
        failure = "cannot copy the store for recording: " + failed.message();
        return;
      }
    }
    made = home;
  });
  if (!made) error = failure;
  return made;
}

// Session edits to make on the large store: neighbours of one day among
// the older sessions to merge, and sessions of the year before, apart from
// them, with a segment to split at.
struct SessionEdits {
  std::vector<std::pair<std::string, std::string>> merged;  // neighbours to merge
  std::vector<std::pair<std::string, std::string>> split;   // session, segment to split at
};

SessionEdits sessionEditsOf(Shell& shell) {
  const auto pairs = [](const std::string& line) {
    return std::pair(line.substr(0, line.find('|')), line.substr(line.find('|') + 1));
  };
  SessionEdits edits;
  for (const std::string& line : shell.lines(
           "SELECT id || '|' || next_id FROM (SELECT id, started_at, LEAD(id) OVER w AS next_id, LEAD(started_at) "
           "OVER w AS next_at FROM sessions WINDOW w AS (ORDER BY started_at, id)) WHERE next_id IS NOT NULL AND "
           "date(started_at / 1000, 'unixepoch') = date(next_at / 1000, 'unixepoch') ORDER BY started_at LIMIT 40 "
           "OFFSET 2000")) {
    edits.merged.push_back(pairs(line));
  }
  for (const std::string& line : shell.lines(
           "SELECT s.id || '|' || (SELECT t.id FROM transcript_segments t WHERE t.session_id = s.id ORDER BY "
           "t.started_at, t.seq LIMIT 1 OFFSET 2) FROM (SELECT id FROM sessions ORDER BY started_at LIMIT 40 "
           "OFFSET 8000) s")) {
    edits.split.push_back(pairs(line));
  }
  return edits;
}

// The `number`th session edit of `edits`: a split, then a merge, in turn.
// True when made; one the store refuses (neighbours no longer of one day)
// or past the list is not.
bool sessionEdit(store::Store& store, const SessionEdits& edits, int number) {
  const auto index = static_cast<std::size_t>(number / 2);
  if (number % 2 == 1 && index < edits.merged.size()) {
    const std::vector<std::string> ids = {edits.merged[index].first, edits.merged[index].second};
    return store::mergeSessions(store, ids, false, platform::Calendar::utc()).has_value();
  }
  if (number % 2 == 0 && index < edits.split.size()) {
    return store::splitSession(store, edits.split[index].first, edits.split[index].second, false).has_value();
  }
  return false;
}

// The writer beside the server while it records: one new segment of the
// newest session at the writing's interval, each in one write transaction
// of the capture writes, from its start until it is stopped. With
// `meetings`, every 4th segment opens a new session a minute later, and its
// speaker is named in a commit of its own right after (as the host does
// once it knows the voice); with `renames`, every 4th segment is followed
// by a commit renaming a speaker of an earlier session (the user correcting
// a name); with `edits`, by a merge of two neighbouring earlier sessions or
// a split of one, in turn, through the store's session edits.
class Recorder {
 public:
  explicit Recorder(const std::filesystem::path& home, Writing writing)
      : meetings_(writing == Writing::meetings),
        renames_(writing == Writing::renames),
        edits_(writing == Writing::edits),
        interval_(interval(writing)) {
    const std::filesystem::path database = home / "Nuvaro" / store::kDatabaseFileName;
    Shell shell(database.string());
    if (renames_) {
      for (const std::string& line : shell.lines("SELECT session_id || '|' || speaker_key FROM session_speakers WHERE "
                                                 "speaker_key <> 'self' AND merged_into IS NULL ORDER BY rowid % 97, "
                                                 "rowid LIMIT 200")) {
        renamed_.emplace_back(line.substr(0, line.find('|')), line.substr(line.find('|') + 1));
      }
    }
    if (edits_) edits_list_ = sessionEditsOf(shell);
    std::istringstream row(shell.value(
        "SELECT id, ended_at, COALESCE(primary_app_bundle_id, ''), COALESCE(primary_app_name, '') FROM sessions "
        "ORDER BY started_at DESC, id DESC LIMIT 1"));
    std::string endedAt, bundle, name;
    std::getline(row, session_, '|');
    std::getline(row, endedAt, '|');
    std::getline(row, bundle, '|');
    std::getline(row, name, '|');
    if (!bundle.empty()) app_ = core::AppIdentity{bundle, name};
    nextStart_ = platform::dateFromMillisecondsSince1970(std::stoll(endedAt.empty() ? "0" : endedAt));
    auto opened = store::Store::open(database);
    if (!opened) {
      failure_ = "cannot open the recording store";
      return;
    }
    store_ = *opened;
    thread_ = std::thread([this] { record(); });
  }
  ~Recorder() {
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  const std::string& failure() const { return failure_; }
  int commits() const { return commits_; }
  int edits() const { return edits_done_; }

 private:
  void record() {
    std::unique_lock lock(mutex_);
    while (!stopped_) {
      store::CaptureWrite write;
      write.segment.id = platform::UUID::random().text();
      write.segment.startedAt = nextStart_ + 1;
      write.segment.endedAt = nextStart_ + 3.5;
      write.segment.source = core::AudioSource::system;
      write.segment.speakerRole = core::SpeakerRole::remote;
      write.segment.text = "来週のスケジュールと見積の件、先方に確認しておきます。";
      write.segment.speakerID = "remote-1";
      const bool starts = meetings_ && commits_ % 4 == 3;
      if (starts) {
        session_ = platform::UUID::random().text();
        write.isNewSession = true;
        write.segment.startedAt = nextStart_ + 60;
        write.segment.endedAt = nextStart_ + 62.5;
      }
      write.sessionID = session_;
      write.primaryApp = app_;
      nextStart_ = write.segment.endedAt;
      if (auto saved = store::saveCaptures(*store_, std::span(&write, 1)); !saved) {
        failure_ = "a recording commit failed";
        return;
      }
      ++commits_;
      if (renames_ && commits_ % 4 == 0 && !renamed_.empty()) {
        const auto& [session, key] = renamed_[static_cast<std::size_t>(commits_ / 4) % renamed_.size()];
        if (auto named = store::setSpeakerUserName(*store_, key, session, "改名 " + std::to_string(commits_)); !named) {
          failure_ = "a speaker's renaming failed";
          return;
        }
      }
      if (edits_ && commits_ % 4 == 0) edit(commits_ / 4);
      if (starts) {
        const std::string name = "参加者 " + std::to_string(commits_);
        if (auto named = store::setSpeakerUserName(*store_, "remote-1", session_, name); !named) {
          failure_ = "a speaker's naming failed";
          return;
        }
      }
      wake_.wait_for(lock, interval_, [this] { return stopped_; });
    }
  }

  void edit(int number) {
    if (sessionEdit(*store_, edits_list_, number)) ++edits_done_;
  }

  bool meetings_ = false;
  bool renames_ = false;
  bool edits_ = false;
  std::atomic<int> edits_done_ = 0;
  SessionEdits edits_list_;
  std::chrono::milliseconds interval_;
  std::vector<std::pair<std::string, std::string>> renamed_;  // session, speaker key
  std::shared_ptr<store::Store> store_;
  std::string session_;
  std::optional<core::AppIdentity> app_;
  platform::Date nextStart_ = 0;
  std::string failure_;
  std::atomic<int> commits_ = 0;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopped_ = false;
  std::thread thread_;
};

// ---- The cases ----

// The most frequent counterpart of the sessions.
std::string frequentCounterpart(Shell& shell) {
  return shell.value(
      "SELECT counterpart FROM sessions WHERE counterpart IS NOT NULL AND counterpart <> '' GROUP BY counterpart "
      "ORDER BY COUNT(*) DESC, counterpart LIMIT 1");
}

// The note search for a word of fewer than three characters: no trigram, so
// the chunks are found by a byte search of their text.
std::string shortNoteSearchStatements(const std::string& term, const std::string& reply) {
  return noteSearchCaseStatements(term, reply, "instr(c.text, '" + term + "') > 0");
}

// The memory item page for a term without ASCII letters: a byte search of
// the three texts.
std::string brainTermPageStatements(Shell& shell, const std::string& term) {
  const std::string found = "instr(%, '" + term + "') > 0";
  auto in = [&](const char* column) {
    std::string condition = found;
    condition.replace(condition.find('%'), 1, column);
    return condition;
  };
  return brainPageStatements(shell, "(" + in("statement") + " OR " + in("reason") + " OR " + in("topic") + ")");
}

// The look-up's statements for a task without a company: the known names,
// then the global items.
std::string globalLookUpStatements(Shell& shell) {
  const std::string candidates = brainCandidateStatement("(NULL)");
  std::string statements =
      kGate + "SELECT company, project, counterpart_name, counterpart_company FROM brain_items i WHERE status IN "
              "('active', 'example', 'reference') ORDER BY status, applies_to, company, project, counterpart_name, "
              "counterpart_company;\n";
  statements += candidates + ";\n";
  const std::string now = nowMilliseconds();
  for (const auto& id : shell.lines("SELECT id FROM (" + candidates + ")")) {
    statements += brainRowStatements(id, now, false);
  }
  return statements;
}

// Every case of this benchmark: the conversation tools' and the other
// reading tools' cases, and the requests of the large store's own goals.
const std::vector<ToolCase>& largeStoreCases() {
  static const std::vector<ToolCase> cases = [] {
    std::vector<ToolCase> all;
    for (const ConversationCase& conversation : conversationCases()) {
      all.push_back({conversation.name, conversation.tool,
                     [&conversation](Shell& shell) { return conversation.arguments(newest(shell)); },
                     [&conversation](Shell& shell, const std::string&) {
                       return conversation.statements(shell, newest(shell));
                     }});
    }
    for (const ToolCase& other : otherToolCases()) all.push_back(other);
    all.push_back({"get_connections_frequent", "nuvaro_get_connections",
                   [](Shell& shell) { return "{\"name\":\"" + frequentCounterpart(shell) + "\"}"; },
                   [](Shell&, const std::string&) { return kGate + "PRAGMA data_version;\n"; }});
    all.push_back({"look_up_brain_task", "nuvaro_look_up_brain",
                   [](Shell&) { return std::string(R"({"task":"見積への返信を書く"})"); },
                   [](Shell& shell, const std::string&) { return globalLookUpStatements(shell); }});
    all.push_back({"list_brain_items_term", "nuvaro_list_brain_items",
                   [](Shell&) { return std::string(R"({"term":"見積"})"); },
                   [](Shell& shell, const std::string&) { return brainTermPageStatements(shell, "見積"); }});
    all.push_back({"search_notes_common", "nuvaro_search_notes",
                   [](Shell&) { return std::string(R"({"terms":["スケジュール"]})"); },
                   [](Shell&, const std::string& reply) { return noteSearchCaseStatements("スケジュール", reply); }});
    all.push_back({"search_notes_two_characters", "nuvaro_search_notes",
                   [](Shell&) { return std::string(R"({"terms":["見積"]})"); },
                   [](Shell&, const std::string& reply) { return shortNoteSearchStatements("見積", reply); }});
    // A two-character word in 36 of the 124,616 chunks: no window holds a
    // page of it.
    all.push_back({"search_notes_rare_two_characters", "nuvaro_search_notes",
                   [](Shell&) { return std::string(R"({"terms":["葵商"]})"); },
                   [](Shell&, const std::string& reply) { return shortNoteSearchStatements("葵商", reply); }});
    return all;
  }();
  return cases;
}

// One call of `tool` to `server`: its time, or none when it failed.
std::optional<double> timedCall(ChildProcess& server, int id, const ToolCase& tool, const std::string& arguments,
                                std::size_t* bytes = nullptr) {
  const auto start = Clock::now();
  server.write(toolCall(id, tool.tool, arguments), kReplyLimit);
  auto reply = server.readLine(kReplyLimit);
  const auto replied = Clock::now();
  if (!reply || reply->find("\"isError\":false") == std::string::npos) return std::nullopt;
  if (bytes != nullptr) *bytes = reply->size();
  return milliseconds(replied - start);
}

// One case: a server on the store (the quiet one, or the copy a writer
// records onto), one untimed first call, then calls in turn with 200 ms
// between them, each followed by its statements in sqlite3; the medians,
// 90th percentiles and slowest of both, their ratio and the server's peak
// size. With a previous build's server (baselineProgram), that one is
// called too, on the same store under the same writes, each round in the
// other order.
void BM_LargeStore(benchmark::State& state, const ToolCase& tool, Writing writing) {
  if (!sqliteProgram()) return state.SkipWithError("sqlite3 is not installed (bench/read_tools_bench.sh installs it)");
  const bool recording = writing != Writing::quiet;
  std::string error;
  auto home = recording ? recordingHome(error) : largeHome(error);
  if (!home) return state.SkipWithError(error.c_str());
  Shell shell((*home / "Nuvaro" / store::kDatabaseFileName).string());
  const std::string arguments = tool.arguments(shell);
  auto server = startedServer(mcpProgram(), {}, {"XDG_DATA_HOME=" + home->string()});
  if (!server) return state.SkipWithError("nuvaro-mcp did not answer initialize");
  server->write(toolCall(0, tool.tool, arguments), kReplyLimit);
  auto first = server->readLine(kReplyLimit);
  if (!first || first->find("\"isError\":false") == std::string::npos) return state.SkipWithError("the call failed");
  std::unique_ptr<ChildProcess> baseline;
  if (const auto program = baselineProgram()) {
    baseline = startedServer(*program, {}, {"XDG_DATA_HOME=" + home->string()});
    if (!baseline || !timedCall(*baseline, 0, tool, arguments)) {
      return state.SkipWithError("the previous build's nuvaro-mcp did not answer");
    }
  }
  const std::string statements = tool.statements(shell, *first);
  if (const char* dump = std::getenv("NUVARO_BENCH_DUMP")) std::ofstream(dump) << statements;
  std::unique_ptr<Recorder> recorder;
  if (recording) {
    recorder = std::make_unique<Recorder>(*home, writing);
    if (!recorder->failure().empty()) return state.SkipWithError(recorder->failure().c_str());
  }
  std::vector<double> calls, before, sql;
  int id = 1;
  for (auto _ : state) {
    std::this_thread::sleep_for(kPause);
    const auto start = Clock::now();
    std::size_t bytes = 0;
    // The previous build first every other round: neither always meets a
    // commit's first look.
    const bool baselineFirst = baseline && id % 2 == 0;
    std::optional<double> theirs;
    if (baselineFirst) theirs = timedCall(*baseline, id, tool, arguments);
    const auto ours = timedCall(*server, id, tool, arguments, &bytes);
    if (baseline && !baselineFirst) theirs = timedCall(*baseline, id, tool, arguments);
    ++id;
    const auto replied = Clock::now();
    const bool answered = shell.runQuietly(statements);
    const auto ran = Clock::now();
    if (!ours || (baseline && !theirs)) return state.SkipWithError("the call failed");
    if (!answered) return state.SkipWithError("sqlite3 did not answer");
    calls.push_back(*ours);
    if (theirs) before.push_back(*theirs);
    sql.push_back(milliseconds(ran - replied));
    state.SetIterationTime(std::chrono::duration<double>(ran - start).count());
    state.counters["reply_bytes"] = static_cast<double>(bytes);
  }
  if (recorder && !recorder->failure().empty()) return state.SkipWithError(recorder->failure().c_str());
  const auto [callMedian, callP90] = medianAndP90(calls);
  const auto [sqlMedian, sqlP90] = medianAndP90(sql);
  state.counters["call_ms"] = callMedian;
  state.counters["call_p90_ms"] = callP90;
  state.counters["call_max_ms"] = calls.empty() ? 0 : *std::ranges::max_element(calls);
  state.counters["sql_ms"] = sqlMedian;
  state.counters["sql_p90_ms"] = sqlP90;
  state.counters["ratio"] = sqlMedian > 0 ? callMedian / sqlMedian : 0;
  state.counters["server_peak_mb"] = peakMegabytes(server->pid());
  if (baseline) {
    const auto [beforeMedian, beforeP90] = medianAndP90(before);
    state.counters["before_ms"] = beforeMedian;
    state.counters["before_p90_ms"] = beforeP90;
    state.counters["before_max_ms"] = before.empty() ? 0 : *std::ranges::max_element(before);
    state.counters["before_peak_mb"] = peakMegabytes(baseline->pid());
  }
  if (recorder) state.counters["commits"] = recorder->commits();
  if (recorder && writing == Writing::edits) state.counters["session_edits"] = recorder->edits();
}

// ---- Every kept state at once ----

// Rounds of the all-tools run: $NUVARO_BENCH_ROUNDS, 30 when unset.
int roundsPerRun() {
  const char* chosen = std::getenv("NUVARO_BENCH_ROUNDS");
  const int rounds = chosen != nullptr ? std::atoi(chosen) : 0;
  return rounds > 0 ? rounds : 30;
}

// One server kept running with every state kept (and the previous build's
// beside it), every reading tool's case called in turn with 200 ms
// between calls while the writing goes on, as a client working with the
// host recording would: each tool's median, 90th percentile and slowest
// call, both builds, printed as a table; the counters hold the slowest
// median and slowest call of all, and both servers' peak sizes.
void BM_LargeStoreAllTools(benchmark::State& state, Writing writing) {
  if (!sqliteProgram()) return state.SkipWithError("sqlite3 is not installed (bench/read_tools_bench.sh installs it)");
  std::string error;
  auto home = writing != Writing::quiet ? recordingHome(error) : largeHome(error);
  if (!home) return state.SkipWithError(error.c_str());
  Shell shell((*home / "Nuvaro" / store::kDatabaseFileName).string());
  std::vector<const ToolCase*> tools;
  std::vector<std::string> arguments;
  for (const ToolCase& tool : largeStoreCases()) {
    tools.push_back(&tool);
    arguments.push_back(tool.arguments(shell));
  }
  struct Server {
    std::unique_ptr<ChildProcess> process;
    std::vector<std::vector<double>> times;
  };
  std::vector<Server> servers;
  servers.push_back({startedServer(mcpProgram(), {}, {"XDG_DATA_HOME=" + home->string()}), {}});
  if (const auto program = baselineProgram()) {
    servers.push_back({startedServer(*program, {}, {"XDG_DATA_HOME=" + home->string()}), {}});
  }
  int id = 1;
  for (Server& server : servers) {
    if (!server.process) return state.SkipWithError("nuvaro-mcp did not answer initialize");
    server.times.resize(tools.size());
    // Every state is built before the timed rounds.
    for (std::size_t index = 0; index < tools.size(); ++index) {
      if (!timedCall(*server.process, id++, *tools[index], arguments[index])) {
        return state.SkipWithError((std::string("the call failed: ") + tools[index]->name).c_str());
      }
    }
  }
  std::unique_ptr<Recorder> recorder;
  if (writing != Writing::quiet) recorder = std::make_unique<Recorder>(*home, writing);
  const int rounds = roundsPerRun();
  for (auto _ : state) {
    const auto start = Clock::now();
    for (int round = 0; round < rounds; ++round) {
      for (std::size_t index = 0; index < tools.size(); ++index) {
        for (std::size_t turn = 0; turn < servers.size(); ++turn) {
          // Each round in the other order: neither always meets a commit first.
          Server& server = servers[(turn + static_cast<std::size_t>(round)) % servers.size()];
          std::this_thread::sleep_for(kPause / static_cast<int>(servers.size()));
          const auto took = timedCall(*server.process, id++, *tools[index], arguments[index]);
          if (!took) return state.SkipWithError((std::string("the call failed: ") + tools[index]->name).c_str());
          server.times[index].push_back(*took);
        }
      }
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
  if (recorder && !recorder->failure().empty()) return state.SkipWithError(recorder->failure().c_str());
  std::ostringstream table;
  table << "\n" << writingName(writing) << (recorder ? " (" + std::to_string(recorder->commits()) + " commits)" : "")
        << "\n";
  table << "tool | median | p90 | slowest" << (servers.size() > 1 ? " | before: median | p90 | slowest" : "") << "\n";
  double worstMedian = 0, slowest = 0;
  for (std::size_t index = 0; index < tools.size(); ++index) {
    table << tools[index]->name;
    for (std::size_t which = 0; which < servers.size(); ++which) {
      const auto& times = servers[which].times[index];
      const auto [median, p90] = medianAndP90(times);
      const double most = times.empty() ? 0 : *std::ranges::max_element(times);
      table << " | " << median << " | " << p90 << " | " << most;
      if (which == 0) {
        worstMedian = std::max(worstMedian, median);
        slowest = std::max(slowest, most);
      }
    }
    table << "\n";
  }
  std::cout << table.str() << std::flush;
  state.counters["worst_median_ms"] = worstMedian;
  state.counters["slowest_ms"] = slowest;
  state.counters["server_peak_mb"] = peakMegabytes(servers[0].process->pid());
  if (servers.size() > 1) state.counters["before_peak_mb"] = peakMegabytes(servers[1].process->pid());
  if (recorder) {
    state.counters["commits"] = recorder->commits();
    // The upkeep thread's CPU time per commit, both builds.
    const double commits = std::max(1, recorder->commits());
    state.counters["upkeep_ms_per_commit"] = threadMilliseconds(servers[0].process->pid(), "nuvaro-upkeep") / commits;
    if (servers.size() > 1) {
      state.counters["before_upkeep_ms_per_commit"] =
          threadMilliseconds(servers[1].process->pid(), "nuvaro-upkeep") / commits;
    }
  }
}

// ---- The memory look-up against the reference memory server ----

// The reference server's program: $NUVARO_REFERENCE_MEMORY_SERVER, or where
// bench/read_tools_bench.sh installs it in the build folder.
std::filesystem::path referenceServer() {
  if (const char* chosen = std::getenv("NUVARO_REFERENCE_MEMORY_SERVER"); chosen != nullptr && *chosen != '\0') {
    return chosen;
  }
  return std::filesystem::path(NUVARO_BENCH_STORE_CACHE).parent_path() /
         "reference-memory/node_modules/@modelcontextprotocol/server-memory/dist/index.js";
}

// The reference server's memory file of the large store's items: one entity
// per memory item that is not forgotten (its id as the name, its kind as the
// type, its texts and names as observations), written once beside the
// store's data home.
std::optional<std::filesystem::path> referenceMemoryFile(Shell& shell, const std::filesystem::path& home,
                                                         std::int64_t& entities) {
  const std::filesystem::path file = home / "reference-memory.jsonl";
  const std::string count = shell.value("SELECT COUNT(*) FROM brain_items WHERE status <> 'forgotten'");
  entities = std::stoll(count.empty() ? "0" : count);
  if (std::filesystem::exists(file)) return file;
  const std::string temporary = file.string() + ".partial";
  {
    std::ofstream out(temporary, std::ios::trunc);
    for (const auto& line : shell.lines(
             "SELECT json_object('type', 'entity', 'name', id, 'entityType', kind, 'observations', json_array(statement, "
             "reason, topic, COALESCE(company, ''), COALESCE(project, ''), COALESCE(counterpart_name, ''), "
             "COALESCE(counterpart_company, ''))) FROM brain_items WHERE status <> 'forgotten' ORDER BY rowid")) {
      out << line << '\n';
    }
    if (!out) return std::nullopt;
  }
  std::error_code failed;
  std::filesystem::rename(temporary, file, failed);
  if (failed) return std::nullopt;
  return file;
}

// One of our memory reads and the reference server's search_nodes for the
// same words, in turn with 200 ms between calls, and the previous build's
// read beside them when one is given; the medians and 90th percentiles, and
// how many times faster ours is than the reference (and than the previous
// build).
struct ReferenceCase {
  std::string tool;       // ours
  std::string arguments;  // ours
  std::string query;      // search_nodes's
};

void BM_LargeStoreAgainstReference(benchmark::State& state,
                                   const std::function<ReferenceCase(Shell&)>& makeCase) {
  if (!sqliteProgram()) return state.SkipWithError("sqlite3 is not installed (bench/read_tools_bench.sh installs it)");
  const std::filesystem::path program = referenceServer();
  if (!std::filesystem::exists(program)) {
    return state.SkipWithError("the reference memory server is not installed (bench/read_tools_bench.sh installs it)");
  }
  std::string error;
  auto home = largeHome(error);
  if (!home) return state.SkipWithError(error.c_str());
  Shell shell((*home / "Nuvaro" / store::kDatabaseFileName).string());
  std::int64_t entities = 0;
  auto memoryFile = referenceMemoryFile(shell, *home, entities);
  if (!memoryFile) return state.SkipWithError("cannot write the reference server's memory file");
  const ReferenceCase reads = makeCase(shell);
  const std::string theirs = "{\"query\":\"" + reads.query + "\"}";
  auto server = startedServer(mcpProgram(), {}, {"XDG_DATA_HOME=" + home->string()});
  std::unique_ptr<ChildProcess> previous;
  if (const auto before = baselineProgram()) {
    previous = startedServer(*before, {}, {"XDG_DATA_HOME=" + home->string()});
    if (!previous) return state.SkipWithError("the previous build did not answer initialize");
  }
  auto reference = startedServer("/usr/bin/env", {"node", program.string()}, {"MEMORY_FILE_PATH=" + memoryFile->string()});
  if (!server || !reference) return state.SkipWithError("a server did not answer initialize");
  reference->write("{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}\n", kReplyLimit);
  for (auto* each : {server.get(), previous.get(), reference.get()}) {
    if (each == nullptr) continue;
    each->write(toolCall(0, each == reference.get() ? "search_nodes" : reads.tool,
                         each == reference.get() ? theirs : reads.arguments),
                kReplyLimit);
    if (!each->readLine(kReplyLimit)) return state.SkipWithError("a first call failed");
  }
  // One timed call of `tool` on `to`: its time, or none when it failed.
  auto timed = [&](ChildProcess& to, int id, const std::string& tool, const std::string& arguments,
                   std::string_view success, std::size_t* bytes) -> std::optional<double> {
    std::this_thread::sleep_for(kPause);
    const auto start = Clock::now();
    to.write(toolCall(id, tool, arguments), kReplyLimit);
    auto reply = to.readLine(kReplyLimit);
    const double took = milliseconds(Clock::now() - start);
    if (!reply || reply->find(success) == std::string::npos) return std::nullopt;
    if (bytes) *bytes = reply->size();
    return took;
  };
  std::vector<double> ourTimes, theirTimes, previousTimes;
  std::size_t theirBytes = 0;
  int id = 1;
  for (auto _ : state) {
    auto ours = timed(*server, id, reads.tool, reads.arguments, "\"isError\":false", nullptr);
    if (!ours) return state.SkipWithError("our call failed");
    ourTimes.push_back(*ours);
    if (previous) {
      auto before = timed(*previous, id, reads.tool, reads.arguments, "\"isError\":false", nullptr);
      if (!before) return state.SkipWithError("the previous build's call failed");
      previousTimes.push_back(*before);
    }
    auto found = timed(*reference, id++, "search_nodes", theirs, "\"entities\"", &theirBytes);
    if (!found) return state.SkipWithError("search_nodes failed");
    theirTimes.push_back(*found);
    state.SetIterationTime(*found / 1000.0);
  }
  const auto [ourMedian, ourP90] = medianAndP90(ourTimes);
  const auto [theirMedian, theirP90] = medianAndP90(theirTimes);
  state.counters["call_ms"] = ourMedian;
  state.counters["call_p90_ms"] = ourP90;
  state.counters["reference_ms"] = theirMedian;
  state.counters["reference_p90_ms"] = theirP90;
  state.counters["times_faster"] = ourMedian > 0 ? theirMedian / ourMedian : 0;
  if (previous) {
    const auto [previousMedian, previousP90] = medianAndP90(previousTimes);
    state.counters["previous_ms"] = previousMedian;
    state.counters["previous_p90_ms"] = previousP90;
    state.counters["previous_times_faster"] = previousMedian > 0 ? theirMedian / previousMedian : 0;
  }
  state.counters["reference_entities"] = static_cast<double>(entities);
  state.counters["reference_reply_bytes"] = static_cast<double>(theirBytes);
  state.counters["server_peak_mb"] = peakMegabytes(server->pid());
}

// Our look-up of the company with most memory items, with that company,
// against search_nodes for the company.
ReferenceCase companyLookUp(Shell& shell) {
  const std::string company = busiestBrainCompany(shell);
  return {"nuvaro_look_up_brain",
          "{\"task\":\"" + company + "への見積は税込で出すか確かめて返信する\",\"company\":\"" + company + "\"}", company};
}

// The item list with a term that one item holds, against search_nodes for it.
ReferenceCase rareTermList(Shell&) {
  return {"nuvaro_list_brain_items", R"({"term":"（5454）"})", "（5454）"};
}

// ---- The first call in a fresh process ----

// Calls per case in fresh processes: $NUVARO_BENCH_FIRST_CALLS, 5 when unset.
int firstCallsPerCase() {
  const char* chosen = std::getenv("NUVARO_BENCH_FIRST_CALLS");
  const int calls = chosen != nullptr ? std::atoi(chosen) : 0;
  return calls > 0 ? calls : 5;
}

// How long a client usually leaves a server it started before its first
// tool call: its tools listed, then a turn of its model.
constexpr std::chrono::milliseconds kClientPause{1500};

// The time of the first call of `tool` in a server started afresh on
// `home` (after initialize, as a client starting it for a session would,
// and `pause` after it), and the server's peak size then; none when it
// failed.
std::optional<std::pair<double, double>> firstCall(const std::string& program, const std::filesystem::path& home,
                                                   const ToolCase& tool, const std::string& arguments,
                                                   std::chrono::milliseconds pause = {}) {
  auto server = startedServer(program, {}, {"XDG_DATA_HOME=" + home.string()});
  if (!server) return std::nullopt;
  std::this_thread::sleep_for(pause);
  const auto start = Clock::now();
  server->write(toolCall(1, tool.tool, arguments), kReplyLimit);
  auto reply = server->readLine(kReplyLimit);
  const double took = milliseconds(Clock::now() - start);
  if (!reply || reply->find("\"isError\":false") == std::string::npos) return std::nullopt;
  return std::pair(took, peakMegabytes(server->pid()));
}

// A data home of its own beside `home`, named with `suffix`, its database
// linked to the same file, where a server finds only the cache files that
// servers run on it left; none when it cannot be made.
std::optional<std::filesystem::path> linkedHome(const std::filesystem::path& home, std::string_view suffix) {
  const std::filesystem::path other = home.string() + std::string(suffix);
  const std::filesystem::path database = other / "Nuvaro" / store::kDatabaseFileName;
  std::error_code failed;
  if (std::filesystem::exists(database, failed)) return other;
  std::filesystem::create_directories(database.parent_path(), failed);
  std::filesystem::create_hard_link(home / "Nuvaro" / store::kDatabaseFileName, database, failed);
  if (failed) return std::nullopt;
  return other;
}

// Each case's first call in fresh processes of this build, and of the
// previous build in turn when one is given; medians, slowest and ratio.
// With `cached`, the calls find the cache files a process of the same build
// left before (the previous build runs on a home of its own: a cache of
// another form would be ignored); without, each call finds none and builds
// what it reads. Each call comes `pause` after initialize.
void BM_LargeStoreFirstCall(benchmark::State& state, const ToolCase& tool, bool cached,
                            std::chrono::milliseconds pause) {
  if (!sqliteProgram()) return state.SkipWithError("sqlite3 is not installed (bench/read_tools_bench.sh installs it)");
  std::string error;
  auto home = largeHome(error);
  if (!home) return state.SkipWithError(error.c_str());
  Shell shell((*home / "Nuvaro" / store::kDatabaseFileName).string());
  const std::string arguments = tool.arguments(shell);
  const auto before = baselineProgram();
  if (!cached) {
    home = linkedHome(*home, "-without-cache");
    if (!home) return state.SkipWithError("cannot link the database into a home without cache files");
  }
  auto previousHome = cached && before ? linkedHome(*home, "-previous") : home;
  if (!previousHome) return state.SkipWithError("cannot link the database into a home of the previous build");
  // A process of each build that ran before and left what it keeps in its
  // cache files, as a client's previous session would (untimed).
  const std::filesystem::path cache = *home / "Nuvaro" / store::kGraphCacheFileName;
  if (!firstCall(mcpProgram(), *home, tool, arguments)) return state.SkipWithError("the first call failed");
  if (cached && before && !firstCall(*before, *previousHome, tool, arguments)) {
    return state.SkipWithError("the previous build's first call failed");
  }
  std::vector<double> ours, previous;
  double peak = 0;
  int cacheFound = 0;
  for (auto _ : state) {
    std::error_code ignored;
    if (!cached) std::filesystem::remove(cache, ignored);
    cacheFound += std::filesystem::is_regular_file(cache, ignored) ? 1 : 0;
    auto call = firstCall(mcpProgram(), *home, tool, arguments, pause);
    if (!call) return state.SkipWithError("the first call failed");
    ours.push_back(call->first);
    peak = std::max(peak, call->second);
    state.SetIterationTime(call->first / 1000.0);
    if (before) {
      if (!cached) std::filesystem::remove(cache, ignored);
      auto earlier = firstCall(*before, *previousHome, tool, arguments, pause);
      if (!earlier) return state.SkipWithError("the previous build's first call failed");
      previous.push_back(earlier->first);
    }
  }
  const auto [median, p90] = medianAndP90(ours);
  state.counters["first_call_ms"] = median;
  // How many of our first calls found a graph cache beside the database.
  state.counters["graph_cache_found"] = cacheFound;
  state.counters["first_call_max_ms"] = ours.empty() ? 0 : *std::ranges::max_element(ours);
  state.counters["server_peak_mb"] = peak;
  if (before) {
    const auto [previousMedian, previousP90] = medianAndP90(previous);
    state.counters["previous_first_call_ms"] = previousMedian;
    state.counters["previous_first_call_max_ms"] = previous.empty() ? 0 : *std::ranges::max_element(previous);
    state.counters["times_faster"] = median > 0 ? previousMedian / median : 0;
  }
}

// One server (and one of the previous build) called with every case in
// turn, twice, so that it keeps every state the tools build: its peak size.
void BM_LargeStoreEveryStateKept(benchmark::State& state) {
  if (!sqliteProgram()) return state.SkipWithError("sqlite3 is not installed (bench/read_tools_bench.sh installs it)");
  std::string error;
  auto home = largeHome(error);
  if (!home) return state.SkipWithError(error.c_str());
  Shell shell((*home / "Nuvaro" / store::kDatabaseFileName).string());
  std::vector<std::string> arguments;
  for (const ToolCase& tool : largeStoreCases()) arguments.push_back(tool.arguments(shell));
  auto peakOf = [&](const std::string& program) -> std::optional<double> {
    auto server = startedServer(program, {}, {"XDG_DATA_HOME=" + home->string()});
    if (!server) return std::nullopt;
    int id = 1;
    for (int round = 0; round < 2; ++round) {
      for (std::size_t index = 0; index < arguments.size(); ++index) {
        server->write(toolCall(id++, largeStoreCases()[index].tool, arguments[index]), kReplyLimit);
        auto reply = server->readLine(kReplyLimit);
        if (!reply || reply->find("\"isError\":false") == std::string::npos) return std::nullopt;
      }
    }
    return peakMegabytes(server->pid());
  };
  for (auto _ : state) {
    const auto start = Clock::now();
    auto peak = peakOf(mcpProgram());
    if (!peak) return state.SkipWithError("a call failed");
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    state.counters["server_peak_mb"] = *peak;
    if (const auto before = baselineProgram()) {
      auto previousPeak = peakOf(*before);
      if (!previousPeak) return state.SkipWithError("a call of the previous build failed");
      state.counters["previous_server_peak_mb"] = *previousPeak;
    }
  }
}

// In this process, on a copy of the large store written to every 500 ms:
// the graph kept as the server keeps it, its cache written by an upkeep
// thread after each commit it brings the graph up to date for, and a graph
// call every 20 ms after the commits on the calling thread. The write reads
// the graph outside the graph's lock: the counters hold how long the writes
// took (what a call waited at most while the write held the lock) and how
// long the graph calls took that began while a write ran, beside the others.
// The database's commit mark as `reader` finds it now; none when unread.
std::optional<std::uint64_t> markOf(const store::StoreReader& reader) {
  const auto now = store::commitState(reader);
  return now ? std::optional(now->mark) : std::nullopt;
}

// The kept graph in this process on a copy of the large store: built once,
// then after each of a number of merges and splits of earlier sessions
// (made through the store's session edits), the next graph call timed.
// Counters: `build_ms` (the first graph, a full build), `edits`,
// `after_edit_median_ms` and `after_edit_slowest_ms`, and `builds_after`
// (full builds the edits caused; 0 when every one was followed).
void BM_LargeStoreGraphAfterSessionEdits(benchmark::State& state) {
  std::string error;
  auto home = recordingHome(error);
  if (!home) return state.SkipWithError(error.c_str());
  const std::filesystem::path database = *home / "Nuvaro" / store::kDatabaseFileName;
  auto reader = store::StoreReader::open(database);
  auto opened = store::Store::open(database);
  const auto file = store::databaseFileKey(database);
  if (!reader || !opened || !file) return state.SkipWithError("cannot open the store's copy");
  Shell shell(database.string());
  const SessionEdits edits = sessionEditsOf(shell);
  store::KeptGraph kept;
  const auto began = Clock::now();
  if (!kept.graph({*reader, *file, markOf(*reader)})) return state.SkipWithError("the first graph failed");
  const double build = milliseconds(Clock::now() - began);
  std::vector<double> after;
  const std::size_t builds = kept.graphBuilds();
  for (auto _ : state) {
    for (int number = 0; number < 12; ++number) {
      if (!sessionEdit(**opened, edits, number)) continue;
      // As the server's upkeep brings it up to date, at the commit's place.
      const auto start = Clock::now();
      if (!kept.bringUpToDate({*reader, *file, markOf(*reader), &database}) ||
          !kept.graph({*reader, *file, markOf(*reader)})) {
        return state.SkipWithError("a graph failed");
      }
      after.push_back(milliseconds(Clock::now() - start));
    }
    state.SetIterationTime(0.001);
  }
  state.counters["build_ms"] = build;
  state.counters["edits"] = static_cast<double>(after.size());
  state.counters["after_edit_median_ms"] = medianAndP90(after).first;
  state.counters["after_edit_slowest_ms"] = after.empty() ? 0 : *std::ranges::max_element(after);
  state.counters["builds_after"] = static_cast<double>(kept.graphBuilds() - builds);
}

void BM_LargeStoreGraphCallsBesideCacheWrites(benchmark::State& state) {
  std::string error;
  auto home = recordingHome(error);
  if (!home) return state.SkipWithError(error.c_str());
  const std::filesystem::path database = *home / "Nuvaro" / store::kDatabaseFileName;
  auto caller = store::StoreReader::open(database);
  auto upkeep = store::StoreReader::open(database);
  const auto file = store::databaseFileKey(database);
  if (!caller || !upkeep || !file) return state.SkipWithError("cannot open the recording store");
  store::KeptGraph kept;
  kept.useCacheFile(*home / "Nuvaro" / store::kGraphCacheFileName);
  if (!kept.graph({*caller, *file, markOf(*caller)})) return state.SkipWithError("the first graph failed");
  std::vector<double> writes, during, besides;
  for (auto _ : state) {
    const auto start = Clock::now();
    Recorder recorder(*home, Writing::lively);
    std::atomic<bool> done{false}, writing{false};
    std::thread upkeeper([&] {
      while (!done.load()) {
        if (!kept.bringUpToDate({*upkeep, *file, markOf(*upkeep), &database})) continue;
        writing.store(true);
        const auto began = Clock::now();
        const auto written = kept.writeCacheIfDue(*file, [&] { return markOf(*upkeep); }, std::nullopt);
        writing.store(false);
        if (written && *written) {
          writes.push_back(milliseconds(Clock::now() - began));
        } else {
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
      }
    });
    while (Clock::now() - start < std::chrono::seconds(30)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      const bool duringWrite = writing.load();
      const auto began = Clock::now();
      if (!kept.graph({*caller, *file, markOf(*caller)})) break;
      (duringWrite ? during : besides).push_back(milliseconds(Clock::now() - began));
    }
    done.store(true);
    upkeeper.join();
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
  const auto slowest = [](const std::vector<double>& values) {
    return values.empty() ? 0.0 : *std::max_element(values.begin(), values.end());
  };
  state.counters["writes"] = static_cast<double>(writes.size());
  state.counters["write_median_ms"] = medianAndP90(writes).first;
  state.counters["write_slowest_ms"] = slowest(writes);
  state.counters["calls_during_write"] = static_cast<double>(during.size());
  state.counters["during_median_ms"] = medianAndP90(during).first;
  state.counters["during_p90_ms"] = medianAndP90(during).second;
  state.counters["during_slowest_ms"] = slowest(during);
  state.counters["other_median_ms"] = medianAndP90(besides).first;
  state.counters["other_slowest_ms"] = slowest(besides);
}

// ---- The graph cache: its write and read, a short session, forged files ----

// The large store's home, and the first graph call's case on it with its
// arguments.
struct ConnectionsCall {
  std::filesystem::path home;
  const ToolCase& tool;
  std::string arguments;
};
std::optional<ConnectionsCall> connectionsCall(std::string& error) {
  auto home = largeHome(error);
  if (!home) return std::nullopt;
  Shell shell((*home / "Nuvaro" / store::kDatabaseFileName).string());
  const ToolCase* tool = &largeStoreCases().front();
  for (const ToolCase& each : largeStoreCases()) {
    if (std::string_view(each.name) == "get_connections") tool = &each;
  }
  return ConnectionsCall{*home, *tool, tool->arguments(shell)};
}

// In this process, on a home of its own linked to the large store: the
// graph's cache written (through GraphCacheWrite, synced and put in place)
// and read back (readGraphCache), in turn. Counters: `write_ms` and
// `read_ms` (medians), `cache_mb`.
void BM_LargeStoreGraphCacheWriteAndRead(benchmark::State& state) {
  std::string error;
  auto large = largeHome(error);
  if (!large) return state.SkipWithError(error.c_str());
  auto home = linkedHome(*large, "-graph-cache");
  if (!home) return state.SkipWithError("cannot link the database into a home of its own");
  const std::filesystem::path database = *home / "Nuvaro" / store::kDatabaseFileName;
  const std::filesystem::path cache = *home / "Nuvaro" / store::kGraphCacheFileName;
  auto reader = store::StoreReader::open(database);
  const auto file = store::databaseFileKey(database);
  if (!reader || !file) return state.SkipWithError("cannot open the store");
  store::KeptGraph kept;
  kept.useCacheFile(cache);
  if (!kept.graph({*reader, *file, markOf(*reader)}) ||
      !kept.writeCacheIfDue(*file, [&] { return markOf(*reader); }, std::nullopt)) {
    return state.SkipWithError("the first graph or its cache failed");
  }
  auto based = store::readGraphCache(cache, *file);
  if (!based) return state.SkipWithError("the cache written is not read back");
  std::vector<double> writes, reads;
  for (auto _ : state) {
    const auto began = Clock::now();
    auto write = store::GraphCacheWrite::begin(cache);
    if (!write || !write->write(*file, based->graph, based->basis) || !write->putInPlace()) {
      return state.SkipWithError("a write failed");
    }
    const auto written = Clock::now();
    writes.push_back(milliseconds(written - began));
    if (!store::readGraphCache(cache, *file)) return state.SkipWithError("a read failed");
    reads.push_back(milliseconds(Clock::now() - written));
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - began).count());
  }
  std::error_code ignored;
  state.counters["write_ms"] = medianAndP90(writes).first;
  state.counters["read_ms"] = medianAndP90(reads).first;
  state.counters["cache_mb"] = static_cast<double>(std::filesystem::file_size(cache, ignored)) / (1024.0 * 1024.0);
}

// A session that makes one graph call at once after initialize and closes
// its input as soon as the reply came, on a home without a cache, then the
// first graph call of the next process on the same home; each build's own
// home, in turn with the previous build's when one is given. Counters:
// `end_ms` (from the input's close to the exit), `next_first_call_ms`
// (medians), `cache_left` (sessions that left a cache), and the same for
// the previous build.
void BM_LargeStoreShortSession(benchmark::State& state) {
  std::string error;
  const auto call = connectionsCall(error);
  if (!call) return state.SkipWithError(error.c_str());
  const ToolCase& tool = call->tool;
  const std::string& arguments = call->arguments;
  struct Build {
    std::string program;
    std::optional<std::filesystem::path> home;
    std::vector<double> ends, nextCalls;
    int cacheLeft = 0;
  };
  std::vector<Build> builds{{mcpProgram(), linkedHome(call->home, "-short-session"), {}, {}, 0}};
  if (const auto before = baselineProgram()) {
    builds.push_back({*before, linkedHome(call->home, "-short-session-previous"), {}, {}, 0});
  }
  for (const Build& build : builds) {
    if (!build.home) return state.SkipWithError("cannot link the database into a home of its own");
  }
  for (auto _ : state) {
    for (Build& build : builds) {
      const std::filesystem::path cache = *build.home / "Nuvaro" / store::kGraphCacheFileName;
      std::error_code ignored;
      std::filesystem::remove(cache, ignored);
      {
        auto server = startedServer(build.program, {}, {"XDG_DATA_HOME=" + build.home->string()});
        if (!server) return state.SkipWithError("a server did not start");
        server->write(toolCall(1, tool.tool, arguments), kReplyLimit);
        auto reply = server->readLine(kReplyLimit);
        if (!reply || reply->find("\"isError\":false") == std::string::npos) return state.SkipWithError("a call failed");
        const auto closed = Clock::now();
        server->closeInput();
        if (server->exitStatus(kReplyLimit) != 0) return state.SkipWithError("a server did not end well");
        build.ends.push_back(milliseconds(Clock::now() - closed));
      }
      build.cacheLeft += std::filesystem::is_regular_file(cache, ignored) ? 1 : 0;
      auto next = firstCall(build.program, *build.home, tool, arguments);
      if (!next) return state.SkipWithError("the next first call failed");
      build.nextCalls.push_back(next->first);
    }
    state.SetIterationTime(builds[0].ends.back() / 1000.0);
  }
  for (std::size_t index = 0; index < builds.size(); ++index) {
    const std::string prefix = index == 0 ? "" : "previous_";
    state.counters[prefix + "end_ms"] = medianAndP90(builds[index].ends).first;
    state.counters[prefix + "next_first_call_ms"] = medianAndP90(builds[index].nextCalls).first;
    state.counters[prefix + "cache_left"] = builds[index].cacheLeft;
  }
}

// A cache file that is not what a build wrote, made beside the large store.
enum class ForgedCache {
  sparse,        // 2 GiB, no bytes but a fitting header
  nodeCount,     // a real cache whose node count is as large as its payload allows, the hash made again
  sessionCount,  // a real cache whose ledger counts 2^31 - 1 sessions, written as a build writes
};

// Each form and the name of its case.
constexpr std::pair<ForgedCache, const char*> kForgedCaches[] = {
    {ForgedCache::sparse, "sparse"},
    {ForgedCache::nodeCount, "node_count"},
    {ForgedCache::sessionCount, "session_count"},
};

// Writes the `forged` form of the real cache `based` (of the database file
// `file`) to `cache`. False when it cannot be written.
bool writeForgedCache(ForgedCache forged, const std::filesystem::path& cache, store::DatabaseFileKey file,
                      store::BasedGraph based) {
  constexpr std::size_t kHeader = 48;
  std::error_code ignored;
  std::filesystem::remove(cache, ignored);
  if (forged == ForgedCache::sessionCount) {
    based.basis.ledger.sessionCount = INT32_MAX;
    auto write = store::GraphCacheWrite::begin(cache);
    return write && write->write(file, based.graph, based.basis) && write->putInPlace();
  }
  std::string bytes;
  if (forged == ForgedCache::nodeCount) {
    auto write = store::GraphCacheWrite::begin(cache);
    if (!write || !write->write(file, based.graph, based.basis) || !write->putInPlace()) return false;
    auto read = platform::readFileNoFollow(cache, std::size_t{1} << 31);
    if (!read) return false;
    bytes = std::move(*read);
    // The node count follows the payload's first byte; a node takes 15 bytes at least.
    const std::uint64_t nodes = (bytes.size() - kHeader - 9) / 15;
    std::memcpy(bytes.data() + kHeader + 1, &nodes, 8);
    const std::uint64_t hash = store::graphCachePayloadHash(std::string_view(bytes).substr(kHeader));
    std::memcpy(bytes.data() + 40, &hash, 8);
    return platform::writeFileAtomically(cache, bytes).has_value();
  }
  // The header as a build writes it, before 2 GiB of holes.
  bytes = std::string(kHeader, '\0');
  const std::uint32_t version = store::kGraphCacheVersion;
  const std::uint64_t size = (std::uint64_t{2} << 30) - kHeader;
  std::memcpy(bytes.data(), "NVGRAPH\n", 8);
  std::memcpy(bytes.data() + 8, &version, 4);
  std::memcpy(bytes.data() + 16, &file.device, 8);
  std::memcpy(bytes.data() + 24, &file.inode, 8);
  std::memcpy(bytes.data() + 32, &size, 8);
  if (!platform::writeFileAtomically(cache, bytes)) return false;
  std::filesystem::resize_file(cache, size + kHeader, ignored);
  return !ignored;
}

// The first graph call of a fresh process finding the `forged` cache
// beside the large store, on a home of its own, in turn with the previous
// build's; before each, the same call with no cache (a build). Counters:
// `first_call_ms`, `server_peak_mb`, `build_peak_mb` (no cache),
// `peak_over_build`, each also for the previous build.
void BM_LargeStoreForgedCache(benchmark::State& state, ForgedCache forged) {
  std::string error;
  const auto call = connectionsCall(error);
  if (!call) return state.SkipWithError(error.c_str());
  const ToolCase& tool = call->tool;
  const std::string& arguments = call->arguments;
  auto home = linkedHome(call->home, "-forged-cache");
  if (!home) return state.SkipWithError("cannot link the database into a home of its own");
  const std::filesystem::path database = *home / "Nuvaro" / store::kDatabaseFileName;
  const std::filesystem::path cache = *home / "Nuvaro" / store::kGraphCacheFileName;
  const auto file = store::databaseFileKey(database);
  std::error_code ignored;
  std::filesystem::remove(cache, ignored);
  if (!file || !firstCall(mcpProgram(), *home, tool, arguments)) return state.SkipWithError("the first call failed");
  auto based = store::readGraphCache(cache, *file);
  if (!based) return state.SkipWithError("no cache was left to forge");
  std::vector<std::string> programs{mcpProgram()};
  if (const auto before = baselineProgram()) programs.push_back(*before);
  std::vector<std::vector<double>> calls(programs.size()), peaks(programs.size()), buildPeaks(programs.size());
  for (auto _ : state) {
    for (std::size_t index = 0; index < programs.size(); ++index) {
      std::filesystem::remove(cache, ignored);
      auto built = firstCall(programs[index], *home, tool, arguments);
      if (!writeForgedCache(forged, cache, *file, *based)) return state.SkipWithError("cannot write the forged cache");
      auto call = firstCall(programs[index], *home, tool, arguments);
      if (!built || !call) return state.SkipWithError("a first call failed");
      buildPeaks[index].push_back(built->second);
      calls[index].push_back(call->first);
      peaks[index].push_back(call->second);
    }
    state.SetIterationTime(calls[0].back() / 1000.0);
  }
  std::filesystem::remove(cache, ignored);
  for (std::size_t index = 0; index < programs.size(); ++index) {
    const std::string prefix = index == 0 ? "" : "previous_";
    const double peak = medianAndP90(peaks[index]).first;
    const double buildPeak = medianAndP90(buildPeaks[index]).first;
    state.counters[prefix + "first_call_ms"] = medianAndP90(calls[index]).first;
    state.counters[prefix + "server_peak_mb"] = peak;
    state.counters[prefix + "build_peak_mb"] = buildPeak;
    state.counters[prefix + "peak_over_build"] = buildPeak > 0 ? peak / buildPeak : 0;
  }
}

const bool kRegistered = [] {
  const int calls = callsPerCase();
  for (const ToolCase& tool : largeStoreCases()) {
    for (const Writing writing : {Writing::quiet, Writing::recording, Writing::lively, Writing::meetings,
                                  Writing::renames, Writing::edits}) {
      // Meetings starting matter to the connection tools alone.
      if ((writing == Writing::meetings || writing == Writing::edits) &&
          !std::string_view(tool.name).starts_with("get_connection")) {
        continue;
      }
      benchmark::RegisterBenchmark((std::string("BM_LargeStore/") + tool.name + "/" + writingName(writing)).c_str(),
                                   [&tool, writing](benchmark::State& state) { BM_LargeStore(state, tool, writing); })
          ->Unit(benchmark::kMillisecond)
          ->UseManualTime()
          ->Iterations(calls);
    }
  }
  for (const Writing writing : {Writing::quiet, Writing::recording, Writing::lively, Writing::renames}) {
    benchmark::RegisterBenchmark((std::string("BM_LargeStoreAllTools/") + writingName(writing)).c_str(),
                                 [writing](benchmark::State& state) { BM_LargeStoreAllTools(state, writing); })
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(1);
  }
  benchmark::RegisterBenchmark("BM_LargeStoreLookUpAgainstReference",
                               [](benchmark::State& state) { BM_LargeStoreAgainstReference(state, companyLookUp); })
      ->Unit(benchmark::kMillisecond)
      ->UseManualTime()
      ->Iterations(calls);
  benchmark::RegisterBenchmark("BM_LargeStoreRareTermAgainstReference",
                               [](benchmark::State& state) { BM_LargeStoreAgainstReference(state, rareTermList); })
      ->Unit(benchmark::kMillisecond)
      ->UseManualTime()
      ->Iterations(calls);
  for (const ToolCase& tool : largeStoreCases()) {
    // Only the connection tools keep a cache file.
    const bool ofGraph = std::string_view(tool.tool).find("connection") != std::string_view::npos;
    // The connection tools also with the pause a client leaves, in which
    // the server makes the graph.
    for (const bool cached : {true, false}) {
      for (const std::chrono::milliseconds pause : {std::chrono::milliseconds(0), kClientPause}) {
        if (!ofGraph && (!cached || pause > std::chrono::milliseconds(0))) continue;
        const std::string name = std::string("BM_LargeStoreFirstCall/") + tool.name +
                                 (cached ? "/" : "/without_cache/") + (pause > pause.zero() ? "after_pause/" : "");
        benchmark::RegisterBenchmark(name.c_str(), [&tool, cached, pause](benchmark::State& state) {
          BM_LargeStoreFirstCall(state, tool, cached, pause);
        })
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime()
            ->Iterations(firstCallsPerCase());
      }
    }
  }
  benchmark::RegisterBenchmark("BM_LargeStoreGraphAfterSessionEdits", BM_LargeStoreGraphAfterSessionEdits)
      ->Unit(benchmark::kMillisecond)
      ->UseManualTime()
      ->Iterations(1);
  benchmark::RegisterBenchmark("BM_LargeStoreGraphCallsBesideCacheWrites", BM_LargeStoreGraphCallsBesideCacheWrites)
      ->Unit(benchmark::kMillisecond)
      ->UseManualTime()
      ->Iterations(1);
  benchmark::RegisterBenchmark("BM_LargeStoreGraphCacheWriteAndRead", BM_LargeStoreGraphCacheWriteAndRead)
      ->Unit(benchmark::kMillisecond)
      ->UseManualTime()
      ->Iterations(firstCallsPerCase());
  benchmark::RegisterBenchmark("BM_LargeStoreShortSession", BM_LargeStoreShortSession)
      ->Unit(benchmark::kMillisecond)
      ->UseManualTime()
      ->Iterations(firstCallsPerCase());
  for (const auto& [forged, name] : kForgedCaches) {
    benchmark::RegisterBenchmark((std::string("BM_LargeStoreForgedCache/") + name).c_str(),
                                 [forged](benchmark::State& state) { BM_LargeStoreForgedCache(state, forged); })
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(firstCallsPerCase());
  }
  benchmark::RegisterBenchmark("BM_LargeStoreEveryStateKept", BM_LargeStoreEveryStateKept)
      ->Unit(benchmark::kMillisecond)
      ->UseManualTime()
      ->Iterations(1);
  return true;
}();

}  // namespace
