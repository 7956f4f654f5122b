/*
 * Writes a tiny model to a temporary folder and drives it through three layers in turn: the
 * loaded-model interface, the answer engine built on it, and the slot that picks an engine for a
 * chosen folder. The fixture holds the same file loaded twice, once behind the interface and once
 * as a direct runtime, so that tokens and events from the two paths can be compared. A turn
 * becomes chat messages, then prepared tokens, then a stream that is read until it yields nothing.
 * Decoding is greedy throughout, which is what makes exact comparison possible. The rest covers
 * cancellation, dropped streams, refused settings and failed loads.
 */
#include "worker/engines/answer/llama/llama_local_model_runtime.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "platform/testing/temporary_folder.h"
#include "platform/text/trimming.h"
#include "worker/engines/answer/answer_engine_slot.h"
#include "worker/engines/answer/llama/llama_runtime.h"
#include "worker/engines/answer/llama/testing/tiny_model.h"
#include "worker/engines/answer/local_model_input.h"
#include "worker/engines/answer/mlx_answer_engine.h"

namespace nuvaro::worker::llama {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;
using platform::testing::TemporaryFolder;
using Case = AnswerFailure::Case;

// The build must define the macro as a string literal for this to compile. The tests in this file
// hand the path to writeTinyModel.
const std::filesystem::path kVocabulary = std::filesystem::path(NUVARO_LLAMA_VOCAB_DIR) / "ggml-vocab-llama-spm.gguf";

// Makes a turn with a single user message and no tools. The limit travels inside the turn, where
// the engine and the slot can read it; tests that go through stream() pass the limit again,
// because prepared() forwards just the messages.
AssistantTurn question(std::string text, std::int64_t maxOutputTokens) {
  return AssistantTurn{"t1", {{AssistantMessage::Role::user, std::move(text), std::nullopt, {}, std::nullopt}}, {},
                       maxOutputTokens, "en"};
}

// Blocks in next() until the generation is over. An empty result ends the loop after a failure
// just as after a normal end, so a caller that must tell them apart looks at failure() afterwards.
std::vector<GenerationEvent> drain(GenerationStream& stream) {
  std::vector<GenerationEvent> events;
  while (auto event = stream.next()) events.push_back(std::move(*event));
  return events;
}

// One tiny model for the suite, loaded both through the interface and directly.
class LlamaLocalModelRuntimeTest : public ::testing::Test {
 protected:
  // A fatal assertion leaves just this function, so the pointers not yet assigned stay null and
  // the tear-down can still delete them.
  static void SetUpTestSuite() {
    folder_ = new TemporaryFolder;
    ASSERT_TRUE(testing::writeTinyModel(*folder_ / "tiny.gguf", kVocabulary));
    auto loaded = llamaLocalModelRuntime()->load(folder_->path().string(), {});
    ASSERT_TRUE(loaded.has_value()) << loaded.error().message;
    // Takes the model out of its unique_ptr; from here the fixture owns it until TearDownTestSuite
    // deletes it.
    model_ = loaded->release();
    auto direct = LlamaRuntime::load(folder_->path());
    ASSERT_TRUE(direct.has_value()) << direct.error().message;
    direct_ = new LlamaRuntime(std::move(*direct));
  }
  // Both models go before the folder that holds their file. The pointers are reset because the
  // engine suite further down derives from this fixture and shares these statics: googletest runs
  // the set-up and tear-down again for that suite, and the set-up fills them anew.
  static void TearDownTestSuite() {
    delete model_;
    delete direct_;
    delete folder_;
    model_ = nullptr;
    direct_ = nullptr;
    folder_ = nullptr;
  }

  // Uses EXPECT because a fatal assertion cannot be used in a function that returns a value. A
  // failed preparation is recorded and an empty input returned. Thinking is turned off here, so a
  // direct preparation must turn it off too if its tokens are to match.
  static PreparedInput prepared(const AssistantTurn& turn) {
    auto input = model_->prepare(chatMessages(turn), {}, Json{{"enable_thinking", false}});
    EXPECT_TRUE(input.has_value());
    return input.value_or(PreparedInput{});
  }

  // Returns null if the generation did not start, after recording the failure. Callers dereference
  // the result at once, so they must pass input and settings that are accepted.
  static std::unique_ptr<GenerationStream> stream(const PreparedInput& input, std::int64_t maxTokens,
                                                  const platform::CancellationToken& cancellation = {}) {
    auto started = model_->generate(input, answerGenerationSettings(maxTokens), cancellation);
    EXPECT_TRUE(started.has_value());
    return started ? std::move(*started) : nullptr;
  }

  static inline TemporaryFolder* folder_ = nullptr;
  static inline LoadedModel* model_ = nullptr;
  static inline LlamaRuntime* direct_ = nullptr;
};

TEST_F(LlamaLocalModelRuntimeTest, TheStreamCarriesTheEventsOfTheDirectGeneration) {
  const AssistantTurn turn = question("What did we decide?", 12);
  const PreparedInput input = prepared(turn);
  const auto direct = direct_->prepare(
      UserInput{.chat = chatMessages(turn), .tools = {}, .additionalContext = Json{{"enable_thinking", false}}});
  ASSERT_TRUE(direct.has_value());
  // Equal tokens come first: with different prompts, comparing the events below would say nothing
  // about the stream.
  EXPECT_EQ(input.tokens, direct->tokens);

  std::vector<GenerationEvent> expected;
  ASSERT_TRUE(direct_->generate(*direct, {.maxTokens = 12}, {}, [&](const GenerationEvent& event) {
    expected.push_back(event);
    return true;
  }));
  // The temporary stream lives until the end of the full expression, so it outlasts the drain.
  const std::vector<GenerationEvent> events = drain(*stream(input, 12));
  ASSERT_EQ(events.size(), expected.size());
  ASSERT_TRUE(std::holds_alternative<GenerationInfo>(events.back()));
  // The last event is compared by its counts alone, since the completion also carries timings that
  // differ between runs.
  EXPECT_EQ(std::vector(events.begin(), events.end() - 1), std::vector(expected.begin(), expected.end() - 1));
  // Exactly 12 tokens means that the limit ended the run, not an end token from the model.
  EXPECT_EQ(std::get<GenerationInfo>(events.back()).generatedTokenCount, 12);
  EXPECT_EQ(std::get<GenerationInfo>(events.back()).promptTokenCount, static_cast<std::int64_t>(input.tokens.size()));
}

// The host's schemas and arguments reach the model with their keys in the
// order written, as the family's own templates show them.
TEST_F(LlamaLocalModelRuntimeTest, PromptsKeepTheKeyOrderOfSchemasAndArguments) {
  // "zeta" stands before "alpha" in both the arguments and the schema, the reverse of alphabetical
  // order, so a JSON type that sorts its keys anywhere along the way would make the searches below
  // fail.
  AssistantTurn turn = question("Find it.", 8);
  turn.messages.push_back({AssistantMessage::Role::assistant, "", std::nullopt,
                           {{"call-1", "search", R"({"zeta": "z", "alpha": 1})"}}, std::nullopt});
  turn.messages.push_back({AssistantMessage::Role::tool, "none", "call-1", {}, std::nullopt});
  turn.tools = {{"search", "Searches.", R"({"type": "object", "properties": {"zeta": {"type": "string"}, "alpha": {"type": "integer"}}})"}};
  std::vector<Json> tools;
  for (const ToolSpec& tool : turn.tools) tools.push_back(toolSpecification(tool));
  const Json context{{"enable_thinking", false}};

  const auto direct = direct_->prepare(UserInput{.chat = chatMessages(turn), .tools = tools, .additionalContext = context});
  ASSERT_TRUE(direct.has_value()) << direct.error().message;
  EXPECT_NE(direct->text.find(R"({"type": "function", "function": {"name": "search", "description": "Searches.", )"
                              R"("parameters": {"type": "object", "properties": {"zeta": {"type": "string"}, "alpha": )"),
            std::string::npos)
      << direct->text;
  EXPECT_NE(direct->text.find(R"({"name": "search", "arguments": {"zeta": "z", "alpha": 1}})"), std::string::npos);
  // With enable_thinking false the prompt already contains a closed, empty think block, and the
  // reply starts after it.
  EXPECT_TRUE(direct->text.ends_with("<|im_start|>assistant\n<think>\n\n</think>\n\n"));

  // The interface must render the same prompt from the same messages, tools and context; equal
  // tokens show that it kept the key order as well.
  const auto input = model_->prepare(chatMessages(turn), tools, context);
  ASSERT_TRUE(input.has_value()) << input.error().message;
  EXPECT_EQ(input->tokens, direct->tokens);
}

// While the reader waits (the engine pauses for a transcription), the model
// makes no more than the queue holds: cancelling afterwards leaves only those.
TEST_F(LlamaLocalModelRuntimeTest, AReaderThatWaitsHoldsTheGenerationBack) {
  platform::CancellationSource source;
  const auto generation = stream(prepared(question("Keep going.", 400)), 400, source.token());
  // The first event proves that the generation is running before the wait begins.
  ASSERT_TRUE(generation->next().has_value());
  // Long enough for an unbounded producer to run far past the queue's capacity, which would then
  // show in the count below.
  std::this_thread::sleep_for(1s);
  source.cancel();
  EXPECT_LE(drain(*generation).size(), kGenerationQueueCapacity);
}

TEST_F(LlamaLocalModelRuntimeTest, CancellingOrDroppingStopsTheGeneration) {
  const PreparedInput input = prepared(question("Go on for a while.", 400));

  platform::CancellationSource source;
  auto cancelled = stream(input, 400, source.token());
  // Three events are read first, so the cancellation lands in the middle of a running generation.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(cancelled->next().has_value());
  source.cancel();
  const std::vector<GenerationEvent> rest = drain(*cancelled);
  EXPECT_LE(rest.size(), kGenerationQueueCapacity);  // what was queued already, and no completion
  for (const auto& event : rest) EXPECT_FALSE(std::holds_alternative<GenerationInfo>(event));
  // The drain ended on an empty event, which alone does not tell a cancelled stream from a
  // finished one; the failure does.
  ASSERT_TRUE(cancelled->failure().has_value());
  EXPECT_TRUE(cancelled->failure()->message.starts_with("cancelled: "));

  platform::CancellationSource before;
  before.cancel();
  // A token cancelled beforehand does not make generate() fail: the stream is still handed out,
  // and its first read yields nothing.
  EXPECT_FALSE(stream(input, 400, before.token())->next().has_value());

  // Dropped while the model generates: the drop waits for the thread, and the
  // model is ready for the next step.
  auto dropped = stream(input, 400);
  // Waiting for one event makes sure the thread is at work when the stream is dropped.
  ASSERT_TRUE(dropped->next().has_value());
  dropped.reset();
  const auto next = stream(input, 3);
  EXPECT_FALSE(drain(*next).empty());
  EXPECT_EQ(next->failure(), std::nullopt);
}

TEST(LlamaGenerateParameters, OnlyGreedySettingsAreAccepted) {
  const GenerationSettings greedy = answerGenerationSettings(300);
  const auto parameters = generateParameters(greedy);
  ASSERT_TRUE(parameters.has_value());
  EXPECT_EQ(parameters->maxTokens, 300);
  EXPECT_EQ(parameters->prefillStepSize, 512);

  // Each entry changes one setting of an accepted greedy set, so a refusal can be put down to that
  // setting, and the name says which one failed.
  const std::vector<std::pair<std::string, std::function<void(GenerationSettings&)>>> refused = {
      {"temperature", [](GenerationSettings& s) { s.temperature = 0.7; }},
      {"top-p", [](GenerationSettings& s) { s.topP = 0.9; }},
      {"top-k", [](GenerationSettings& s) { s.topK = 40; }},
      {"min-p", [](GenerationSettings& s) { s.minP = 0.05; }},
      {"repetition", [](GenerationSettings& s) { s.repetitionPenalty = 1.1; }},
      {"presence", [](GenerationSettings& s) { s.presencePenalty = 0.5; }},
      {"frequency", [](GenerationSettings& s) { s.frequencyPenalty = 0.5; }},
      {"quantised cache", [](GenerationSettings& s) { s.kvBits = 4; }},
      {"cache limit", [](GenerationSettings& s) { s.maxKVSize = 1024; }},
  };
  for (const auto& [name, change] : refused) {
    GenerationSettings settings = greedy;
    change(settings);
    EXPECT_FALSE(generateParameters(settings).has_value()) << name;
  }

  // Meaningless under greedy decoding, so ignored.
  GenerationSettings ignored = greedy;
  ignored.seed = 42;
  ignored.repetitionContextSize = ignored.presenceContextSize = ignored.frequencyContextSize = 64;
  ignored.kvGroupSize = 32;
  ignored.quantizedKVStart = 5000;
  EXPECT_EQ(generateParameters(ignored), parameters);

  GenerationSettings extreme = greedy;
  // The shift needs a 64-bit operand. 2^40 is 1,099,511,627,776, more than an int holds, so the
  // limit must be clamped to the largest int instead of being cut to its low bits, which would
  // give 0.
  extreme.maxTokens = std::int64_t{1} << 40;
  // A step of 0 would never advance through the prompt, so it is raised to 1; a huge step comes
  // down to the context cap.
  extreme.prefillStepSize = 0;
  EXPECT_EQ(generateParameters(extreme)->maxTokens, std::numeric_limits<int>::max());
  EXPECT_EQ(generateParameters(extreme)->prefillStepSize, 1);
  extreme.prefillStepSize = std::int64_t{1} << 40;
  EXPECT_EQ(generateParameters(extreme)->prefillStepSize, kContextCap);
}

// The refusal comes from generate() itself as an error, so no stream exists that would have to be
// drained or dropped.
TEST_F(LlamaLocalModelRuntimeTest, RefusedSettingsDoNotStartAGeneration) {
  GenerationSettings sampled = answerGenerationSettings(8);
  sampled.temperature = 0.8;
  const auto started = model_->generate(prepared(question("Hi", 8)), sampled, {});
  ASSERT_FALSE(started.has_value());
  EXPECT_NE(started.error().message.find("greedily"), std::string::npos);
}

TEST(LlamaLocalModelRuntimeLoad, FailuresAreRuntimeErrorsWithTheirCode) {
  const auto runtime = llamaLocalModelRuntime();
  TemporaryFolder empty;
  const auto none = runtime->load(empty.path().string(), {});
  ASSERT_FALSE(none.has_value());
  // The interface's error is checked through its message, where the code stands as a prefix.
  EXPECT_TRUE(none.error().message.starts_with("modelNotFound: ")) << none.error().message;

  TemporaryFolder folder;
  ASSERT_TRUE(testing::writeTinyModel(folder / "tiny.gguf", kVocabulary));
  platform::CancellationSource cancelled;
  // The folder holds a sound model, so the cancelled token is the one reason left for the load to
  // fail.
  cancelled.cancel();
  const auto stopped = runtime->load(folder.path().string(), cancelled.token());
  ASSERT_FALSE(stopped.has_value());
  EXPECT_TRUE(stopped.error().message.starts_with("cancelled: ")) << stopped.error().message;
}

// The local-model engine over the tiny model. Its random weights never write a
// `<tool_call>` block, so the text-then-calls order is covered over a
// scripted runtime; here every event is text but the completion last.
class LocalAnswerEngineOnTinyModel : public LlamaLocalModelRuntimeTest {
 protected:
  // Loads the file afresh on each call, apart from the fixture's model_, so an engine's steps
  // share no state with the other tests.
  std::shared_ptr<MLXAnswerEngine> engine() {
    auto loaded = MLXAnswerEngine::load(llamaLocalModelRuntime(), folder_->path().string(), {});
    EXPECT_TRUE(loaded.has_value());
    return loaded.value_or(nullptr);
  }
};

TEST_F(LocalAnswerEngineOnTinyModel, PausesBeforeEveryFourthEventAndAnswersWithTheTrimmedText) {
  std::vector<std::string> chunks;
  // Holds the number of chunks already delivered when each pause happened, which places the pauses
  // between the events.
  std::vector<std::size_t> chunksAtPause;
  const AnswerOutcome reply = engine()->respond(
      question("Tell me about the meeting.", 30), [&](std::string_view chunk) { chunks.emplace_back(chunk); },
      [&] { chunksAtPause.push_back(chunks.size()); }, {});
  ASSERT_TRUE(reply.has_value()) << reply.error().rawValue();

  const std::size_t events = chunks.size() + 1;  // the completion comes last
  // At least eight events give two pauses or more, enough to check their spacing.
  ASSERT_GE(events, 8u);
  EXPECT_EQ(chunksAtPause.size(), events / 4);
  // The pauses fall before events 4, 8, 12 and so on, when 3, 7 and 11 chunks are out. With 7
  // chunks and the completion there are 8 events and 8 / 4 = 2 pauses, the second just before the
  // completion.
  for (std::size_t i = 0; i < chunksAtPause.size(); ++i) EXPECT_EQ(chunksAtPause[i], 4 * i + 3) << "pause " << i;

  std::string joined;
  for (const auto& chunk : chunks) joined += chunk;
  // Chunks are passed on with their white space; trimming applies to the joined reply alone.
  EXPECT_EQ(*reply, AssistantReply::answer(std::string(platform::trimmedWhiteSpace(joined))));
}

TEST_F(LocalAnswerEngineOnTinyModel, ACancelledStepEndsAtTheNextEvent) {
  platform::CancellationSource source;
  int chunks = 0;
  const AnswerOutcome reply = engine()->respond(
      question("Go on for a while.", 400),
      [&](std::string_view) {
        // Cancels from inside the chunk callback. The count must stay at 2, so text that was
        // already queued behind this chunk is not delivered either.
        if (++chunks == 2) source.cancel();
      },
      [] {}, source.token());
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error().kind, Case::cancelled);
  EXPECT_EQ(chunks, 2);
}

// Stands in for the factory of the built-in engine. If the slot falls back to it instead of
// reporting a chosen model as unavailable, the test fails here.
std::shared_ptr<AnswerEngine> noBuiltInEngine() {
  ADD_FAILURE() << "the built-in engine answered a turn for a chosen model";
  return nullptr;
}

TEST(LocalModelThroughTheSlot, AChosenFolderAnswersOrIsUnavailable) {
  TemporaryFolder models;
  std::filesystem::create_directory(models / "tiny");
  std::filesystem::create_directory(models / "empty");
  ASSERT_TRUE(testing::writeTinyModel(models / "tiny" / "tiny.gguf", kVocabulary));

  AnswerEngineSlot slot(noBuiltInEngine, localModelLoader(llamaLocalModelRuntime()), AnswerEngineSlot::kWorkerLimits);
  slot.use(AnswerModelChoice{"tiny", *URL::fileURL((models / "tiny").string(), true)});
  std::vector<std::string> chunks;
  const AnswerOutcome reply = slot.respond(question("What did Aiko promise?", 16),
                                           [&](std::string_view chunk) { chunks.emplace_back(chunk); });
  ASSERT_TRUE(reply.has_value()) << reply.error().rawValue();
  const auto* answer = std::get_if<AssistantReply::Answer>(&reply->value);
  ASSERT_NE(answer, nullptr);
  ASSERT_FALSE(chunks.empty());
  std::string joined;
  for (const auto& chunk : chunks) joined += chunk;
  EXPECT_EQ(answer->text, platform::trimmedWhiteSpace(joined));

  slot.use(AnswerModelChoice{"empty", *URL::fileURL((models / "empty").string(), true)});
  const AnswerOutcome unavailable = slot.respond(question("Anyone there?", 16), [](std::string_view) {});
  ASSERT_FALSE(unavailable.has_value());
  // Choosing the empty folder raises no error in use(); the failure shows as the outcome of the
  // next respond().
  EXPECT_EQ(unavailable.error().kind, Case::unavailable);

  // A file llama.cpp would abort on answers as a missing model does, and the
  // sound model serves again when it is chosen.
  std::filesystem::create_directory(models / "hostile");
  // Copies the sound model into a folder of its own and sets its block count to 0, leaving the
  // original for the last step.
  ASSERT_TRUE(testing::rewriteModel(models / "tiny" / "tiny.gguf", models / "hostile" / "m.gguf",
                                    [](gguf_context* m) { gguf_set_val_u32(m, "llama.block_count", 0); }));
  slot.use(AnswerModelChoice{"hostile", *URL::fileURL((models / "hostile").string(), true)});
  const AnswerOutcome refused = slot.respond(question("Anyone there?", 16), [](std::string_view) {});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, Case::unavailable);
  slot.use(AnswerModelChoice{"tiny", *URL::fileURL((models / "tiny").string(), true)});
  EXPECT_TRUE(slot.respond(question("And now?", 4), [](std::string_view) {}).has_value());
}

}  // namespace
}  // namespace nuvaro::worker::llama
