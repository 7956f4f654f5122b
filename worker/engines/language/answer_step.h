// The output types of one answer step (a tool call or the final answer),
// with Japanese and English guide texts.
#pragma once
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include "worker/engines/language/generated_content.h"
#include "worker/engines/language/generation_schema.h"

namespace nuvaro::worker {

// The four values a reply is built from, whichever twin generated them.
struct AnswerStepFields {
  std::string action;  // "tool" or "answer"
  std::optional<std::string> tool;
  std::optional<std::string> arguments;  // JSON text, never checked here
  std::optional<std::string> answer;
  bool operator==(const AnswerStepFields&) const = default;
};

template <bool English>
struct BasicAnswerStep : AnswerStepFields {
  static constexpr std::string_view typeName = English ? "AnswerStepEN" : "AnswerStep";
  // The schema: `action` required with the choice "tool" or "answer", the
  // other three optional.
  static GenerationSchema generationSchema();
  // Fails when `action` is missing or a property is of another type.
  static std::expected<BasicAnswerStep, ContentError> fromGeneratedContent(const GeneratedContent& content);
  // One property per present field, in field order.
  GeneratedContent generatedContent() const;
};

using AnswerStep = BasicAnswerStep<false>;
using AnswerStepEN = BasicAnswerStep<true>;

}  // namespace nuvaro::worker
