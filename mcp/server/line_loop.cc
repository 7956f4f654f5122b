#include "mcp/server/line_loop.h"

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <optional>
#include <utility>

#include "platform/files/data_folder.h"
#include "platform/sql/connection.h"
#include "platform/time/date.h"

namespace nuvaro::mcp {
namespace {

constexpr std::size_t kOutputBufferBytes = 256 * 1024;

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
  server.startUpkeep();
  for (;;) {
    auto line = input.next();
    if (!line) break;
    if (line->empty()) continue;
    if (auto reply = server.handle(*line)) {
      reply->push_back('\n');
      std::fwrite(reply->data(), 1, reply->size(), out);
      // The whole line in one write: a client waiting for its end is woken
      // once, not for each part of a line longer than a small buffer.
      std::fflush(out);
    }
  }
  server.writeKeptCaches();
}

int runMCPServerProgram(int argc, const char* const* argv) {
  // Room for the largest replies, so that each goes out in one write (a
  // buffer the C library allocates itself is the pipe's 4 KiB whatever size
  // is asked for). It lives as long as standard output; the pages it does
  // not use are never touched.
  static char outputBuffer[kOutputBufferBytes];
  std::setvbuf(stdout, outputBuffer, _IOFBF, sizeof outputBuffer);
  std::signal(SIGPIPE, SIG_IGN);
  // The C library's heaps are left at one per thread: a graph's build reads
  // and allocates on many threads at once, and with a single heap they took
  // turns at every allocation (a third of a first build's time). What the
  // build's reads freed on any heap is given back once they are done
  // (malloc_trim), and each heap gives back free room at its top, so the
  // other threads' heaps add little to the peak (about 2 MB with every
  // state kept).
  // Blocks of 128 KiB and more (a build's buffers) are mapped of their own
  // and so given back as soon as they are freed, and free room above 1 MiB
  // at the heap's top goes back too. Left to itself the C library raises
  // both bars to the largest block freed so far (tens of MB after a graph
  // build), and keeps what a rebuild freed beside what it builds next.
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  mallopt(M_TRIM_THRESHOLD, 1024 * 1024);
  // A graph's build reads on several connections at once, and SQLite's
  // memory counts would make them take turns at every allocation.
  platform::stopSqliteMemoryCounts();
  const bool readOnly = readOnlyRequested(std::span<const char* const>(argv, static_cast<std::size_t>(argc)));
  // The host's zone is looked up at every call; its calendar is built again only when the zone moved.
  auto hostCalendar = [last = std::optional<platform::Calendar>()]() mutable {
    last = last ? platform::Calendar::current(*last) : platform::Calendar::current();
    return *last;
  };
  // Never destroyed: once the loop ends (its upkeep stopped, its caches
  // written), the process's end gives back all the server kept at once,
  // where freeing it block by block (the graph alone is hundreds of
  // thousands of blocks) took about 90 ms of the end at 1M segments. Its
  // connections are read-only: closing them writes nothing.
  static MCPServer& server = *new MCPServer(platform::dataFolder(), systemNow, std::move(hostCalendar), readOnly);
  LineReader input(STDIN_FILENO);
  runLineLoop(input, server, stdout);
  std::fflush(stdout);
  return 0;
}

}  // namespace nuvaro::mcp
