#include "worker/engines/answer/llama/llama_local_model_runtime.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>

#include "worker/engines/answer/llama/chat_template.h"
#include "worker/engines/answer/llama/llama_runtime.h"

namespace nuvaro::worker::llama {
namespace {

// A generation on a thread of its own, read one event at a time. The thread
// waits while the queue is full, so a reader that pauses pauses the model
// too. Dropping the stream, or cancelling the caller's token, stops the
// generation; the drop also waits for the thread, so nothing runs after it.
class LlamaGenerationStream final : public GenerationStream {
 public:
  LlamaGenerationStream(std::shared_ptr<const LlamaRuntime> runtime, LMInput input, GenerateParameters parameters,
                        const platform::CancellationToken& cancellation)
      : registration_(cancellation.onCancel([this] { stopProducing(); })),
        producer_([this, runtime = std::move(runtime), input = std::move(input), parameters] {
          produce(*runtime, input, parameters);
        }) {}

  ~LlamaGenerationStream() override {
    stopProducing();
    producer_.join();
  }

  std::optional<GenerationEvent> next() override {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !queue_.empty() || finished_; });
    if (queue_.empty()) return std::nullopt;
    GenerationEvent event = std::move(queue_.front());
    queue_.pop_front();
    changed_.notify_all();
    return event;
  }

  std::optional<RuntimeError> failure() const override {
    std::lock_guard lock(mutex_);
    return failure_;
  }

 private:
  void stopProducing() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    stop_.cancel();  // ends a decode in progress, in the prompt too
    changed_.notify_all();
  }

  void produce(const LlamaRuntime& runtime, const LMInput& input, const GenerateParameters& parameters) {
    std::optional<RuntimeError> failure;
    try {
      const auto generated = runtime.generate(input, parameters, stop_.token(), [this](const GenerationEvent& event) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return queue_.size() < kGenerationQueueCapacity || stopping_; });
        if (stopping_) return false;
        queue_.push_back(event);
        changed_.notify_all();
        return true;
      });
      if (!generated) failure = runtimeError(generated.error());
    } catch (const std::exception& error) {
      failure = RuntimeError{std::string("generation failed: ") + error.what()};  // out of memory, in llama.cpp or here
    }
    {
      std::lock_guard lock(mutex_);
      failure_ = std::move(failure);
      finished_ = true;
    }
    changed_.notify_all();
  }

  platform::CancellationSource stop_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;  // an event queued or taken, the end, or a stop
  std::deque<GenerationEvent> queue_;
  bool stopping_ = false;  // no more events are queued
  bool finished_ = false;  // the producer is done
  std::optional<RuntimeError> failure_;
  platform::CancellationRegistration registration_;
  std::thread producer_;  // last: it starts once everything it uses exists
};

class LlamaLoadedModel final : public LoadedModel {
 public:
  explicit LlamaLoadedModel(std::shared_ptr<const LlamaRuntime> runtime)
      : runtime_(std::move(runtime)), toolCallsRecognised_(isHermesChatTemplate(runtime_->tokenizer().chatTemplate())) {}

  std::expected<PreparedInput, RuntimeError> prepare(const std::vector<ChatMessage>& messages,
                                                     const std::vector<nlohmann::ordered_json>& tools,
                                                     const nlohmann::ordered_json& context) override {
    UserInput input{.chat = messages, .tools = tools, .additionalContext = context};
    auto prepared = runtime_->prepare(input);
    if (!prepared) return std::unexpected(runtimeError(prepared.error()));
    return PreparedInput{std::move(prepared->tokens)};
  }

  std::expected<std::unique_ptr<GenerationStream>, RuntimeError> generate(
      const PreparedInput& input, const GenerationSettings& settings, const platform::CancellationToken& cancellation) override {
    const auto parameters = generateParameters(settings);
    if (!parameters) return std::unexpected(parameters.error());
    LMInput prompt{.text = {}, .tokens = input.tokens, .toolCallsRecognised = toolCallsRecognised_};
    try {
      return std::make_unique<LlamaGenerationStream>(runtime_, std::move(prompt), *parameters, cancellation);
    } catch (const std::system_error& error) {
      return std::unexpected(RuntimeError{std::string("cannot start the generation thread: ") + error.what()});
    }
  }

 private:
  // Shared with the streams' threads, so that the model outlives them.
  std::shared_ptr<const LlamaRuntime> runtime_;
  bool toolCallsRecognised_;
};

class LlamaModelRuntime final : public LocalModelRuntime {
 public:
  std::expected<std::unique_ptr<LoadedModel>, RuntimeError> load(const std::string& directory,
                                                                  const platform::CancellationToken& cancellation) override {
    auto runtime = LlamaRuntime::load(directory, cancellation);
    if (!runtime) return std::unexpected(runtimeError(runtime.error()));
    return std::make_unique<LlamaLoadedModel>(std::make_shared<const LlamaRuntime>(std::move(*runtime)));
  }

  // llama.cpp keeps no cache between steps: each step's context is freed
  // when the step ends.
  void setBufferCacheLimit(std::size_t) override {}
  void clearBufferCache() override {}
};

std::unexpected<RuntimeError> refused(const std::string& setting) {
  return std::unexpected(RuntimeError{"llama.cpp decodes greedily only: " + setting + " is not supported"});
}

int cappedInt(std::int64_t value, int low, int high) {
  return static_cast<int>(std::clamp<std::int64_t>(value, low, high));
}

}  // namespace

std::expected<GenerateParameters, RuntimeError> generateParameters(const GenerationSettings& settings) {
  if (settings.temperature != 0) return refused("a temperature other than 0");
  if (settings.topP != 1.0) return refused("top-p other than 1");
  if (settings.topK != 0) return refused("top-k");
  if (settings.minP != 0) return refused("min-p");
  if (settings.repetitionPenalty || settings.presencePenalty || settings.frequencyPenalty) return refused("a penalty");
  if (settings.kvBits) return refused("a quantised key-value cache");
  if (settings.maxKVSize) return refused("a key-value cache size limit");
  // A step never holds more tokens than its context, so no larger batch is needed.
  return GenerateParameters{.maxTokens = cappedInt(settings.maxTokens, 0, std::numeric_limits<int>::max()),
                            .prefillStepSize = cappedInt(settings.prefillStepSize, 1, kContextCap)};
}

RuntimeError runtimeError(const LlamaError& error) {
  return RuntimeError{std::string(platform::rawValue(kLlamaErrorCodeRawValues, error.code)) + ": " + error.message};
}

}  // namespace nuvaro::worker::llama

namespace nuvaro::worker {

std::shared_ptr<LocalModelRuntime> llamaLocalModelRuntime() { return std::make_shared<llama::LlamaModelRuntime>(); }

}  // namespace nuvaro::worker
