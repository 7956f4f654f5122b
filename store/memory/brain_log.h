// Where the memory writers (request box, inbox, imports) write their lines.
#pragma once

#include <functional>
#include <string_view>

namespace nuvaro::store {

// Takes one log line; callable from any thread.
using BrainLog = std::function<void(std::string_view line)>;

// `log` itself, or when it is empty a sink that writes each line to the log
// under "BrainInbox" at the default level.
BrainLog brainLogOrDefault(BrainLog log);

}  // namespace nuvaro::store
