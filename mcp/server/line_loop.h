// The program around the server: process start-up and the loop that feeds
// each request line to the server and writes each reply as one line.
#pragma once

#include <cstdio>
#include <span>
#include <string_view>

#include "mcp/server/line_reader.h"
#include "mcp/server/mcp_server.h"

namespace nuvaro::mcp {

// Whether any argument (the program path included) is exactly "--read-only".
bool readOnlyRequested(std::span<const char* const> arguments);

// Reads lines until the input ends: an empty line is skipped, every other
// line goes to `server`, and each reply is written to `out` followed by "\n".
// Requests are handled one at a time, so replies leave in request order.
// The server's kept state is brought up to date meanwhile by its upkeep
// thread (MCPServer::startUpkeep), started here; the loop itself sleeps
// until input comes. Write errors are not checked (a client that went
// away simply ends input).
void runLineLoop(LineReader& input, MCPServer& server, std::FILE* out);

// The whole program: standard output line-buffered, SIGPIPE ignored (a
// closed output must not kill the process mid-reply), the server on the
// data folder with the system clock and the user's current calendar, then
// the line loop on standard input. Returns the exit status, 0.
int runMCPServerProgram(int argc, const char* const* argv);

}  // namespace nuvaro::mcp
