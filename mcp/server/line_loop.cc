#include "mcp/server/line_loop.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>

#include "platform/files/data_folder.h"
#include "platform/time/date.h"

namespace nuvaro::mcp {
namespace {

platform::Date systemNow() {
  using namespace std::chrono;
  const double secondsSince1970 = duration<double>(system_clock::now().time_since_epoch()).count();
  return secondsSince1970 - platform::kSecondsFrom1970To2001;
}

}  // namespace

bool readOnlyRequested(std::span<const char* const> arguments) {
  return std::any_of(arguments.begin(), arguments.end(), [](const char* argument) {
    return argument != nullptr && std::string_view(argument) == "--read-only";
  });
}

void runLineLoop(LineReader& input, MCPServer& server, std::FILE* out) {
  while (auto line = input.next()) {
    if (line->empty()) continue;
    if (auto reply = server.handle(*line)) {
      std::fwrite(reply->data(), 1, reply->size(), out);
      std::fputc('\n', out);
    }
  }
}

int runMCPServerProgram(int argc, const char* const* argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::signal(SIGPIPE, SIG_IGN);
  const bool readOnly = readOnlyRequested(std::span<const char* const>(argv, static_cast<std::size_t>(argc)));
  MCPServer server(platform::dataFolder(), systemNow, [] { return platform::Calendar::current(); }, readOnly);
  LineReader input(STDIN_FILENO);
  runLineLoop(input, server, stdout);
  std::fflush(stdout);
  return 0;
}

}  // namespace nuvaro::mcp
