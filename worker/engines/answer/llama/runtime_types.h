// The values that pass through the llama.cpp runtime: chat messages, tool
// calls, prepared input, generation settings and the events of a generation.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/text/raw_values.h"

namespace nuvaro::worker::llama {

// A tool call as the runtime knows it: in a history message, or recognised in
// the model's output.
struct RuntimeToolCall {
  std::string name;
  nlohmann::ordered_json arguments = nlohmann::ordered_json::object();  // always an object
  std::optional<std::string> id;
  bool operator==(const RuntimeToolCall&) const = default;
};

struct ChatMessage {
  enum class Role { system, user, assistant, tool };
  Role role = Role::user;
  std::string content;
  std::optional<std::vector<RuntimeToolCall>> toolCalls;  // assistant messages only
  std::optional<std::string> toolCallID;                  // tool messages only
  bool operator==(const ChatMessage&) const = default;
};

inline constexpr platform::RawValueTable<ChatMessage::Role, 4> kChatRoleRawValues{{
    {ChatMessage::Role::system, "system"},
    {ChatMessage::Role::user, "user"},
    {ChatMessage::Role::assistant, "assistant"},
    {ChatMessage::Role::tool, "tool"},
}};

// What a step hands to `prepare`: the conversation, the tool specifications
// ({"type": "function", "function": {...}} objects, possibly none) and the
// extra context of the chat template, such as {"enable_thinking": false}.
struct UserInput {
  std::vector<ChatMessage> chat;
  std::vector<nlohmann::ordered_json> tools;
  nlohmann::ordered_json additionalContext = nlohmann::ordered_json::object();
};

// The rendered prompt and its tokens, ready to generate from.
struct LMInput {
  std::string text;
  std::vector<std::int32_t> tokens;
  bool toolCallsRecognised = false;  // the template's family has a tool-call syntax we parse
};

// Greedy decoding is the only sampling there is: temperature 0, top-k off,
// top-p 1, min-p 0 and no penalties all leave the most likely token.
struct GenerateParameters {
  int maxTokens = 0;
  int prefillStepSize = 512;
};

// Sent once, after the last text and tool call of a generation.
struct GenerateCompletionInfo {
  int promptTokenCount = 0;
  int generationTokenCount = 0;
  double promptTime = 0;    // seconds spent on the prompt
  double generateTime = 0;  // seconds from the first generated token to the end
  bool operator==(const GenerateCompletionInfo&) const = default;
};

struct GenerationChunk {
  std::string text;
  bool operator==(const GenerationChunk&) const = default;
};

using Generation = std::variant<GenerationChunk, GenerateCompletionInfo, RuntimeToolCall>;

enum class LlamaErrorCode { modelNotFound, modelRefused, templateUnsupported, promptTooLong, decodeFailed, cancelled };

inline constexpr platform::RawValueTable<LlamaErrorCode, 6> kLlamaErrorCodeRawValues{{
    {LlamaErrorCode::modelNotFound, "modelNotFound"},
    {LlamaErrorCode::modelRefused, "modelRefused"},
    {LlamaErrorCode::templateUnsupported, "templateUnsupported"},
    {LlamaErrorCode::promptTooLong, "promptTooLong"},
    {LlamaErrorCode::decodeFailed, "decodeFailed"},
    {LlamaErrorCode::cancelled, "cancelled"},
}};

struct LlamaError {
  LlamaErrorCode code = LlamaErrorCode::decodeFailed;
  std::string message;  // for people: what failed, for example "no .gguf file in /models/x"
  bool operator==(const LlamaError&) const = default;
};

}  // namespace nuvaro::worker::llama
