// The built-in answer step: one fresh session per step, the turn's tools
// described in the instructions, one structured step generated whole.
#include "platform/uuid/uuid.h"
#include "worker/engines/language/foundation_models_engine.h"
#include "worker/engines/language/prompts.h"

namespace nuvaro::worker {
namespace {

using Role = AssistantMessage::Role;

AnswerFailure failureOf(AnswerFailure::Case kind) { return {kind, std::nullopt}; }

// Maps a failed generation onto the cases a caller of respond sees. The cancellation token matters
// just when the failure carries no generation error; a failure that has one is mapped by that
// error, even if the turn was cancelled meanwhile.
AnswerFailure answerFailure(const ModelFailure& failure, const platform::CancellationToken& cancellation) {
  using Case = AnswerFailure::Case;
  if (!failure.generationError) return failureOf(cancellation.isCancelled() ? Case::cancelled : Case::invalidOutput);
  switch (*failure.generationError) {
    case GenerationError::assetsUnavailable:
      return failureOf(Case::unavailable);
    case GenerationError::guardrailViolation:
    case GenerationError::refusal:
      return failureOf(Case::refused);
    default:
      return failureOf(Case::invalidOutput);
  }
}

template <bool E>
std::expected<AnswerStepFields, ModelFailure> generatedStep(const LanguageModelSession& session, const AssistantTurn& turn,
                                                            const platform::CancellationToken& cancellation) {
  GenerationOptions options;
  options.maximumResponseTokens = turn.maxOutputTokens;
  auto step =
      session.respond<BasicAnswerStep<E>>(FoundationModelsEngine::conversationPrompt(turn), options, true, cancellation);
  if (!step) return std::unexpected(step.error());
  // Moves out the base part, so both language twins give respond the same type.
  return static_cast<AnswerStepFields>(std::move(*step));
}

}  // namespace

// Writes the conversation as plain text, one message after another on new lines. In English, a
// user's "hi", a call of search with {} and the result "3 hits" become "hi", "(called the tool
// search {})" and "Tool result: 3 hits".
std::string FoundationModelsEngine::conversationPrompt(const AssistantTurn& turn) {
  bool english = Prompts::forLanguage(turn.language).isEnglish;
  std::string prompt;
  // A flag rather than a test for an empty prompt, so an empty first message still gets its line
  // break.
  bool first = true;
  for (const auto& message : turn.messages) {
    // System messages are left out here because respond puts them into the session's instructions.
    if (message.role == Role::system) continue;
    if (!first) prompt += '\n';
    first = false;
    if (message.role == Role::tool) {
      prompt += english ? "Tool result: " : "道具の結果：";
      prompt += message.content;
    } else if (message.role == Role::assistant && !message.toolCalls.empty()) {
      // An assistant message with tool calls is written as its calls, one per line; its content is
      // not included.
      for (std::size_t i = 0; i < message.toolCalls.size(); ++i) {
        const auto& call = message.toolCalls[i];
        if (i > 0) prompt += '\n';
        prompt += english ? "(called the tool " + call.name + " " + call.argumentsJSON + ")"
                          : "（道具 " + call.name + " " + call.argumentsJSON + " を呼んだ）";
      }
    } else {
      prompt += message.content;
    }
  }
  return prompt;
}

// A "tool" step counts as a call just when the turn offered tools; otherwise the answer text is
// used, empty if absent. The step carries no call id, so a random one is made. Missing arguments
// become "{}", an empty JSON object.
AssistantReply FoundationModelsEngine::reply(const AnswerStepFields& step, bool toolsOffered) {
  if (step.action == "tool" && toolsOffered) {
    return AssistantReply::toolCalls(
        {ToolCall{platform::UUID::random().text(), step.tool.value_or(""), step.arguments.value_or("{}")}});
  }
  return AssistantReply::answer(step.answer.value_or(""));
}

AnswerOutcome FoundationModelsEngine::respond(const AssistantTurn& turn, const AnswerChunkHandler& onChunk,
                                             const AnswerPause& pause,
                                             const platform::CancellationToken& cancellation) {
  pause();
  std::string instructions;
  bool first = true;
  for (const auto& message : turn.messages) {
    if (message.role != Role::system) continue;
    if (!first) instructions += '\n';
    first = false;
    instructions += message.content;
  }
  Prompts prompts = Prompts::forLanguage(turn.language);
  instructions += prompts.toolList(turn.tools);

  LanguageModelSession session(model_, std::move(instructions));
  auto step = prompts.isEnglish ? generatedStep<true>(session, turn, cancellation)
                                : generatedStep<false>(session, turn, cancellation);
  if (!step) return std::unexpected(answerFailure(step.error(), cancellation));
  // Checked again after a successful generation, so a turn cancelled by then hands no text to
  // onChunk.
  if (cancellation.isCancelled()) return std::unexpected(failureOf(AnswerFailure::Case::cancelled));

  AssistantReply result = reply(*step, !turn.tools.empty());
  // The answer arrives as one chunk holding the whole text; a tool call sends no chunk.
  if (const auto* answer = std::get_if<AssistantReply::Answer>(&result.value)) onChunk(answer->text);
  return result;
}

}  // namespace nuvaro::worker
