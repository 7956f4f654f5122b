// The built nuvaro-mcp run as a client runs it: a child process fed request
// lines on standard input, its reply lines read from standard output.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/testing/temporary_folder.h"

// Declared outside the namespace because it is the C library's variable; inside, the declaration
// would name a different one.
extern char** environ;

namespace nuvaro::mcp {
namespace {

using json = nlohmann::json;

// `status` is the exit code, or -1 when the child did not exit by itself. `lines` holds the
// replies without their line feeds.
struct ProgramRun {
  int status = -1;
  std::vector<std::string> lines;
};

// Starts the program with `arguments` and a data home of `dataHome`, writes
// `input`, closes its input and reads its output to the end.
ProgramRun runProgram(const std::string& input, const std::vector<std::string>& arguments, const std::string& dataHome) {
  // Index 0 is the end to read from and 1 the end to write to: the child gets `in[0]` and
  // `out[1]`, the test keeps the other two.
  int in[2];
  int out[2];
  EXPECT_EQ(::pipe(in), 0);
  EXPECT_EQ(::pipe(out), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  // The actions run in order, so the copies are made before the originals are closed. If the child
  // kept `in[1]`, its own standard input would never reach its end.
  for (int fd : {in[0], in[1], out[0], out[1]}) posix_spawn_file_actions_addclose(&actions, fd);

  std::vector<std::string> argv{NUVARO_MCP_PROGRAM};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::vector<char*> argvPointers;
  // The pointers lead into the strings of `argv`, so that vector must be complete before they are
  // taken and must outlive the spawn.
  for (auto& argument : argv) argvPointers.push_back(argument.data());
  argvPointers.push_back(nullptr);
  std::vector<std::string> environment{"XDG_DATA_HOME=" + dataHome, "TZ=Asia/Tokyo"};
  for (char** variable = environ; *variable != nullptr; ++variable) {
    const std::string_view text(*variable);
    // The two variables set above are left out here, so that the child does not see them twice.
    if (!text.starts_with("XDG_DATA_HOME=") && !text.starts_with("TZ=")) environment.emplace_back(text);
  }
  std::vector<char*> environmentPointers;
  for (auto& variable : environment) environmentPointers.push_back(variable.data());
  environmentPointers.push_back(nullptr);

  pid_t child = 0;
  // `posix_spawn` returns the error number itself, 0 for success.
  EXPECT_EQ(posix_spawn(&child, NUVARO_MCP_PROGRAM, &actions, nullptr, argvPointers.data(),
                        environmentPointers.data()),
            0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  // All input is written before any output is read, so this suits short sessions that fit in the
  // pipes.
  EXPECT_EQ(::write(in[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  ::close(in[1]);

  std::string output;
  char buffer[65536];
  // `read` returns 0 once no write end is open, which is why the test closed its own `out[1]`
  // after the spawn.
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) output.append(buffer, static_cast<std::size_t>(n));
  ::close(out[0]);

  ProgramRun run;
  int status = 0;
  ::waitpid(child, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  // "a\nb\n" gives "a" and "b". Text after the last line feed fails the test and is not added.
  for (std::size_t start = 0; start < output.size();) {
    const std::size_t end = output.find('\n', start);
    EXPECT_NE(end, std::string::npos) << "a reply without its line feed";
    if (end == std::string::npos) break;
    run.lines.push_back(output.substr(start, end - start));
    start = end + 1;
  }
  return run;
}

TEST(ProgramTest, AnswersAClientSessionAndExitsAtEndOfInput) {
  platform::testing::TemporaryFolder home;
  // Five lines for three replies: the empty line and the notification give none. The first line
  // ends with a carriage return too, and the last has no line feed, so it must be answered at the
  // end of input.
  const std::string input =
      "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"initialize\",\"params\":{\"clientInfo\":{\"name\":\"e2e\"}}}\r\n"
      "\n"
      "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}\n"
      "{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"tools/list\"}\n"
      "{\"jsonrpc\":\"2.0\",\"id\":3,\"method\":\"tools/call\",\"params\":{\"name\":\"nuvaro_count\"}}";
  for (bool readOnly : {false, true}) {
    ProgramRun run = runProgram(input, readOnly ? std::vector<std::string>{"--read-only"} : std::vector<std::string>{},
                         home.path().string());
    EXPECT_EQ(run.status, 0);
    ASSERT_EQ(run.lines.size(), 3u);
    json initialize = json::parse(run.lines[0]);
    EXPECT_EQ(initialize.at("id"), 1);
    EXPECT_EQ(initialize.at("result").at("protocolVersion"), "2025-06-18");
    EXPECT_NE(initialize.at("result").at("instructions").get<std::string>().find("(Asia/Tokyo)"), std::string::npos);
    EXPECT_EQ(json::parse(run.lines[1]).at("result").at("tools").size(), readOnly ? 17u : 20u);
    // No data folder yet: the call is refused by the store gate, and logged.
    EXPECT_EQ(json::parse(run.lines[2]).at("result").at("isError"), true);
  }
  EXPECT_TRUE(std::filesystem::is_directory(home.path() / "Nuvaro" / "mcp-access"));
  // Refused calls leave the access folder behind but must not create a database.
  EXPECT_FALSE(std::filesystem::exists(home.path() / "Nuvaro" / "nuvaro.sqlite"));
}

}  // namespace
}  // namespace nuvaro::mcp
