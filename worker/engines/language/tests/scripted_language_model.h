// A deterministic language model for tests: answers from a table keyed by
// output type and prompt, fails with any error kind, can be delayed, honours
// cancellation and records every call.
#pragma once
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>
#include "platform/tasks/cancellable_sleep.h"
#include "worker/engines/language/system_language_model.h"

namespace nuvaro::worker::testing {

class ScriptedLanguageModel final : public SystemLanguageModel {
 public:
  // What one call answers: content or a failure, after an optional delay.
  struct Response {
    std::variant<GeneratedContent, ModelFailure> outcome;
    std::chrono::nanoseconds delay{0};
  };
  struct Call {
    std::string typeName;
    std::string instructions;
    std::string prompt;
    GenerationOptions options;
    bool includeSchemaInPrompt = false;
    bool cancelled = false;  // the delay was cut short by cancellation
  };

  explicit ScriptedLanguageModel(ModelAvailability availability = {}) : availability_(availability) {}

  // The answer for this type and prompt; it wins over a type's default.
  void script(std::string typeName, std::string prompt, Response response) {
    std::lock_guard lock(mutex_);
    byPrompt_[{std::move(typeName), std::move(prompt)}] = std::move(response);
  }
  // The answer for every other prompt of this type.
  void scriptType(std::string typeName, Response response) {
    std::lock_guard lock(mutex_);
    byType_[std::move(typeName)] = std::move(response);
  }
  // Answers the value's own content for every other prompt of its type.
  template <class Output>
  void scriptValue(const Output& value, std::chrono::nanoseconds delay = {}) {
    scriptType(std::string(Output::typeName), {value.generatedContent(), delay});
  }
  template <class Output>
  void scriptValue(const std::string& prompt, const Output& value) {
    script(std::string(Output::typeName), prompt, {value.generatedContent()});
  }

  std::vector<Call> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  // The prompts of the calls of one type, in call order.
  std::vector<std::string> prompts(std::string_view typeName) const {
    std::vector<std::string> result;
    for (const auto& call : calls()) {
      if (call.typeName == typeName) result.push_back(call.prompt);
    }
    return result;
  }

  ModelAvailability availability() const override { return availability_; }

  std::expected<GeneratedContent, ModelFailure> respond(const GenerationRequest& request,
                                                        const platform::CancellationToken& cancellation) const override {
    Response response{ModelFailure::generation(GenerationError::decodingFailure)};
    std::size_t index = 0;
    {
      std::lock_guard lock(mutex_);
      if (auto found = byPrompt_.find({request.schema.typeName, request.prompt}); found != byPrompt_.end()) {
        response = found->second;
      } else if (auto typed = byType_.find(request.schema.typeName); typed != byType_.end()) {
        response = typed->second;
      }
      index = calls_.size();
      calls_.push_back({request.schema.typeName, request.instructions, request.prompt, request.options,
                        request.includeSchemaInPrompt, false});
    }
    if (response.delay.count() > 0) {
      auto slept = platform::sleepFor(response.delay, cancellation);
      if (slept && *slept == platform::SleepOutcome::cancelled) {
        std::lock_guard lock(mutex_);
        calls_[index].cancelled = true;
        return std::unexpected(ModelFailure::other());
      }
    }
    if (auto* failure = std::get_if<ModelFailure>(&response.outcome)) return std::unexpected(*failure);
    return std::get<GeneratedContent>(response.outcome);
  }

 private:
  ModelAvailability availability_;
  mutable std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, Response> byPrompt_;
  std::map<std::string, Response> byType_;
  mutable std::vector<Call> calls_;
};

}  // namespace nuvaro::worker::testing
