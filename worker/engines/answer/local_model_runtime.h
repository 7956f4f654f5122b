// The interface of an on-device runtime for open-weights language models, as
// the local-model answer engine drives it: load a model folder, prepare the
// chat input, generate a stream of text, information and tool-call events.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/tasks/cancellation.h"
#include "platform/text/raw_values.h"

namespace nuvaro::worker {

struct RuntimeError {
  std::string message;
  bool operator==(const RuntimeError&) const = default;
};

// A tool call as the chat template renders it, or as the runtime recognised it
// in the output. JSON keeps its keys in the order written, so the model sees
// arguments and schemas as they were given.
struct ChatToolCall {
  std::string name;
  nlohmann::ordered_json arguments = nlohmann::ordered_json::object();  // a JSON object of any JSON values
  std::optional<std::string> id;
  bool operator==(const ChatToolCall&) const = default;
};

struct ChatMessage {
  enum class Role { system, user, assistant, tool };

  Role role = Role::user;
  std::string content;
  std::optional<std::vector<ChatToolCall>> toolCalls;  // assistant messages that made calls; absent otherwise
  std::optional<std::string> toolCallID;               // tool messages: the call answered, when known
  bool operator==(const ChatMessage&) const = default;
};

inline constexpr platform::RawValueTable<ChatMessage::Role, 4> kChatRoleRawValues{{
    {ChatMessage::Role::system, "system"},
    {ChatMessage::Role::user, "user"},
    {ChatMessage::Role::assistant, "assistant"},
    {ChatMessage::Role::tool, "tool"},
}};

// Sampling and cache settings of one generation.
struct GenerationSettings {
  std::int64_t maxTokens = 0;
  double temperature = 0;
  double topP = 1.0;
  std::int64_t topK = 0;  // 0: off
  double minP = 0;
  std::optional<double> repetitionPenalty;  // none: no penalty
  std::optional<double> presencePenalty;
  std::optional<double> frequencyPenalty;
  std::int64_t repetitionContextSize = 20;
  std::int64_t presenceContextSize = 20;
  std::int64_t frequencyContextSize = 20;
  std::int64_t prefillStepSize = 512;
  std::optional<std::int64_t> kvBits;  // none: the key-value cache is not quantised
  std::int64_t kvGroupSize = 64;
  std::int64_t quantizedKVStart = 0;
  std::optional<std::int64_t> maxKVSize;  // none: no limit
  std::optional<std::uint64_t> seed;      // none: no fixed seed
  bool operator==(const GenerationSettings&) const = default;
};

// The chat template rendered over the messages, tools and context, as tokens.
struct PreparedInput {
  std::vector<std::int32_t> tokens;
};

struct TextChunk {
  std::string text;
  bool operator==(const TextChunk&) const = default;
};

// What the runtime reports when generation completes, after its last text
// and tool call.
struct GenerationInfo {
  std::int64_t promptTokenCount = 0;
  std::int64_t generatedTokenCount = 0;
  double promptTime = 0;    // seconds spent on the prompt
  double generateTime = 0;  // seconds from the first generated token to the end
  bool operator==(const GenerationInfo&) const = default;
};

using GenerationEvent = std::variant<TextChunk, GenerationInfo, ChatToolCall>;

class GenerationStream {
 public:
  // Dropping the stream stops the generation.
  virtual ~GenerationStream() = default;
  // Blocks until the next event; none once generation has ended.
  virtual std::optional<GenerationEvent> next() = 0;
  // Once `next` gave none: why generation stopped short (it failed or was
  // cancelled), or none when it ran to its end.
  virtual std::optional<RuntimeError> failure() const { return std::nullopt; }
};

class LoadedModel {
 public:
  virtual ~LoadedModel() = default;

  // The model's input for `messages` with the tool definitions `tools`
  // (possibly empty) and `context` handed to the chat template. Fails when
  // the template cannot be rendered.
  virtual std::expected<PreparedInput, RuntimeError> prepare(const std::vector<ChatMessage>& messages,
                                                             const std::vector<nlohmann::ordered_json>& tools,
                                                             const nlohmann::ordered_json& context) = 0;

  // Starts generating from `input`; fails when generation cannot start (for
  // example settings the runtime does not support). The stream ends soon
  // after `cancellation` is cancelled, also in the middle of the prompt.
  virtual std::expected<std::unique_ptr<GenerationStream>, RuntimeError> generate(
      const PreparedInput& input, const GenerationSettings& settings, const platform::CancellationToken& cancellation) = 0;
};

class LocalModelRuntime {
 public:
  virtual ~LocalModelRuntime() = default;

  // The model and its tokenizer from the folder `directory`. Fails when the
  // folder cannot be loaded, and soon after `cancellation` is cancelled.
  virtual std::expected<std::unique_ptr<LoadedModel>, RuntimeError> load(const std::string& directory,
                                                                          const platform::CancellationToken& cancellation) = 0;

  // Caps the runtime's buffer cache, process-wide.
  virtual void setBufferCacheLimit(std::size_t bytes) = 0;
  // Empties the runtime's buffer cache.
  virtual void clearBufferCache() = 0;
};

// The runtime of a worker built without one: every load fails, so a chosen
// local model answers unavailable.
std::shared_ptr<LocalModelRuntime> missingLocalModelRuntime();

}  // namespace nuvaro::worker
