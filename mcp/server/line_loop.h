// The program around the server: process start-up and the loop that feeds
// each request line to the server and writes each reply as one line.
#pragma once

#include <chrono>
#include <cstdio>
#include <span>
#include <string_view>

#include "mcp/server/line_reader.h"
#include "mcp/server/mcp_server.h"

namespace nuvaro::mcp {

// Whether any argument (the program path included) is exactly "--read-only".
bool readOnlyRequested(std::span<const char* const> arguments);

// How long the loop waits for input before it spends the wait on
// MCPServer::refreshKeptState, and waits again.
inline constexpr std::chrono::milliseconds kIdleRefreshWait{50};

// Reads lines until the input ends: an empty line is skipped, every other
// line goes to `server`, and each reply is written to `out` followed by "\n".
// Requests are handled one at a time, so replies leave in request order.
// While no input is waiting, the server brings its kept state up to date
// every `idleWait`; input that arrives meanwhile waits for the kept state
// being brought up to date then, and the others are left to their calls.
// Write errors are not checked (a client that went away simply ends input).
void runLineLoop(LineReader& input, MCPServer& server, std::FILE* out,
                 std::chrono::milliseconds idleWait = kIdleRefreshWait);

// The whole program: standard output line-buffered, SIGPIPE ignored (a
// closed output must not kill the process mid-reply), the server on the
// data folder with the system clock and the user's current calendar, then
// the line loop on standard input. Returns the exit status, 0.
int runMCPServerProgram(int argc, const char* const* argv);

}  // namespace nuvaro::mcp
