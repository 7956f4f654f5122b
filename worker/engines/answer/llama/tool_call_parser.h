// Splits a model's output, as it streams in, into visible text and the tool
// calls of the Hermes syntax: `<tool_call>{"name": ..., "arguments": {...}}</tool_call>`.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "worker/engines/answer/llama/runtime_types.h"

namespace nuvaro::worker::llama {

inline constexpr std::string_view kToolCallOpen = "<tool_call>";
inline constexpr std::string_view kToolCallClose = "</tool_call>";

// Text leaves the parser only once it cannot be the start of a tool call or
// the middle of a UTF-8 character, so a chunk never ends inside either; text
// that is not valid UTF-8 (byte tokens can make such) has each ill-formed
// sequence replaced by U+FFFD.
class ToolCallParser {
 public:
  // `recogniseCalls` false passes every text through as it is (a model family
  // without a tool-call syntax we know).
  explicit ToolCallParser(bool recogniseCalls = true) : recogniseCalls_(recogniseCalls) {}

  // The text chunks and tool calls that `piece` completes, in order.
  std::vector<GenerationEvent> feed(std::string_view piece);

  // What is still held at the end of the output: the held-back tail, and an
  // unclosed `<tool_call>` block, come out as text.
  std::vector<GenerationEvent> finish();

 private:
  void takeText(std::vector<GenerationEvent>& out, std::size_t length);

  bool recogniseCalls_;
  bool inCall_ = false;
  std::string pending_;
};

// The call held in the text between the two tags: a JSON object with a text
// "name", optional "arguments" (an object, or a text holding one; absent is
// an empty object) and an optional text "id". None for anything else.
std::optional<ChatToolCall> parseToolCallBody(std::string_view body);

// The events of a whole output at once (feed, then finish).
std::vector<GenerationEvent> parseToolCalls(std::string_view text, bool recogniseCalls = true);

}  // namespace nuvaro::worker::llama
