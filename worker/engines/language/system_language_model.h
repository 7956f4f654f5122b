// The system language model layer: the model's availability, generation
// options and errors, and sessions that generate one output-type value from
// instructions and a prompt. On this machine there is no such model: the
// default model reports `deviceNotEligible` and every generation fails with
// `assetsUnavailable`.
#pragma once
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include "platform/tasks/cancellation.h"
#include "worker/engines/language/generated_content.h"
#include "worker/engines/language/generation_schema.h"

namespace nuvaro::worker {

// Why the model cannot be used, when it cannot.
enum class ModelUnavailableReason { deviceNotEligible, appleIntelligenceNotEnabled, modelNotReady, unknown };

struct ModelAvailability {
  std::optional<ModelUnavailableReason> unavailableReason;  // none when available
  bool isAvailable() const { return !unavailableReason; }
  bool operator==(const ModelAvailability&) const = default;
};

// The cases of the model's generation error.
enum class GenerationError {
  exceededContextWindowSize,
  assetsUnavailable,
  guardrailViolation,
  unsupportedGuide,
  unsupportedLanguageOrLocale,
  decodingFailure,
  rateLimited,
  concurrentRequests,
  refusal,
};

// What a model call fails with: a case of the generation error, or an error
// of another kind (a cancelled call, content that does not construct the
// output type).
struct ModelFailure {
  std::optional<GenerationError> generationError;  // none for an error of another kind
  static ModelFailure generation(GenerationError error) { return {error}; }
  static ModelFailure other() { return {std::nullopt}; }
  bool operator==(const ModelFailure&) const = default;
};

struct GenerationOptions {
  enum class Sampling { greedy, random };
  Sampling sampling = Sampling::greedy;
  std::optional<double> temperature;              // none: the model's own
  std::optional<std::int64_t> maximumResponseTokens;  // none: bounded only by the model
  bool operator==(const GenerationOptions&) const = default;
};

// Everything one generation hands the model.
struct GenerationRequest {
  std::string instructions;
  std::string prompt;
  GenerationSchema schema;
  bool includeSchemaInPrompt = true;
  GenerationOptions options;
};

// A language model behind the engines. Implementations are safe to call from
// several threads at once.
class SystemLanguageModel {
 public:
  virtual ~SystemLanguageModel() = default;
  virtual ModelAvailability availability() const = 0;
  // The content generated under the request's schema, or the failure; a
  // cancelled token ends the call soon, with a failure of another kind.
  virtual std::expected<GeneratedContent, ModelFailure> respond(const GenerationRequest& request,
                                                                const platform::CancellationToken& cancellation) const = 0;
};

// The system's default model on this machine: not eligible, no assets.
std::shared_ptr<const SystemLanguageModel> defaultSystemLanguageModel();

// One conversation with a model under fixed instructions, with no tools.
class LanguageModelSession {
 public:
  LanguageModelSession(std::shared_ptr<const SystemLanguageModel> model, std::string instructions)
      : model_(std::move(model)), instructions_(std::move(instructions)) {}

  // One value of `Output` generated from the prompt; content that does not
  // construct it is a failure of another kind.
  template <class Output>
  std::expected<Output, ModelFailure> respond(std::string prompt, const GenerationOptions& options,
                                              bool includeSchemaInPrompt,
                                              const platform::CancellationToken& cancellation) const {
    GenerationRequest request{instructions_, std::move(prompt), Output::generationSchema(), includeSchemaInPrompt, options};
    auto content = model_->respond(request, cancellation);
    if (!content) return std::unexpected(content.error());
    auto value = Output::fromGeneratedContent(*content);
    if (!value) return std::unexpected(ModelFailure::other());
    return std::move(*value);
  }

 private:
  std::shared_ptr<const SystemLanguageModel> model_;
  std::string instructions_;
};

}  // namespace nuvaro::worker
