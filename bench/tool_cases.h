// The reading tools' benchmark cases shared by the MCP benchmarks: each
// tool call with its arguments and the statements that call runs, written
// out for the sqlite3 command-line program, and the sqlite3 kept running
// that finds the ids they carry and times them.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bench/child_process.h"
#include "bench/generator/data_folder_generator.h"

namespace nuvaro::bench {

// How long a benchmark waits for any reply line.
inline constexpr std::chrono::seconds kReplyLimit{60};

// November 2026 in UTC, as the generated store's newest month and the tool's
// period text for it.
inline constexpr const char* kMonth = "2026-11-01..2026-11-30";
inline constexpr const char* kMonthBounds = "1796083200000";
inline constexpr const char* kMonthStart = "1793491200000";

// The company whose connections and timeline are asked for.
inline constexpr const char* kConnectionCompany = "Globex";

// The folder generated stores are cached in: $NUVARO_BENCH_STORES, or the
// build folder's "bench-stores".
std::filesystem::path cacheFolder();

// A data home (XDG_DATA_HOME) whose "Nuvaro" folder holds the database of
// the generated data folder of `segments` segments and `memoryItems` memory
// claims with reading by outside tools on, generated on first use; none
// (with the reason in `error`) when that fails.
std::optional<std::filesystem::path> dataHome(std::int64_t segments, std::string& error,
                                             std::int64_t memoryItems = kDefaultMemoryItems);

// The sqlite3 program on the PATH; none when it is not installed.
std::optional<std::string> sqliteProgram();

// A "tools/call" request line.
std::string toolCall(int id, std::string_view tool, std::string_view arguments);

// The statements of the store and access checks every tool call runs.
extern const std::string kGate;

// The statements nuvaro_list_notes runs.
std::string noteListStatements();

// 'value', and the values quoted so and joined by `separator`.
std::string quoted(const std::string& value);
std::string quotedList(const std::vector<std::string>& values, const char* separator);

// The moment as the store writes dates: milliseconds since 1970.
std::string nowMilliseconds();

// A sqlite3 kept running on the store: the setup reads that find the ids
// and positions a tool's statements carry, and the timed statements.
class Shell {
 public:
  explicit Shell(const std::string& database) : process_(*sqliteProgram(), {"-readonly", "-batch", database}, {}) {}

  // The lines `statement` prints, '|' between columns.
  std::vector<std::string> lines(const std::string& statement) {
    std::vector<std::string> printed;
    process_.write(statement + ";\nSELECT 'nuvaro-end';\n", kReplyLimit);
    for (auto line = process_.readLine(kReplyLimit); line && *line != "nuvaro-end"; line = process_.readLine(kReplyLimit)) {
      printed.push_back(*line);
    }
    return printed;
  }
  std::string value(const std::string& statement) {
    auto printed = lines(statement);
    return printed.empty() ? std::string() : printed.front();
  }
  // Runs `statements` to their last row with their rows printed to
  // /dev/null: a long answer would otherwise fill the pipe while the
  // statements are still being written, and both sides would wait. False
  // when sqlite3 does not answer.
  bool runQuietly(const std::string& statements) {
    return run(".output /dev/null\n" + statements + ".output stdout\n").has_value();
  }
  // Runs `statements` to their last row; the number of lines printed.
  std::optional<std::int64_t> run(const std::string& statements) {
    process_.write(statements + "SELECT 'nuvaro-end';\n", kReplyLimit);
    std::int64_t rows = 0;
    for (auto line = process_.readLine(kReplyLimit);; line = process_.readLine(kReplyLimit)) {
      if (!line) return std::nullopt;
      if (*line == "nuvaro-end") return rows;
      ++rows;
    }
  }

 private:
  ChildProcess process_;
};

// The newest segment, its session and their positions.
struct Newest {
  std::string segment, seq, segmentStart, session, sessionStart;
};

// One conversation tool call and the statements it runs.
struct ConversationCase {
  const char* name;
  const char* tool;
  std::function<std::string(const Newest&)> arguments;
  std::function<std::string(Shell&, const Newest&)> statements;
};

// One call of a reading tool other than the conversation tools: its
// arguments, and the statements the call runs, both made from what the
// shell finds in the store (and the ids the untimed first reply shows).
struct ToolCase {
  const char* name;
  const char* tool;
  std::function<std::string(Shell&)> arguments;
  std::function<std::string(Shell&, const std::string& firstReply)> statements;
};

// The newest segment and its session in the store `shell` reads.
Newest newest(Shell& shell);

// The conversation tools' cases and the other reading tools' cases.
const std::vector<ConversationCase>& conversationCases();
const std::vector<ToolCase>& otherToolCases();

// The company with the most memory items of its own.
std::string busiestBrainCompany(Shell& shell);

// The look-up's candidate statement for a company list ("(NULL)" for none),
// no project and no person: the rows found through the scope index one kind
// at a time, then the look-up's own conditions.
std::string brainCandidateStatement(const std::string& companies);

// The per-row reads of a memory item row: its sources, whether an active
// item replaces it and (`withSaidBy`) whether a reread source backs it.
std::string brainRowStatements(const std::string& id, const std::string& now, bool withSaidBy);

// The statements of a note search for one word of three or more
// characters: the chunk select, then the conversation links of the notes
// the reply shows.
std::string noteSearchCaseStatements(const std::string& term, const std::string& reply, const std::string& match = "");

// The statements of a memory item page whose items the SQL `condition` keeps.
std::string brainPageStatements(Shell& shell, const std::string& condition);

// The statements one connection graph build runs over the whole store.
std::string graphBuildStatements();

}  // namespace nuvaro::bench
