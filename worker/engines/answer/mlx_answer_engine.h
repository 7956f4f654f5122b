// The answer engine over a downloaded open-weights model: an adapter from
// answer turns to a local-model runtime, and the slot's loader that makes it.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <string>

#include "worker/engines/answer/answer_engine.h"
#include "worker/engines/answer/answer_engine_slot.h"
#include "worker/engines/answer/local_model_runtime.h"

namespace nuvaro::worker {

class MLXAnswerEngine final : public AnswerEngine {
 public:
  static constexpr std::size_t kBufferCacheLimit = 536870912;  // 512 MiB

  // Caps the runtime's buffer cache, then loads the model folder
  // `directory`. Passes the runtime's error on unchanged.
  static std::expected<std::shared_ptr<MLXAnswerEngine>, RuntimeError> load(std::shared_ptr<LocalModelRuntime> runtime,
                                                                            const std::string& directory,
                                                                            const platform::CancellationToken& cancellation);

  // Clears the runtime's buffer cache: the model's memory goes with it.
  ~MLXAnswerEngine() override;

  // One generation over the turn's messages and tools, greedy, up to the
  // turn's output-token limit. Streams text to `onChunk` until the first
  // tool call; replies with the calls, or else with the trimmed text. Fails
  // with cancelled once `cancellation` is cancelled, and with invalidOutput
  // when the input cannot be prepared, generation cannot start or it fails.
  AnswerOutcome respond(const AssistantTurn& turn, const AnswerChunkHandler& onChunk, const AnswerPause& pause,
                        const platform::CancellationToken& cancellation) override;

  MLXAnswerEngine(std::shared_ptr<LocalModelRuntime> runtime, std::unique_ptr<LoadedModel> model)
      : runtime_(std::move(runtime)), model_(std::move(model)) {}

 private:
  std::shared_ptr<LocalModelRuntime> runtime_;
  std::unique_ptr<LoadedModel> model_;
};

// The same settings for every step: greedy decoding, no penalties, an
// unquantised cache without limit, up to `maxTokens`.
GenerationSettings answerGenerationSettings(std::int64_t maxTokens);

// The slot's loader: an engine over `runtime` for the folder of the choice
// (which must be a file URL).
AnswerEngineSlot::Loader localModelLoader(std::shared_ptr<LocalModelRuntime> runtime);

}  // namespace nuvaro::worker
