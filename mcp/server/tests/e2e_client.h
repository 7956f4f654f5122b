// The built nuvaro-mcp driven as an MCP client drives it: a child process
// fed request lines through a pipe, its reply lines read back with a time
// limit (so a server that hangs fails the test instead of blocking it), on
// a data home holding a copy of a data folder made by the generator.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/child_process.h"
#include "bench/generator/store_cache.h"
#include "platform/testing/temporary_folder.h"

namespace nuvaro::mcp::e2e {

using json = nlohmann::json;

// Long enough for a sanitizer build and the memory requester's 5-second
// wait; a reply later than this is a hang.
inline constexpr std::chrono::seconds kReplyTimeout{30};

// The size the generated fixtures are made with: a few dozen sessions.
inline constexpr std::int64_t kFixtureSegments = 600;

// ---- Data homes ----

// What the data folder of a home holds.
enum class Fixture {
  empty,          // no data folder at all
  standard,       // a generated store, reading and memory changes allowed
  accessOff,      // a generated store, reading by outside tools not allowed
  brainWriteOff,  // a generated store, reading allowed, memory changes not
};

// A temporary XDG_DATA_HOME; its "Nuvaro" folder is a private copy of a
// generated data folder, so what the server writes beside the database
// (the access log, memory requests) belongs to this test alone.
class DataHome {
 public:
  explicit DataHome(Fixture fixture = Fixture::standard) {
    if (fixture == Fixture::empty) return;
    bench::GeneratorOptions options;
    options.segmentCount = kFixtureSegments;
    options.externalToolAccess = fixture != Fixture::accessOff;
    options.externalToolBrainWrite = fixture == Fixture::standard;
    // Generated once per build folder; every test copies it.
    auto source = bench::cachedDataFolder(NUVARO_E2E_DATA_CACHE, options);
    if (!source) {
      ADD_FAILURE() << "generator failed: " << source.error().detail;
      return;
    }
    std::filesystem::create_directories(dataFolder());
    for (const auto& item : std::filesystem::directory_iterator(*source)) {
      // The shared-memory index is rebuilt by whoever opens the copy next.
      if (!item.is_regular_file() || item.path().filename().string().ends_with("-shm")) continue;
      std::filesystem::copy_file(item.path(), dataFolder() / item.path().filename());
    }
  }

  const std::filesystem::path& path() const { return home_.path(); }
  std::filesystem::path dataFolder() const { return home_.path() / "Nuvaro"; }
  std::filesystem::path database() const { return dataFolder() / "nuvaro.sqlite"; }

  // Runs `sql` on the copied database (to stage a schema of another
  // version or extra rows); fails the test when it does not run.
  void execute(const std::string& sql) const { executeOn(database(), sql); }

  // Runs `sql` on the database file at `path`.
  static void executeOn(const std::filesystem::path& path, const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    char* message = nullptr;
    const int status = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
    EXPECT_EQ(status, SQLITE_OK) << (message ? message : "");
    sqlite3_free(message);
    sqlite3_close(db);
  }

 private:
  platform::testing::TemporaryFolder home_;
};

// Each row of `sql` run on the home's database (read only), its columns
// joined by "|", NULL as "NULL".
inline std::vector<std::string> rowsOf(const DataHome& home, const std::string& sql) {
  std::vector<std::string> rows;
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open_v2(home.database().c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* statement = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  while (statement && sqlite3_step(statement) == SQLITE_ROW) {
    std::string row;
    for (int i = 0; i < sqlite3_column_count(statement); ++i) {
      const auto* text = sqlite3_column_text(statement, i);
      row += (i ? "|" : "") + std::string(text ? reinterpret_cast<const char*>(text) : "NULL");
    }
    rows.push_back(row);
  }
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return rows;
}

// ---- The client ----

// One running nuvaro-mcp with the data home `home`, the time zone
// Asia/Tokyo and the extra command-line `arguments`.
class Client {
 public:
  explicit Client(const std::filesystem::path& home, std::vector<std::string> arguments = {})
      : process_(NUVARO_MCP_PROGRAM, arguments, {"XDG_DATA_HOME=" + home.string(), "TZ=Asia/Tokyo"}) {
    if (!process_.started()) ADD_FAILURE() << "nuvaro-mcp did not start";
  }

  // The same, with the server's standard error written to the file `errors`
  // (through a shell that only redirects it and then becomes the server).
  Client(const std::filesystem::path& home, std::vector<std::string> arguments, const std::filesystem::path& errors)
      : process_("/bin/sh", withArguments({"-c", "exec \"$0\" \"$@\" 2>\"$ERRORS\"", NUVARO_MCP_PROGRAM}, arguments),
                 {"XDG_DATA_HOME=" + home.string(), "TZ=Asia/Tokyo", "ERRORS=" + errors.string()}) {
    if (!process_.started()) ADD_FAILURE() << "nuvaro-mcp did not start";
  }

  // Writes `bytes` as they are (no line feed added). False when the
  // server stops reading for longer than the reply time limit.
  bool write(std::string_view bytes) { return process_.write(bytes, kReplyTimeout); }

  // Writes one request line ended by a line feed.
  void send(std::string_view line) {
    std::string text(line);
    text += '\n';
    EXPECT_TRUE(write(text)) << "the server stopped reading";
  }

  // The next reply line without its line feed; none when the output ended
  // or no line came within `timeout`.
  std::optional<std::string> readLine(std::chrono::milliseconds timeout = kReplyTimeout) {
    return process_.readLine(timeout);
  }

  // The next reply, parsed; a reply that is not exactly the compact,
  // key-sorted form of its own value fails the test. Null when none came.
  json reply() {
    auto line = readLine();
    if (!line) {
      ADD_FAILURE() << "no reply within the time limit";
      return nullptr;
    }
    json value = json::parse(*line, nullptr, false);
    EXPECT_FALSE(value.is_discarded()) << *line;
    EXPECT_EQ(*line, value.dump()) << "not compact, sorted and with \"/\" unescaped";
    return value;
  }

  // Sends `message` and returns its reply.
  json request(const json& message) {
    send(std::string_view(message.dump()));
    return reply();
  }

  // The reply to a "tools/call" of `tool` with `arguments`.
  json call(std::string_view tool, const json& arguments = json::object(), const json& id = nextID()) {
    return request({{"jsonrpc", "2.0"},
                    {"id", id},
                    {"method", "tools/call"},
                    {"params", {{"name", tool}, {"arguments", arguments}}}});
  }

  // "initialize" as a client sends it, announcing `name`.
  json initialize(std::string_view name = "e2e") {
    return request({{"jsonrpc", "2.0"},
                    {"id", nextID()},
                    {"method", "initialize"},
                    {"params",
                     {{"protocolVersion", "2025-06-18"},
                      {"capabilities", json::object()},
                      {"clientInfo", {{"name", name}, {"version", "1"}}}}}});
  }

  // Checks that no reply is pending: a ping sent now must be answered
  // before anything else. Requests are answered in order, so a reply the
  // server owed to an earlier line would come first.
  void expectNothingPending() {
    const json id = "probe-" + std::to_string(nextID());
    const json pong = request({{"jsonrpc", "2.0"}, {"id", id}, {"method", "ping"}});
    EXPECT_EQ(pong, json({{"jsonrpc", "2.0"}, {"id", id}, {"result", json::object()}}));
  }

  void closeInput() { process_.closeInput(); }

  // Closes the input, checks that no further line comes, and returns the
  // exit status (-1 when the process did not end normally in time).
  int finish() {
    closeInput();
    EXPECT_EQ(readLine(), std::nullopt) << "output after the last reply";
    return process_.exitStatus(std::chrono::seconds(10)).value_or(-1);
  }

  static std::vector<std::string> withArguments(std::vector<std::string> first, const std::vector<std::string>& more) {
    first.insert(first.end(), more.begin(), more.end());
    return first;
  }

  static int nextID() {
    static int id = 0;
    return ++id;
  }

 private:
  bench::ChildProcess process_;
};

// ---- What a reply holds ----

// The result of a tools/call reply; null when the reply has none.
inline json result(const json& reply) {
  return reply.is_object() && reply.contains("result") ? reply["result"] : json();
}

// The one text item of a tool result.
inline std::string resultText(const json& reply) {
  const json value = result(reply);
  if (!value.is_object() || !value.contains("content") || value["content"].size() != 1) return "<no text>";
  return value["content"][0].value("text", "<no text>");
}

inline bool isToolError(const json& reply) { return result(reply).value("isError", false); }

// The structured copy of a tool result, whether the call succeeded or not;
// null when it has none.
inline json structuredContent(const json& reply) { return result(reply).value("structuredContent", json()); }

// The tool result of a successful call, with its text and structured copy
// checked to carry the same object; an empty object when it has none.
inline json structured(const json& reply) {
  const json value = result(reply);
  EXPECT_EQ(value.value("isError", true), false) << reply.dump().substr(0, 400);
  if (!value.contains("structuredContent")) return json::object();
  EXPECT_EQ(json::parse(resultText(reply)), value["structuredContent"]);
  return value["structuredContent"];
}

// The structured result of one call with the moment of the call left out,
// so replies of two calls or two servers can be compared.
inline json withoutNow(const json& reply) {
  json page = structured(reply);
  page.erase("now");
  return page;
}

// ---- The access log ----

// Every line of the access log of `dataFolder`, day files in name order.
// Each line must be the compact sorted form of its value, and sit in the
// file of its Tokyo day (the zone the server ran in) with the modes the
// log promises.
inline std::vector<json> accessLog(const std::filesystem::path& dataFolder) {
  std::vector<json> lines;
  const std::filesystem::path folder = dataFolder / "mcp-access";
  if (!std::filesystem::is_directory(folder)) return lines;
  struct stat folderStat {};
  ::stat(folder.c_str(), &folderStat);
  EXPECT_EQ(folderStat.st_mode & 0777, 0700u);
  std::vector<std::filesystem::path> files;
  for (const auto& item : std::filesystem::directory_iterator(folder)) files.push_back(item.path());
  std::sort(files.begin(), files.end());
  for (const auto& file : files) {
    struct stat fileStat {};
    ::stat(file.c_str(), &fileStat);
    EXPECT_EQ(fileStat.st_mode & 0777, 0600u) << file;
    std::ifstream stream(file);
    for (std::string line; std::getline(stream, line);) {
      json value = json::parse(line, nullptr, false);
      EXPECT_EQ(line, value.dump()) << "not one compact sorted line";
      // "at" is UTC; Tokyo is nine hours ahead all year.
      std::tm at{};
      std::istringstream(value.value("at", "")) >> std::get_time(&at, "%Y-%m-%dT%H:%M:%SZ");
      at.tm_hour += 9;
      const std::time_t local = ::timegm(&at);
      char day[32];
      std::strftime(day, sizeof day, "%Y-%m-%d.jsonl", ::gmtime(&local));
      EXPECT_EQ(file.filename().string(), day) << line;
      lines.push_back(std::move(value));
    }
  }
  return lines;
}

// The file's bytes and modification time, to show it was never written.
struct FileState {
  std::string bytes;
  std::int64_t modifiedNanoseconds = 0;
  bool operator==(const FileState&) const = default;
};

inline FileState fileState(const std::filesystem::path& file) {
  FileState state;
  std::ifstream stream(file, std::ios::binary);
  state.bytes.assign(std::istreambuf_iterator<char>(stream), {});
  struct stat status {};
  if (::stat(file.c_str(), &status) == 0) {
    state.modifiedNanoseconds =
        static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1'000'000'000 + status.st_mtim.tv_nsec;
  }
  return state;
}

}  // namespace nuvaro::mcp::e2e
