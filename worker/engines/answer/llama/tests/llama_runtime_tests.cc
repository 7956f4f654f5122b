/*
 * Checks the runtime directly against a tiny model file: how a conversation is rendered to a
 * prompt, how greedy generation delivers its events, and how loading fails. The suite shares one
 * loaded runtime, and its helpers turn a question into prepared tokens and collect a run's events
 * together with its result. Since decoding is greedy, runs over the same tokens can be compared
 * chunk by chunk, leaving out the completion with its timings. Tests that need another chat
 * template or time budget load a runtime of their own.
 */
#include "worker/engines/answer/llama/llama_runtime.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/testing/temporary_folder.h"
#include "worker/engines/answer/llama/testing/tiny_model.h"

namespace nuvaro::worker::llama {
namespace {

using Json = nlohmann::ordered_json;
using platform::testing::TemporaryFolder;

// Tool calls and the call id keep their defaults; tests that need them set them on the result.
ChatMessage message(ChatMessage::Role role, std::string content) {
  ChatMessage result;
  result.role = role;
  result.content = std::move(content);
  return result;
}

// Sets neither tools nor additional context, so thinking stays at the template's own default here.
UserInput userInput(std::string question) {
  UserInput input;
  input.chat.push_back(message(ChatMessage::Role::user, std::move(question)));
  return input;
}

const std::filesystem::path kVocabulary = std::filesystem::path(NUVARO_LLAMA_VOCAB_DIR) / "ggml-vocab-llama-spm.gguf";

// One tiny model for the whole suite: writing and loading it takes a moment.
class LlamaRuntimeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new TemporaryFolder;
    ASSERT_TRUE(testing::writeTinyModel(*folder_ / "tiny.gguf", kVocabulary));
    auto loaded = LlamaRuntime::load(folder_->path());
    ASSERT_TRUE(loaded.has_value()) << loaded.error().message;
    // Moved to the heap because the runtime must outlive this function and serve the whole suite.
    runtime_ = new LlamaRuntime(std::move(*loaded));
  }
  // The runtime goes before the folder that holds its model file.
  static void TearDownTestSuite() {
    delete runtime_;
    delete folder_;
    runtime_ = nullptr;
    folder_ = nullptr;
  }

  // A failed preparation is recorded and an empty input returned, as a fatal assertion is not
  // possible in a function that returns a value.
  static LMInput question(const std::string& text) {
    auto prepared = runtime_->prepare(userInput(text));
    EXPECT_TRUE(prepared.has_value());
    return prepared.value_or(LMInput{});
  }

  // Keeps the events next to the result, so a run that failed still shows what it delivered before
  // it stopped.
  struct Run {
    std::vector<GenerationEvent> events;
    std::expected<void, LlamaError> result;
    // The events without the completion info, whose timings vary.
    std::vector<GenerationEvent> output() const { return {events.begin(), events.end() - (events.empty() ? 0 : 1)}; }
    // Joins the text chunks and skips the other events, the completion among them.
    std::string text() const {
      std::string joined;
      for (const auto& event : events) {
        if (const auto* chunk = std::get_if<TextChunk>(&event)) joined += chunk->text;
      }
      return joined;
    }
  };

  // The callback copies each event and returns true to ask for more; returning false would end the
  // run early.
  static Run generate(const LMInput& input, int maxTokens, const platform::CancellationToken& token = {}) {
    Run run;
    run.result = runtime_->generate(input, {.maxTokens = maxTokens}, token, [&](const GenerationEvent& event) {
      run.events.push_back(event);
      return true;
    });
    return run;
  }

  static inline TemporaryFolder* folder_ = nullptr;
  static inline LlamaRuntime* runtime_ = nullptr;
};

// A file replaced or truncated under a mapping would crash the worker, so the
// loaded model must hold no mapping of its file.
TEST_F(LlamaRuntimeTest, TheModelFileIsReadNotMapped) {
  // Linux lists the process's mappings here, with the path of each mapped file. The suite's
  // runtime is still loaded at this point, so a mapping of its model would show up.
  std::ifstream maps("/proc/self/maps");
  const std::string all((std::istreambuf_iterator<char>(maps)), std::istreambuf_iterator<char>());
  // Without this check the search below would also succeed on a list that could not be read.
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.find((*folder_ / "tiny.gguf").string()), std::string::npos);
}

TEST_F(LlamaRuntimeTest, RendersAConversationWithAToolCallAndItsResult) {
  ChatMessage call = message(ChatMessage::Role::assistant, "");
  // The arguments are ordered JSON, so "query" must come before "limit" in the rendered call.
  call.toolCalls = std::vector<ChatToolCall>{
      {.name = "search_memory", .arguments = Json{{"query", "Aiko promise"}, {"limit", 2}}, .id = "call-7"}};
  ChatMessage result = message(ChatMessage::Role::tool, "[1] Aiko: I'll send the slides on Friday.");
  result.toolCallID = "call-7";
  UserInput input;
  input.chat = {message(ChatMessage::Role::system, "You answer from the user's memory."),
                message(ChatMessage::Role::user, "What did Aiko promise?"), call, result};
  input.tools = {Json{{"type", "function"},
                      {"function",
                       {{"name", "search_memory"},
                        {"description", "Searches the memory."},
                        {"parameters",
                         {{"type", "object"}, {"properties", {{"query", {{"type", "string"}}}}}, {"required", {"query"}}}}}}}};
  input.additionalContext = Json{{"enable_thinking", false}};
  auto prepared = runtime_->prepare(input);
  ASSERT_TRUE(prepared.has_value()) << prepared.error().message;
  // The system text and the tool list share one system turn, and the tool's result comes back
  // inside a user turn. The assistant's empty content adds nothing before its call, and the id
  // "call-7" does not appear in the prompt: the order of the messages links call and result.
  EXPECT_EQ(prepared->text,
            "<|im_start|>system\n"
            "You answer from the user's memory.\n\n"
            "# Tools\n\n"
            "You may call one or more functions to assist with the user query.\n\n"
            "You are provided with function signatures within <tools></tools> XML tags:\n"
            "<tools>\n"
            "{\"type\": \"function\", \"function\": {\"name\": \"search_memory\", \"description\": \"Searches the "
            "memory.\", \"parameters\": {\"type\": \"object\", \"properties\": {\"query\": {\"type\": \"string\"}}, "
            "\"required\": [\"query\"]}}}\n"
            "</tools>\n\n"
            "For each function call, return a json object with function name and arguments within "
            "<tool_call></tool_call> XML tags:\n"
            "<tool_call>\n"
            "{\"name\": <function-name>, \"arguments\": <args-json-object>}\n"
            "</tool_call><|im_end|>\n"
            "<|im_start|>user\nWhat did Aiko promise?<|im_end|>\n"
            "<|im_start|>assistant\n"
            "<tool_call>\n{\"name\": \"search_memory\", \"arguments\": {\"query\": \"Aiko promise\", \"limit\": 2}}\n"
            "</tool_call><|im_end|>\n"
            "<|im_start|>user\n<tool_response>\n[1] Aiko: I'll send the slides on Friday.\n</tool_response><|im_end|>\n"
            "<|im_start|>assistant\n"
            "<think>\n\n</think>\n\n");
  EXPECT_TRUE(prepared->toolCallsRecognised);
}

TEST_F(LlamaRuntimeTest, GreedyOutputIsTheSameTwiceAndStopsAtTheLimit) {
  const LMInput input = question("Tell me about the meeting.");
  const Run first = generate(input, 24);
  const Run second = generate(input, 24);
  ASSERT_TRUE(first.result.has_value());
  ASSERT_TRUE(second.result.has_value());
  EXPECT_FALSE(first.text().empty());
  // Compares chunk by chunk, so the text must be split at the same places too, not just read the
  // same when joined.
  EXPECT_EQ(first.output(), second.output());

  const auto& info = std::get<GenerationInfo>(first.events.back());
  // Exactly 24 means that the limit ended the run; an end token from the model would have given
  // fewer.
  EXPECT_EQ(info.generatedTokenCount, 24);
  EXPECT_EQ(info.promptTokenCount, static_cast<int>(input.tokens.size()));

  const Run shorter = generate(input, 5);
  EXPECT_EQ(std::get<GenerationInfo>(shorter.events.back()).generatedTokenCount, 5);
  // The limit must not influence which tokens are chosen, so 5 tokens give the beginning of what
  // 24 give.
  EXPECT_TRUE(first.text().starts_with(shorter.text()));
}

TEST_F(LlamaRuntimeTest, ChunksComeInOrderWithTheInfoLast) {
  const LMInput input = question("Order, please.");
  const Run run = generate(input, 16);
  ASSERT_TRUE(run.result.has_value());
  ASSERT_GE(run.events.size(), 2u);
  // Written as i + 1 < size() so that an unsigned size of 0 could not wrap round.
  for (std::size_t i = 0; i + 1 < run.events.size(); ++i) {
    EXPECT_FALSE(std::holds_alternative<GenerationInfo>(run.events[i])) << "event " << i;
  }
  ASSERT_TRUE(std::holds_alternative<GenerationInfo>(run.events.back()));

  // A shorter run makes the same first chunks, in the same order.
  const Run shorter = generate(input, 6);
  ASSERT_TRUE(shorter.result.has_value());
  const auto head = shorter.output();
  ASSERT_FALSE(head.empty());
  // std::equal with three iterators reads as many elements from the second range as the first one
  // has, so the longer run must have at least that many.
  ASSERT_LE(head.size(), run.output().size());
  EXPECT_TRUE(std::equal(head.begin(), head.end(), run.events.begin()));
}

TEST_F(LlamaRuntimeTest, CancellationEndsTheStepWithinOneToken) {
  const LMInput input = question("Go on for a while.");
  platform::CancellationSource source;
  int eventsAfterCancel = 0;
  int chunks = 0;
  const auto result = runtime_->generate(input, {.maxTokens = 200}, source.token(), [&](const GenerationEvent& event) {
    // Checked before the cancellation below, so the chunk that cancels is not counted itself; an
    // event delivered after it would be.
    if (source.isCancelled()) ++eventsAfterCancel;
    // The count rises for text chunks alone, and the third one cancels.
    if (std::holds_alternative<TextChunk>(event) && ++chunks == 3) source.cancel();
    return true;
  });
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().code, LlamaErrorCode::cancelled);
  EXPECT_EQ(eventsAfterCancel, 0);

  platform::CancellationSource already;
  already.cancel();
  const Run none = generate(input, 10, already.token());
  ASSERT_FALSE(none.result.has_value());
  EXPECT_EQ(none.result.error().code, LlamaErrorCode::cancelled);
  // A token cancelled before the start lets no event through at all.
  EXPECT_TRUE(none.events.empty());
}

TEST_F(LlamaRuntimeTest, AConsumerThatStopsEndsTheSequence) {
  int events = 0;
  const auto result = runtime_->generate(question("Stop early."), {.maxTokens = 50}, {}, [&](const GenerationEvent&) {
    // Returns true for the first event and false for the second. Stopping this way is a normal
    // end, so the result holds no error, unlike a cancellation.
    return ++events < 2;
  });
  EXPECT_TRUE(result.has_value());
  EXPECT_EQ(events, 2);
}

TEST_F(LlamaRuntimeTest, LongPromptsAreFedInBatches) {
  std::string longText;
  for (int i = 0; i < 300; ++i) longText += "word" + std::to_string(i) + " ";
  const LMInput input = question(longText);
  // Makes sure the prompt is long enough to be split at the default step.
  ASSERT_GT(input.tokens.size(), 1024u);
  const Run batched = generate(input, 4);
  ASSERT_TRUE(batched.result.has_value()) << batched.result.error().message;
  Run whole;
  // The same prompt with a larger step. The text must match, so the way a prompt is divided may
  // not change the positions or the state that the reply starts from.
  whole.result = runtime_->generate(input, {.maxTokens = 4, .prefillStepSize = 4096}, {}, [&](const GenerationEvent& event) {
    whole.events.push_back(event);
    return true;
  });
  ASSERT_TRUE(whole.result.has_value()) << whole.result.error().message;
  EXPECT_EQ(batched.text(), whole.text());
}

TEST_F(LlamaRuntimeTest, ToolsNeedAFamilyWithToolCalls) {
  TemporaryFolder plain;
  // A template that prints just roles and contents and has no branch for tools.
  ASSERT_TRUE(testing::writeTinyModel(plain / "plain.gguf", kVocabulary,
                                      "{% for message in messages %}<|im_start|>{{ message.role }}\n"
                                      "{{ message.content }}<|im_end|>\n{% endfor %}"));
  auto loaded = LlamaRuntime::load(plain.path());
  ASSERT_TRUE(loaded.has_value()) << loaded.error().message;
  const auto chat = loaded->prepare(userInput("Hi"));
  ASSERT_TRUE(chat.has_value()) << chat.error().message;
  // The template itself has no line that opens a reply, yet the prompt must end with the
  // assistant's opening, or the model would not know that it is its turn.
  EXPECT_EQ(chat->text, "<|im_start|>user\nHi<|im_end|>\n<|im_start|>assistant\n");
  EXPECT_FALSE(chat->toolCallsRecognised);

  UserInput withToolList = userInput("Hi");
  // A bare stub is enough, because the template cannot show tools whatever they contain. The
  // request is refused instead of dropping the tools unnoticed.
  withToolList.tools = {Json{{"type", "function"}}};
  const auto withTools = loaded->prepare(withToolList);
  ASSERT_FALSE(withTools.has_value());
  EXPECT_EQ(withTools.error().code, LlamaErrorCode::templateUnsupported);
}

TEST(LlamaRuntimeLoad, FoldersWithoutExactlyOneReadableModelFail) {
  TemporaryFolder empty;
  EXPECT_EQ(LlamaRuntime::load(empty.path()).error().code, LlamaErrorCode::modelNotFound);
  // A folder that does not exist gives the same code as one without a model.
  EXPECT_EQ(LlamaRuntime::load(empty / "missing").error().code, LlamaErrorCode::modelNotFound);

  TemporaryFolder truncated;
  ASSERT_TRUE(testing::writeTinyModel(truncated / "model.gguf", kVocabulary));
  // Cutting the file in half keeps its beginning, so it still starts like a model but lacks the
  // data that follows.
  std::filesystem::resize_file(truncated / "model.gguf", std::filesystem::file_size(truncated / "model.gguf") / 2);
  EXPECT_EQ(LlamaRuntime::load(truncated.path()).error().code, LlamaErrorCode::modelRefused);

  TemporaryFolder notAModel;
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // load reads it.
  std::ofstream(notAModel / "model.gguf") << "not a model";
  EXPECT_EQ(LlamaRuntime::load(notAModel.path()).error().code, LlamaErrorCode::modelRefused);

  TemporaryFolder two;
  ASSERT_TRUE(testing::writeTinyModel(two / "a.gguf", kVocabulary));
  std::filesystem::copy_file(two / "a.gguf", two / "b.gguf");
  // Both files are sound; with two candidates the load picks neither and reports that no model was
  // found.
  EXPECT_EQ(LlamaRuntime::load(two.path()).error().code, LlamaErrorCode::modelNotFound);
}

// A decode that runs past its budget stops there with decodeFailed, in the
// prompt as in the reply; the budget grows with the prompt and the reply.
TEST_F(LlamaRuntimeTest, AGenerationStopsAtItsDeadline) {
  // Zero durations make a limit of zero for a prompt and reply of whatever length. The budget is
  // given at load, which is why this test cannot use the shared runtime.
  const DecodeBudget none{.base = {}, .perPromptToken = {}, .perReplyToken = {}};
  auto loaded = LlamaRuntime::load(folder_->path(), {}, none);
  ASSERT_TRUE(loaded.has_value()) << loaded.error().message;
  const LMInput input = question("Go on for a while.");
  int events = 0;
  const auto result = loaded->generate(input, {.maxTokens = 100}, {}, [&](const GenerationEvent&) { return ++events > 0; });
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().code, LlamaErrorCode::decodeFailed);
  EXPECT_NE(result.error().message.find("ran past its deadline"), std::string::npos) << result.error().message;
  // The deadline passed while the prompt was being decoded, before there was anything to deliver.
  EXPECT_EQ(events, 0);

  // A budget for a few tokens' time, with a reply's budget far longer: the
  // generation ends at the deadline, not at its token limit.
  const DecodeBudget short_{.base = std::chrono::milliseconds(300), .perPromptToken = {}, .perReplyToken = {}};
  auto shortLoaded = LlamaRuntime::load(folder_->path(), {}, short_);
  ASSERT_TRUE(shortLoaded.has_value());
  int chunks = 0;
  const auto stopped = shortLoaded->generate(input, {.maxTokens = 100000}, {}, [&](const GenerationEvent& event) {
    if (std::holds_alternative<TextChunk>(event)) ++chunks;
    return true;
  });
  ASSERT_FALSE(stopped.has_value());
  // The message speaks of 1 s for a limit of 300 ms: it counts whole seconds and does not round
  // down to 0.
  EXPECT_NE(stopped.error().message.find("ran past its deadline of 1 s"), std::string::npos) << stopped.error().message;
  EXPECT_LT(chunks, 4000);

  const DecodeBudget budget;
  EXPECT_EQ(budget.limit(0, 0), budget.base);
  EXPECT_EQ(budget.limit(100, 10), budget.base + 100 * budget.perPromptToken + 10 * budget.perReplyToken);
  // Negative counts are taken as zero, so the limit never falls below the base.
  EXPECT_EQ(budget.limit(-5, -1), budget.base);
}

TEST(LlamaRuntimeLoad, StepContextsFitThePromptAndReplyWithinTheCap) {
  // Prompt and reply plus one more place: 100 + 50 + 1 = 151. The third argument is an upper
  // bound, so 120 cuts the same request to 120.
  EXPECT_EQ(stepContextSize(100, 50, 4096), 151);
  EXPECT_EQ(stepContextSize(100, 50, 120), 120);
  // A bound of 0 does not shrink the context to nothing; the 20501 places asked for come down to
  // the cap instead.
  EXPECT_EQ(stepContextSize(20000, 500, 0), kContextCap);
  // A negative reply length counts as 0, which leaves 10 + 0 + 1 = 11.
  EXPECT_EQ(stepContextSize(10, -3, 4096), 11);
}

}  // namespace
}  // namespace nuvaro::worker::llama
