/*
 * Drives the engine's answer step against a scripted model and checks what is sent to the model
 * and what comes back as reply, chunks and failure. `turnWith` builds a conversation with system,
 * user, assistant and tool messages, and `runStep` passes it to `respond` while recording both
 * callbacks. Answers have to be scripted before the run and under the output type the turn's
 * language selects: `AnswerStepEN` for "en", `AnswerStep` for "ja" and "fr". The static
 * `conversationPrompt` and `reply` are also tested directly, with no model involved.
 */
#include <gtest/gtest.h>

#include "platform/uuid/uuid.h"
#include "worker/engines/language/answer_step.h"
#include "worker/engines/language/foundation_models_engine.h"
#include "worker/engines/language/tests/scripted_language_model.h"

namespace nuvaro::worker {
namespace {

using namespace std::chrono_literals;
using testing::ScriptedLanguageModel;
using Role = AssistantMessage::Role;

// Initialises the message by position, so the order here must follow the member order of
// `AssistantMessage`; the two `nullopt` members stay absent in the turns built from it.
AssistantMessage message(Role role, std::string content, std::vector<ToolCall> calls = {}) {
  return {role, std::move(content), std::nullopt, std::move(calls), std::nullopt};
}

// The two system messages stand apart so that tests can see them joined as "S1\nS2" in the
// instructions. The assistant message with calls has the text "dropped", which must not turn up in
// the prompt, and 512 must come back as `maximumResponseTokens`.
AssistantTurn turnWith(std::vector<ToolSpec> tools, std::string language = "ja") {
  return {"turn-1",
          {message(Role::system, "S1"), message(Role::user, "質問"), message(Role::system, "S2"),
           message(Role::assistant, "dropped", {{"c1", "search", "{\"terms\":[\"a\"]}"}, {"c2", "open", "{}"}}),
           message(Role::tool, "結果"), message(Role::assistant, "途中の答え")},
          std::move(tools),
          512,
          std::move(language)};
}

struct Step {
  std::vector<std::string> chunks;
  // Number of times the engine ran the third argument of `respond`; one successful generation
  // gives 1.
  int pauses = 0;
  std::expected<AssistantReply, AnswerFailure> reply;
};

Step runStep(FoundationModelsEngine engine, const AssistantTurn& turn, const platform::CancellationToken& token = {}) {
  // The reply starts as a failure only to have a value to hold; the next statement overwrites it.
  Step step{{}, 0, std::unexpected(AnswerFailure{})};
  // The callback gets a view, so the text is copied into a string that outlives the call.
  step.reply = engine.respond(
      turn, [&](std::string_view chunk) { step.chunks.emplace_back(chunk); }, [&] { ++step.pauses; }, token);
  return step;
}

// System messages are left out, each tool call takes a line of its own, and a tool message gets a
// prefix. The language changes only this framing: the message texts stay Japanese in the "en"
// prompt.
TEST(AnswerStepLoopTest, ConversationPromptRendersEachRole) {
  EXPECT_EQ(FoundationModelsEngine::conversationPrompt(turnWith({})),
            "質問\n（道具 search {\"terms\":[\"a\"]} を呼んだ）\n（道具 open {} を呼んだ）\n道具の結果：結果\n途中の答え");
  EXPECT_EQ(FoundationModelsEngine::conversationPrompt(turnWith({}, "en")),
            "質問\n(called the tool search {\"terms\":[\"a\"]})\n(called the tool open {})\nTool result: 結果\n途中の答え");
}

TEST(AnswerStepLoopTest, InstructionsOptionsAndOutputType) {
  auto model = std::make_shared<ScriptedLanguageModel>();
  model->scriptValue(AnswerStepEN{{"answer", std::nullopt, std::nullopt, "Done"}});
  FoundationModelsEngine engine(60s, 300s, model);
  auto step = runStep(engine, turnWith({{"search", "Find", "{}"}}, "en"));
  ASSERT_TRUE(step.reply.has_value());
  EXPECT_EQ(step.pauses, 1);
  auto calls = model->calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].typeName, "AnswerStepEN");
  EXPECT_EQ(calls[0].instructions, "S1\nS2\nTools (arguments follow this JSON Schema):\n- search: Find {}");
  // Comparing with a turn that has no tools shows that the tool list reaches the instructions and
  // leaves the prompt unchanged.
  EXPECT_EQ(calls[0].prompt, FoundationModelsEngine::conversationPrompt(turnWith({}, "en")));
  EXPECT_TRUE(calls[0].includeSchemaInPrompt);
  EXPECT_EQ(calls[0].options, (GenerationOptions{GenerationOptions::Sampling::greedy, std::nullopt, 512}));

  // The model keeps the calls of earlier runs, so from here on the latest one is read with
  // `back()`.
  model->scriptValue(AnswerStep{{"answer", std::nullopt, std::nullopt, "答え"}});
  ASSERT_TRUE(runStep(engine, turnWith({{"search", "探す", "{}"}})).reply.has_value());
  EXPECT_EQ(model->calls().back().instructions, "S1\nS2\n道具（arguments はこの JSON Schema に合わせる）：\n- search：探す {}");

  // No system message and no tools: the instructions are the tool note alone.
  AssistantTurn bare{"t", {message(Role::user, "q")}, {}, 10, "fr"};
  // "fr" gets the Japanese type and wording, so English is not the fallback. The expected
  // instructions begin with a newline because the separator stays even when the joined system text
  // before it is empty.
  model->scriptValue(AnswerStep{{"answer", std::nullopt, std::nullopt, "答え"}});
  ASSERT_TRUE(runStep(engine, bare).reply.has_value());
  EXPECT_EQ(model->calls().back().typeName, "AnswerStep");
  EXPECT_EQ(model->calls().back().instructions, "\nもう道具は呼べません。action を answer にしてください。");
}

TEST(AnswerStepLoopTest, ReplyRules) {
  // Returns a reference into the reply, so the reply has to be a named local that outlives it.
  // `answer` below copies the text and can therefore take a temporary. `std::get` throws if the
  // reply holds the other alternative, which fails the test.
  auto call = [](const AssistantReply& reply) -> const AssistantReply::ToolCalls& {
    return std::get<AssistantReply::ToolCalls>(reply.value);
  };
  auto answer = [](const AssistantReply& reply) { return std::get<AssistantReply::Answer>(reply.value).text; };

  auto full = FoundationModelsEngine::reply({"tool", "search", "{\"a\":1}", "ignored"}, true);
  ASSERT_EQ(call(full).calls.size(), 1u);
  EXPECT_EQ(call(full).calls[0].name, "search");
  EXPECT_EQ(call(full).calls[0].argumentsJSON, "{\"a\":1}");
  EXPECT_FALSE(call(full).providerItemsJSON.has_value());
  const std::string& id = call(full).calls[0].id;
  EXPECT_TRUE(platform::UUID::parse(id).has_value());
  EXPECT_EQ(id, platform::UUID::parse(id)->text());  // upper case, 36 characters

  // A tool step without name or arguments is still a call: the name becomes "" and the arguments
  // "{}", which is valid JSON. Its id differs from the first one, so ids are made per reply.
  auto bare = FoundationModelsEngine::reply({"tool", std::nullopt, std::nullopt, std::nullopt}, true);
  EXPECT_EQ(call(bare).calls[0].name, "");
  EXPECT_EQ(call(bare).calls[0].argumentsJSON, "{}");
  EXPECT_NE(call(bare).calls[0].id, id);

  // With the flag false, a "tool" step becomes an answer made of its text, or of "" when the text
  // is absent.
  EXPECT_EQ(answer(FoundationModelsEngine::reply({"tool", "search", "{}", "text"}, false)), "text");
  EXPECT_EQ(answer(FoundationModelsEngine::reply({"tool", "search", "{}", std::nullopt}, false)), "");
  // The action is compared case-sensitively: "Tool" is not "tool", so this is an answer even with
  // the flag true.
  EXPECT_EQ(answer(FoundationModelsEngine::reply({"Tool", "search", "{}", "a"}, true)), "a");
  EXPECT_EQ(answer(FoundationModelsEngine::reply({"answer", "search", "{}", std::nullopt}, true)), "");
}

TEST(AnswerStepLoopTest, AnswerReachesOnChunkOnceEvenWhenEmpty) {
  auto model = std::make_shared<ScriptedLanguageModel>();
  // An absent answer text still gives one chunk, the empty string, whereas the tool step below
  // gives none.
  model->scriptValue(AnswerStep{{"answer", std::nullopt, std::nullopt, std::nullopt}});
  FoundationModelsEngine engine(60s, 300s, model);
  auto step = runStep(engine, turnWith({}));
  ASSERT_TRUE(step.reply.has_value());
  EXPECT_EQ(step.chunks, std::vector<std::string>{""});

  model->scriptValue(AnswerStep{{"tool", "search", std::nullopt, std::nullopt}});
  auto toolStep = runStep(engine, turnWith({{"search", "d", "{}"}}));
  ASSERT_TRUE(toolStep.reply.has_value());
  EXPECT_TRUE(toolStep.chunks.empty());
}

// Only missing assets, guardrail violations and refusals have a case of their own; the other
// failures listed become `invalidOutput`, and none of them emits a chunk.
TEST(AnswerStepLoopTest, FailureMapping) {
  using Case = AnswerFailure::Case;
  struct Row {
    ModelFailure failure;
    Case mapped;
  };
  for (const auto& [failure, mapped] : std::vector<Row>{
           {ModelFailure::generation(GenerationError::assetsUnavailable), Case::unavailable},
           {ModelFailure::generation(GenerationError::guardrailViolation), Case::refused},
           {ModelFailure::generation(GenerationError::refusal), Case::refused},
           {ModelFailure::generation(GenerationError::exceededContextWindowSize), Case::invalidOutput},
           {ModelFailure::generation(GenerationError::unsupportedLanguageOrLocale), Case::invalidOutput},
           {ModelFailure::other(), Case::invalidOutput},
       }) {
    auto model = std::make_shared<ScriptedLanguageModel>();
    model->scriptType("AnswerStep", {failure});
    auto step = runStep(FoundationModelsEngine(60s, 300s, model), turnWith({}));
    ASSERT_FALSE(step.reply.has_value());
    EXPECT_EQ(step.reply.error().kind, mapped);
    EXPECT_TRUE(step.chunks.empty());
  }
  // Content without `action` does not construct the step.
  auto model = std::make_shared<ScriptedLanguageModel>();
  model->scriptType("AnswerStep", {GeneratedContent{{"answer", "x"}}});
  EXPECT_EQ(runStep(FoundationModelsEngine(60s, 300s, model), turnWith({})).reply.error().kind, Case::invalidOutput);
}

TEST(AnswerStepLoopTest, CancellationIsReportedWithoutAChunk) {
  using Case = AnswerFailure::Case;
  auto model = std::make_shared<ScriptedLanguageModel>();
  model->scriptValue(AnswerStep{{"answer", std::nullopt, std::nullopt, "x"}});
  FoundationModelsEngine engine(60s, 300s, model);
  platform::CancellationSource cancelled;
  // Cancelled before the call although an answer without delay is scripted: cancellation must win,
  // and the answer must not reach the chunk callback.
  cancelled.cancel();
  auto afterSuccess = runStep(engine, turnWith({}), cancelled.token());
  EXPECT_EQ(afterSuccess.reply.error().kind, Case::cancelled);
  EXPECT_TRUE(afterSuccess.chunks.empty());

  // The 30 s delay keeps the answer from arriving before the cancellation at about 20 ms.
  model->scriptValue(AnswerStep{{"answer", std::nullopt, std::nullopt, "x"}}, 30s);
  platform::CancellationSource source;
  std::thread canceller([&] {
    std::this_thread::sleep_for(20ms);
    source.cancel();
  });
  // An `EXPECT` and not an `ASSERT`, so a mismatch still reaches `join`; destroying a joinable
  // thread would terminate the process.
  EXPECT_EQ(runStep(engine, turnWith({}), source.token()).reply.error().kind, Case::cancelled);
  canceller.join();
}

}  // namespace
}  // namespace nuvaro::worker
