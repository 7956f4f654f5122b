/*
 * Describes, reads and writes the structured output of an answer step, in a Japanese and an
 * English twin. The property names tie the three methods together: a name changed in the schema
 * has to change in the reader and the writer too. The twins differ in type name and guide texts,
 * not in their properties.
 */
#include "worker/engines/language/answer_step.h"

namespace nuvaro::worker {

template <bool E>
GenerationSchema BasicAnswerStep<E>::generationSchema() {
  using Kind = GenerationValueType::Kind;
  auto text = [](std::string_view japanese, std::string_view english) { return std::string(E ? english : japanese); };
  return {std::string(typeName),
          {{"action", text("道具を呼ぶなら tool、答えるなら answer", "tool to call a tool, answer to answer"), {Kind::string, nullptr},
            {GenerationGuide::choice({"tool", "answer"})}, false},
           {"tool", text("呼ぶ道具の名前（action が tool のとき）", "The name of the tool to call (when action is tool)"),
            {Kind::string, nullptr}, {}, true},
           {"arguments",
            text("道具の引数の JSON（例: {\"terms\":[\"見積もり\"],\"period\":\"先週\"}）",
                 "The tool's arguments as JSON (e.g. {\"terms\":[\"estimate\"],\"period\":\"last week\"})"),
            {Kind::string, nullptr}, {}, true},
           {"answer",
            text("答えの文と、最後の「次の質問:」の行（action が answer のとき）",
                 "The answer, and the \"Next questions:\" lines at its end (when action is answer)"),
            {Kind::string, nullptr}, {}, true}}};
}

template <bool E>
auto BasicAnswerStep<E>::fromGeneratedContent(const GeneratedContent& content) -> std::expected<BasicAnswerStep, ContentError> {
  ContentReader read(content);
  BasicAnswerStep step;
  step.action = read.text("action");
  step.tool = read.optionalText("tool");
  step.arguments = read.optionalText("arguments");
  step.answer = read.optionalText("answer");
  // The reads above return plain values; a missing or mistyped property comes out here as the
  // error.
  return read.finish(std::move(step));
}

template <bool E>
GeneratedContent BasicAnswerStep<E>::generatedContent() const {
  GeneratedContent content = {{"action", action}};
  if (tool) content["tool"] = *tool;
  if (arguments) content["arguments"] = *arguments;
  if (answer) content["answer"] = *answer;
  return content;
}

// The member templates are defined in this source file, so both twins are instantiated here for
// other files to link against.
template struct BasicAnswerStep<false>;
template struct BasicAnswerStep<true>;

}  // namespace nuvaro::worker
