// The llama.cpp runtime under the local-model answer engine: a model loaded
// from a folder's one GGUF file, the prompt of a conversation, and greedy
// generation as a stream of text chunks, tool calls and completion info.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>

#include "platform/tasks/cancellation.h"
#include "worker/engines/answer/llama/runtime_types.h"
#include "worker/engines/answer/llama/tokenizer_bridge.h"

struct llama_model;

namespace nuvaro::worker::llama {

// Each step's context holds the prompt and the reply, up to this many tokens
// (and never more than the model was trained for).
inline constexpr int kContextCap = 16384;

// How long one generation may decode: a base, and a time per prompt token
// and per token of the reply's budget. The defaults leave a large model on a
// slow processor several times what it needs; they only stop a model that
// never ends.
struct DecodeBudget {
  std::chrono::steady_clock::duration base = std::chrono::seconds(30);
  std::chrono::steady_clock::duration perPromptToken = std::chrono::milliseconds(250);
  std::chrono::steady_clock::duration perReplyToken = std::chrono::seconds(1);

  std::chrono::steady_clock::duration limit(int promptTokens, int replyTokens) const;
  bool operator==(const DecodeBudget&) const = default;
};

class LlamaRuntime {
 public:
  // Called with each event of a generation, in order; returning false drops
  // the rest of the sequence.
  using EventHandler = std::function<bool(const GenerationEvent&)>;

  // Loads the one ".gguf" file of `directory`, opened without following a
  // link and checked (see checkAnswerModel) before llama.cpp reads it from the
  // same descriptor, into memory rather than mapped (a file replaced under a
  // mapping would crash the process). Fails with `modelNotFound` when the
  // folder holds no such file or more than one, with `modelRefused` for a
  // link in its place, a file the check refuses or llama.cpp cannot load
  // (the reason logged), and with `cancelled` soon after `cancellation`
  // fires. Whatever fails, the memory it took is given back. Every
  // generation decodes within `budget`.
  static std::expected<LlamaRuntime, LlamaError> load(const std::filesystem::path& directory,
                                                      const platform::CancellationToken& cancellation = {},
                                                      DecodeBudget budget = {});

  // The prompt of `input` in the model's chat template, and its tokens. Fails
  // with `templateUnsupported` (see renderChatPrompt) or `promptTooLong` when
  // the prompt leaves no room for a reply.
  std::expected<LMInput, LlamaError> prepare(const UserInput& input) const;

  // Generates greedily from `input`, at most `parameters.maxTokens` tokens,
  // feeding the prompt `parameters.prefillStepSize` tokens at a time. Events
  // go to `onEvent` as they are made; the completion info comes last. The
  // context lives for this call only. Fails with `cancelled` when
  // `cancellation` fires (checked at every token and inside each batch),
  // with `promptTooLong` or `decodeFailed` (also when the decode runs past
  // the budget for this prompt and `parameters.maxTokens`, stopped there).
  // Safe to call from several threads.
  std::expected<void, LlamaError> generate(const LMInput& input, const GenerateParameters& parameters,
                                           const platform::CancellationToken& cancellation,
                                           const EventHandler& onEvent) const;

  const TokenizerBridge& tokenizer() const { return tokenizer_; }
  const llama_model* model() const { return model_.get(); }

 private:
  // Frees the model and gives its memory back to the system.
  struct ModelDeleter {
    void operator()(llama_model* model) const;
  };
  LlamaRuntime(std::unique_ptr<llama_model, ModelDeleter> model, TokenizerBridge tokenizer, DecodeBudget budget)
      : model_(std::move(model)), tokenizer_(std::move(tokenizer)), budget_(budget) {}

  static std::expected<LlamaRuntime, LlamaError> loadChecked(const std::filesystem::path& directory,
                                                             const platform::CancellationToken& cancellation, DecodeBudget budget);

  std::unique_ptr<llama_model, ModelDeleter> model_;
  TokenizerBridge tokenizer_;
  DecodeBudget budget_;
};

// The most tokens a step's context holds: the cap, or the model's trained
// length when that is shorter.
int stepContextCap(int trainedContext);

// The context size of a step: room for the prompt and the reply, within the
// cap and the model's trained length.
int stepContextSize(int promptTokens, int maxOutputTokens, int trainedContext);

// Threads for one step: half the processors, 1 to 8.
int stepThreads();

// Process-wide set-up of llama.cpp, done once: its backends, and its logging
// turned off (the engines do not log).
void initialiseLlama();

}  // namespace nuvaro::worker::llama
