// The values of the llama.cpp runtime beyond those of the runtime interface
// (chat messages, tool calls, generation events): the input of a step, the
// prompt ready to generate from, the settings it supports and its errors.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/text/raw_values.h"
#include "worker/engines/answer/local_model_runtime.h"

namespace nuvaro::worker::llama {

// What a step hands to `prepare`: the conversation, the tool definitions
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
  bool operator==(const GenerateParameters&) const = default;
};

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
