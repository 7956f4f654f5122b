/*
 * Answers a turn with a model held in memory. localModelLoader resolves the chosen folder and has
 * MLXAnswerEngine::load build the engine; respond then prepares the chat input, starts a stream
 * and reads it event by event. Text goes to the chunk handler as it arrives, calls are collected,
 * and the outcome is settled only after the stream has ended.
 */
#include "worker/engines/answer/mlx_answer_engine.h"

#include <utility>
#include <variant>
#include <vector>

#include "platform/text/trimming.h"
#include "worker/engines/answer/local_model_input.h"

namespace nuvaro::worker {
namespace {

// The pause is awaited before the 4th, 8th, 12th... event, never before the first three.
constexpr int kEventsBetweenPauses = 3;

AnswerOutcome failure(AnswerFailure::Case kind) { return std::unexpected(AnswerFailure{kind, std::nullopt}); }

}  // namespace

std::expected<std::shared_ptr<MLXAnswerEngine>, RuntimeError> MLXAnswerEngine::load(
    std::shared_ptr<LocalModelRuntime> runtime, const std::string& directory, const platform::CancellationToken& cancellation) {
  // Set before loading, so the cap already applies while the model is read in.
  runtime->setBufferCacheLimit(kBufferCacheLimit);
  auto model = runtime->load(directory, cancellation);
  if (!model) return std::unexpected(model.error());
  return std::make_shared<MLXAnswerEngine>(std::move(runtime), std::move(*model));
}

MLXAnswerEngine::~MLXAnswerEngine() {
  // The model is released before the cache is emptied, so that anything it hands back to the cache
  // is cleared as well.
  model_.reset();
  runtime_->clearBufferCache();
}

GenerationSettings answerGenerationSettings(std::int64_t maxTokens) {
  // Only the token limit varies; the rest stays at the struct's defaults, such as temperature 0
  // and topP 1.
  GenerationSettings settings;
  settings.maxTokens = maxTokens;
  return settings;  // the defaults are the engine's fixed settings
}

AnswerOutcome MLXAnswerEngine::respond(const AssistantTurn& turn, const AnswerChunkHandler& onChunk, const AnswerPause& pause,
                                       const platform::CancellationToken& cancellation) {
  const std::vector<ChatMessage> messages = chatMessages(turn);
  std::vector<nlohmann::ordered_json> tools;
  tools.reserve(turn.tools.size());
  for (const ToolSpec& tool : turn.tools) tools.push_back(toolSpecification(tool));
  const nlohmann::ordered_json context = {{"enable_thinking", false}};

  const auto input = model_->prepare(messages, tools, context);
  if (!input) return failure(AnswerFailure::Case::invalidOutput);
  auto stream = model_->generate(*input, answerGenerationSettings(turn.maxOutputTokens), cancellation);
  if (!stream) return failure(AnswerFailure::Case::invalidOutput);

  std::string answer;
  std::vector<ToolCall> calls;
  int counter = 0;
  while (std::optional<GenerationEvent> event = (*stream)->next()) {
    // The counter is 0, 1, 2 for the first three events and 3 at the fourth, which pauses and
    // resets it to 0; the eighth is next.
    const bool pausing = counter == kEventsBetweenPauses;
    if (pausing) pause();
    // Checked after the pause, so a cancellation made meanwhile discards the event already read.
    if (cancellation.isCancelled()) return failure(AnswerFailure::Case::cancelled);  // drops the stream
    // A GenerationInfo matches neither branch and is dropped, though it still advances the
    // counter.
    if (const auto* chunk = std::get_if<TextChunk>(&*event)) {
      answer += chunk->text;
      // Once a call has been seen, later text is no longer sent to the handler.
      if (calls.empty()) onChunk(chunk->text);
    } else if (const auto* call = std::get_if<ChatToolCall>(&*event)) {
      calls.push_back(wireToolCall(*call));
    }
    counter = pausing ? 0 : counter + 1;
  }
  // Cancelling can also end the stream by itself, which failure() would report too, so this check
  // comes first to give `cancelled` rather than `invalidOutput`.
  if (cancellation.isCancelled()) return failure(AnswerFailure::Case::cancelled);
  // A generation that broke off is no answer, even with text already sent.
  if ((*stream)->failure()) return failure(AnswerFailure::Case::invalidOutput);
  // Calls take precedence: the text gathered in `answer` is then left out of the reply.
  if (!calls.empty()) return AssistantReply::toolCalls(std::move(calls));
  // Only the final answer is trimmed; the chunks were sent as they came, so joined together they
  // may have extra white space at the ends.
  return AssistantReply::answer(std::string(platform::trimmedWhiteSpace(answer)));
}

AnswerEngineSlot::Loader localModelLoader(std::shared_ptr<LocalModelRuntime> runtime) {
  // The loader shares ownership of the runtime and passes on a copy of the pointer, so it can be
  // called repeatedly.
  return [runtime = std::move(runtime)](const AnswerModelChoice& choice,
                                        const platform::CancellationToken& cancellation) -> AnswerEngineSlot::LoadOutcome {
    const std::optional<std::string> directory = choice.directory.filePath();
    if (!directory) return std::unexpected(std::string("the model folder is not a file URL"));
    auto engine = MLXAnswerEngine::load(runtime, *directory, cancellation);
    if (!engine) return std::unexpected(engine.error().message);
    return std::shared_ptr<AnswerEngine>(std::move(*engine));
  };
}

}  // namespace nuvaro::worker
