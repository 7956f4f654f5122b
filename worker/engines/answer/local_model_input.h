// What the local-model engine hands its runtime: chat messages and tool
// definitions made from an answer turn, and wire tool calls made from the
// calls the runtime recognised.
#pragma once

#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "worker/engines/answer/local_model_runtime.h"
#include "worker/protocol/answer.h"

namespace nuvaro::worker {

// One chat message per turn message, in order. An assistant message carries
// its calls (arguments that are not a JSON object become an empty object),
// or no call list when it made none.
std::vector<ChatMessage> chatMessages(const AssistantTurn& turn);

// {"type": "function", "function": {"name", "description", "parameters"}}.
nlohmann::ordered_json toolSpecification(const ToolSpec& tool);

// The tool's schema as the chat template gets it: an empty object for text
// that is not JSON; whole numbers within the signed 64-bit range become
// integers, other numbers stay doubles, null becomes "".
nlohmann::ordered_json schemaParameters(std::string_view schemaJSON);

// The wire call: the runtime's id or a fresh upper-case UUID, the arguments
// as compact JSON, or "{}" when they cannot be written.
ToolCall wireToolCall(const ChatToolCall& call);

}  // namespace nuvaro::worker
