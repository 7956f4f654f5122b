// The engine over the system language model: availability, enrichment of a
// transcript, supersede judging, the built-in answer step, and the guided
// generation runner they share.
#pragma once
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include "platform/tasks/cancellation.h"
#include "worker/engines/answer/answer_engine.h"
#include "worker/engines/language/answer_step.h"
#include "worker/engines/language/guided_generation.h"
#include "worker/engines/language/system_language_model.h"
#include "worker/protocol/answer.h"
#include "worker/protocol/answer_failure.h"
#include "worker/protocol/enrichment.h"
#include "worker/protocol/supersede.h"

namespace nuvaro::worker {

// A plain value with read-only settings: any number of calls may run at once
// from any thread, each with its own model sessions.
class FoundationModelsEngine final : public AnswerEngine {
 public:
  using Duration = std::chrono::nanoseconds;

  static constexpr std::int64_t kChunkCharacters = 2000;

  // The worker's engines use 60 s and 300 s. `model` is the system's default
  // model unless another is given.
  FoundationModelsEngine(Duration generationTimeout, Duration totalTimeout,
                         std::shared_ptr<const SystemLanguageModel> model = defaultSystemLanguageModel());

  std::int64_t chunkCharacters() const { return kChunkCharacters; }
  Duration generationTimeout() const { return generationTimeout_; }
  Duration totalTimeout() const { return totalTimeout_; }

  // Whether the model can be used, and if not, why.
  LanguageModelAvailability availability() const;

  // The title, summary, topics, counterpart, commitments on both sides,
  // events and speaker names of a transcript. Fails with the model's failure
  // as an enrichment failure, `timeout` when the whole call outlasts the
  // total time-out, `invalidOutput` when no key line can be chosen.
  EnrichmentResult<GeneratedEnrichment> enrich(const EnrichmentRequest& request,
                                               const platform::CancellationToken& cancellation = {}) const;

  // The pairs of a new event and the earlier event whose content it changed.
  // Fails with a model call's failure, or `timeout` after the total time-out.
  EnrichmentResult<GeneratedSupersedes> judgeSupersede(const SupersedeRequest& request,
                                                       const platform::CancellationToken& cancellation = {}) const;

  // One answer step: a tool call, or the final answer (also passed once,
  // whole, to `onChunk`). `pause` is awaited first. Fails with `unavailable`
  // without model assets, `refused` when the model declines, `cancelled`
  // when the token is cancelled, `invalidOutput` otherwise.
  AnswerOutcome respond(const AssistantTurn& turn, const AnswerChunkHandler& onChunk, const AnswerPause& pause,
                        const platform::CancellationToken& cancellation) override;

  // The step's prompt: every message but the system ones, one entry each.
  static std::string conversationPrompt(const AssistantTurn& turn);

  // The reply of a generated step: a tool call when the action is "tool" and
  // tools were offered, else the answer (empty when absent).
  static AssistantReply reply(const AnswerStepFields& step, bool toolsOffered);

  // One value of `Output` from a fresh session, raced against the generation
  // time-out; every failure as an enrichment failure.
  template <class Output>
  EnrichmentResult<Output> generate(const std::string& instructions, const std::string& prompt,
                                    const platform::CancellationToken& cancellation = {}) const {
    return withTimeout<Output>(
        generationTimeout_,
        [&](const platform::CancellationToken& token) -> EnrichmentResult<Output> {
          auto value = generateOnce<Output>(instructions, prompt, token);
          if (!value) return std::unexpected(enrichmentFailure(value.error()));
          return std::move(*value);
        },
        cancellation);
  }

  // One model call with greedy sampling, no token limit and the schema in the
  // prompt; the model's failure as it came.
  template <class Output>
  std::expected<Output, ModelFailure> generateOnce(const std::string& instructions, const std::string& prompt,
                                                   const platform::CancellationToken& cancellation) const {
    LanguageModelSession session(model_, instructions);
    return session.respond<Output>(prompt, GenerationOptions{}, true, cancellation);
  }

 private:
  Duration generationTimeout_;
  Duration totalTimeout_;
  std::shared_ptr<const SystemLanguageModel> model_;
};

}  // namespace nuvaro::worker
