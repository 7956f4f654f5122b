/*
 * Runs MLXAnswerEngine and the slot's loader over a scripted runtime, so no real model is needed.
 * The runtime makes models and the models make streams, all sharing one Script: it holds the
 * events and failures to play, and takes down what the engine passed in. A test fills the Script,
 * asks for a reply, then compares the outcome, the streamed chunks and the recorded input. The
 * last tests put the engine behind a real AnswerEngineSlot, where replies depend on the chosen
 * model and on running transcriptions.
 */
#include "worker/engines/answer/mlx_answer_engine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "platform/uuid/uuid.h"
#include "worker/engines/answer/answer_engine_slot.h"
#include "worker/engines/answer/local_model_input.h"

namespace nuvaro::worker {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::ordered_json;
using Case = AnswerFailure::Case;

// What a scripted model was handed, and what it generates.
struct Script {
  // Not used up by playing: each stream reads the list from its start, so a second reply from the
  // same engine gets the same events again.
  std::vector<GenerationEvent> events;
  bool prepareFails = false;
  bool generateFails = false;
  std::optional<RuntimeError> breaksOff;  // the stream's failure once it has ended

  // Held by prepare and generate while they record their input. Tests read the fields without it,
  // once respond has returned.
  std::mutex mutex;
  std::vector<ChatMessage> messages;
  std::vector<json> tools;
  json context;
  // Empty until generate is called, so a test can tell a missing call from default settings.
  std::optional<GenerationSettings> settings;
  // Counts events handed out, not calls of next(): the empty result at the end of a stream adds
  // nothing. It is not reset between streams.
  std::atomic<int> delivered = 0;
};

// Plays the script's events once, in order. The position belongs to the stream and the events to
// the Script, which the shared pointer keeps alive for as long as the stream exists.
class ScriptedStream final : public GenerationStream {
 public:
  explicit ScriptedStream(std::shared_ptr<Script> script) : script_(std::move(script)) {}
  std::optional<GenerationEvent> next() override {
    if (next_ == script_->events.size()) return std::nullopt;
    script_->delivered.fetch_add(1);
    return script_->events[next_++];
  }
  std::optional<RuntimeError> failure() const override { return script_->breaksOff; }

 private:
  std::shared_ptr<Script> script_;
  std::size_t next_ = 0;
};

class ScriptedModel final : public LoadedModel {
 public:
  explicit ScriptedModel(std::shared_ptr<Script> script) : script_(std::move(script)) {}
  // Records its input before it looks at `prepareFails`, so the input can be inspected after a
  // failure too. The prepared tokens are a fixed dummy, which generate ignores.
  std::expected<PreparedInput, RuntimeError> prepare(const std::vector<ChatMessage>& messages, const std::vector<json>& tools,
                                                     const json& context) override {
    std::lock_guard lock(script_->mutex);
    script_->messages = messages;
    script_->tools = tools;
    script_->context = context;
    if (script_->prepareFails) return std::unexpected(RuntimeError{"template"});
    return PreparedInput{{1, 2, 3}};
  }
  // Ignores the cancellation token, and the stream never sees it either. A reply that ends with
  // cancelled therefore owes it to the engine's own checks, not to a stream that stopped early.
  std::expected<std::unique_ptr<GenerationStream>, RuntimeError> generate(const PreparedInput&, const GenerationSettings& settings,
                                                                          const platform::CancellationToken&) override {
    std::lock_guard lock(script_->mutex);
    script_->settings = settings;
    if (script_->generateFails) return std::unexpected(RuntimeError{"generate"});
    return std::make_unique<ScriptedStream>(script_);
  }

 private:
  std::shared_ptr<Script> script_;
};

// Loads the scripted model from any folder but "/missing"; records the cache calls in order.
class ScriptedRuntime final : public LocalModelRuntime {
 public:
  std::expected<std::unique_ptr<LoadedModel>, RuntimeError> load(const std::string& directory,
                                                                  const platform::CancellationToken&) override {
    // Recorded before the check below, so a failed load appears among the calls as well.
    record("load " + directory);
    if (directory == "/missing/") return std::unexpected(RuntimeError{"no such folder"});
    // Every model gets the same Script, so changes a test makes to it after loading still take
    // effect.
    return std::make_unique<ScriptedModel>(script);
  }
  void setBufferCacheLimit(std::size_t bytes) override { record("limit " + std::to_string(bytes)); }
  void clearBufferCache() override { record("clear"); }

  // Returns a copy made under the lock, since a slot may call the runtime from another thread.
  std::vector<std::string> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

  std::shared_ptr<Script> script = std::make_shared<Script>();

 private:
  void record(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }
  std::mutex mutex_;
  std::vector<std::string> calls_;
};

TextChunk text(std::string value) { return TextChunk{std::move(value)}; }

class MLXAnswerEngineTest : public testing::Test {
 protected:
  // Loads a new engine for each reply and releases it before returning, which adds a "clear" to
  // the runtime's calls. The `chunks` of successive replies pile up unless the test clears them.
  AnswerOutcome respond(const AssistantTurn& turn, const AnswerPause& pause = [] {},
                        const platform::CancellationToken& cancellation = {}) {
    auto engine = MLXAnswerEngine::load(runtime, "/models/m/", {});
    EXPECT_TRUE(engine.has_value());
    return (*engine)->respond(
        turn, [this](std::string_view chunk) { chunks.emplace_back(chunk); }, pause, cancellation);
  }

  std::shared_ptr<ScriptedRuntime> runtime = std::make_shared<ScriptedRuntime>();
  // Must be declared after `runtime`, because members are initialised in declaration order and
  // this reference is taken from it.
  Script& script = *runtime->script;
  std::vector<std::string> chunks;
  AssistantTurn question{"t1", {{AssistantMessage::Role::user, "質問", std::nullopt, {}, std::nullopt}}, {}, 512, "ja"};
};

TEST_F(MLXAnswerEngineTest, APlainAnswerIsStreamedUntrimmedAndRepliedTrimmed) {
  // The info event between the two texts gives no chunk and does not end the answer: three events
  // make two chunks. Trimming applies to the joined text, so only its outer spaces and line break
  // go.
  script.events = {text("  こんにちは"), GenerationInfo{10, 2}, text("、世界。\n")};
  const AnswerOutcome reply = respond(question);
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(*reply, AssistantReply::answer("こんにちは、世界。"));
  EXPECT_EQ(chunks, (std::vector<std::string>{"  こんにちは", "、世界。\n"}));
}

TEST_F(MLXAnswerEngineTest, StreamsTextOnlyUntilTheFirstToolCallAndRepliesWithTheCalls) {
  // The text after the first call must show up in neither the chunks nor the reply. The last two
  // calls are identical and have no id, so three calls in the reply prove that equal ones are not
  // merged.
  script.events = {text("調べます"),
                   ChatToolCall{"search", json{{"query", "会議"}}, "call-1"},
                   text("ignored"),
                   ChatToolCall{"note", json::object(), std::nullopt},
                   ChatToolCall{"note", json::object(), std::nullopt}};
  const AnswerOutcome reply = respond(question);
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(chunks, std::vector<std::string>{"調べます"});
  const auto* calls = std::get_if<AssistantReply::ToolCalls>(&reply->value);
  ASSERT_NE(calls, nullptr);
  ASSERT_EQ(calls->calls.size(), 3u);
  EXPECT_EQ(calls->calls[0], (ToolCall{"call-1", "search", R"({"query":"会議"})"}));
  EXPECT_EQ(calls->calls[1].name, "note");
  EXPECT_EQ(calls->calls[1].argumentsJSON, "{}");
  EXPECT_FALSE(calls->providerItemsJSON.has_value());
  // Calls without an id get fresh upper-case UUIDs.
  for (const ToolCall& call : {calls->calls[1], calls->calls[2]}) {
    EXPECT_TRUE(platform::isUUIDText(call.id)) << call.id;
    // Comparing with the parsed UUID's own text checks the exact spelling, letter case included,
    // where the line before checks only the form.
    EXPECT_EQ(call.id, platform::UUID::parse(call.id)->text());
  }
  EXPECT_NE(calls->calls[1].id, calls->calls[2].id);
}

TEST_F(MLXAnswerEngineTest, ArgumentsThatCannotBeWrittenBecomeAnEmptyObject) {
  // The byte 0xff cannot occur in UTF-8, so the JSON library refuses to serialise this string. The
  // call is kept, with arguments that still parse as an object.
  EXPECT_EQ(wireToolCall(ChatToolCall{"f", json{{"bad", "\xff"}}, "id"}).argumentsJSON, "{}");
}

TEST(SchemaParametersTest, ConvertsNumbersBoolsAndNulls) {
  // Three entries probe the edge of the signed 64-bit range. "lowest" is -2^63, which just fits
  // and stays an integer. "bound" is 2^63, one more than the largest value, and stays a double.
  // "top" is 2^64 - 1, which parses as an unsigned integer and has to become a double.
  const json parameters = schemaParameters(
      R"({"two": 2.0, "half": 2.5, "flag": true, "none": null, "huge": 1e20, "list": [-3.0, 7, "x"],)"
      R"( "top": 18446744073709551615, "lowest": -9223372036854775808, "bound": 9223372036854775808.0})");
  const struct {
    const char* key;
    json::value_t type;
    json value;
  } cases[] = {
      {"two", json::value_t::number_integer, 2},
      {"half", json::value_t::number_float, 2.5},
      {"flag", json::value_t::boolean, true},
      {"none", json::value_t::string, ""},
      {"huge", json::value_t::number_float, 1e20},  // a whole number beyond 64 bits stays a double
      {"top", json::value_t::number_float, 18446744073709551615.0},
      {"lowest", json::value_t::number_integer, std::numeric_limits<std::int64_t>::min()},
      {"bound", json::value_t::number_float, 9223372036854775808.0},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(parameters.contains(c.key)) << c.key;
    // The type needs its own check, because the JSON library compares numbers by value: 2 and 2.0
    // count as equal, so the next line alone would accept an unconverted number.
    EXPECT_EQ(parameters[c.key].type(), c.type) << c.key;
    EXPECT_EQ(parameters[c.key], c.value) << c.key;
  }
  EXPECT_EQ(parameters["list"][0].type(), json::value_t::number_integer);
  EXPECT_EQ(parameters["list"], json::parse(R"([-3, 7, "x"])"));

  // Text that does not parse, the empty string included, gives an empty object instead of an
  // error.
  EXPECT_EQ(schemaParameters("not json"), json::object());
  EXPECT_EQ(schemaParameters(""), json::object());
  EXPECT_EQ(schemaParameters("4.0"), json(4));  // any top-level value
}

TEST_F(MLXAnswerEngineTest, HandsTheRuntimeMessagesToolsContextAndSettings) {
  // Covers each role and the odd cases of the conversion. The "provider items" of the user message
  // have no counterpart in the expected messages. The arguments "[1]" are valid JSON but not an
  // object, so they become {}. The null in the first call's arguments stays null, whereas
  // schemaParameters turns a null into an empty string.
  AssistantTurn turn{"t2",
                     {{AssistantMessage::Role::system, "指示", std::nullopt, {}, std::nullopt},
                      {AssistantMessage::Role::user, "質問", std::nullopt, {}, "provider items"},
                      {AssistantMessage::Role::assistant, "", std::nullopt,
                       {{"c1", "search", R"({"q": "x", "n": null})"}, {"c2", "list", "[1]"}}, std::nullopt},
                      {AssistantMessage::Role::tool, "結果", "c1", {}, std::nullopt},
                      {AssistantMessage::Role::tool, "結果2", std::nullopt, {}, std::nullopt},
                      {AssistantMessage::Role::assistant, "答え", std::nullopt, {}, std::nullopt}},
                     {{"search", "Searches.", R"({"type": "object", "maxItems": 5.0})"}},
                     700,
                     "en"};
  script.events = {text("ok")};
  ASSERT_TRUE(respond(turn).has_value());

  using Role = ChatMessage::Role;
  const std::vector<ChatMessage> expected{
      {Role::system, "指示", std::nullopt, std::nullopt},
      {Role::user, "質問", std::nullopt, std::nullopt},
      {Role::assistant, "", std::vector<ChatToolCall>{{"search", json{{"q", "x"}, {"n", nullptr}}, "c1"}, {"list", json::object(), "c2"}},
       std::nullopt},
      {Role::tool, "結果", std::nullopt, "c1"},
      {Role::tool, "結果2", std::nullopt, std::nullopt},
      {Role::assistant, "答え", std::nullopt, std::nullopt},  // no calls: no call list at all
  };
  EXPECT_EQ(script.messages, expected);
  ASSERT_EQ(script.tools.size(), 1u);
  // Objects of this ordered JSON type compare member by member in order, so the check fixes the
  // order of the keys as well as their values.
  EXPECT_EQ(script.tools[0], json::parse(R"({"type": "function", "function": {"name": "search", "description": "Searches.",
                                                 "parameters": {"type": "object", "maxItems": 5}}})"));
  EXPECT_EQ(script.tools[0]["function"]["parameters"]["maxItems"].type(), json::value_t::number_integer);
  EXPECT_EQ(script.context, json::parse(R"({"enable_thinking": false})"));

  ASSERT_TRUE(script.settings.has_value());
  const GenerationSettings& settings = *script.settings;
  // Taken from the turn's limit of 700; the other settings checked here do not come from the turn.
  EXPECT_EQ(settings.maxTokens, 700);
  EXPECT_EQ(settings.temperature, 0.0);
  EXPECT_EQ(settings.topP, 1.0);
  EXPECT_EQ(settings.topK, 0);
  EXPECT_EQ(settings.minP, 0.0);
  EXPECT_FALSE(settings.repetitionPenalty || settings.presencePenalty || settings.frequencyPenalty);
  EXPECT_EQ(settings.repetitionContextSize, 20);
  EXPECT_EQ(settings.presenceContextSize, 20);
  EXPECT_EQ(settings.frequencyContextSize, 20);
  EXPECT_EQ(settings.prefillStepSize, 512);
  EXPECT_FALSE(settings.kvBits || settings.maxKVSize || settings.seed);
  EXPECT_EQ(settings.kvGroupSize, 64);
  EXPECT_EQ(settings.quantizedKVStart, 0);
}

TEST_F(MLXAnswerEngineTest, ATurnWithoutToolsPassesAnEmptyToolList) {
  script.events = {text("ok")};
  // Starts with a leftover entry, so that the empty list at the end proves the engine passed one
  // and the field was not just untouched.
  script.tools = {json::object()};
  ASSERT_TRUE(respond(question).has_value());
  EXPECT_TRUE(script.tools.empty());
}

TEST_F(MLXAnswerEngineTest, PausesBeforeEveryFourthEvent) {
  for (int i = 1; i <= 9; ++i) script.events.push_back(text(std::to_string(i)));
  std::vector<std::size_t> chunksBeforePause;
  // Notes how many chunks had arrived at each pause. With nine events the pauses fall before the
  // fourth and the eighth, hence 3 and 7; the next would come before a twelfth.
  ASSERT_TRUE(respond(question, [&] { chunksBeforePause.push_back(chunks.size()); }).has_value());
  EXPECT_EQ(chunksBeforePause, (std::vector<std::size_t>{3, 7}));
  EXPECT_EQ(chunks.size(), 9u);
}

TEST_F(MLXAnswerEngineTest, CancellationEndsTheStepAtTheNextEvent) {
  for (int i = 1; i <= 5; ++i) script.events.push_back(text(std::to_string(i)));
  platform::CancellationSource cancellation;
  // Loaded by hand instead of through the fixture's respond, because both replies below use the
  // same engine and a chunk handler that cancels.
  auto engine = MLXAnswerEngine::load(runtime, "/models/m/", {});
  const AnswerOutcome reply = (*engine)->respond(
      question,
      [&](std::string_view chunk) {
        chunks.emplace_back(chunk);
        if (chunk == "2") cancellation.cancel();
      },
      [] {}, cancellation.token());
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error().kind, Case::cancelled);
  EXPECT_EQ(chunks, (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(script.delivered, 3);  // the third event was taken, then the stream dropped

  // Cancelled during the last event: the end of the sequence reports it.
  chunks.clear();
  // A source of its own, as the first one stays cancelled and would end this reply too early.
  platform::CancellationSource late;
  const AnswerOutcome lateReply = (*engine)->respond(
      question,
      [&](std::string_view chunk) {
        // "5" is the last event, so no later event can reveal the cancellation. The reply must
        // still be cancelled, although all the text was delivered.
        if (chunk == "5") late.cancel();
      },
      [] {}, late.token());
  ASSERT_FALSE(lateReply.has_value());
  EXPECT_EQ(lateReply.error().kind, Case::cancelled);
}

TEST_F(MLXAnswerEngineTest, InputThatCannotBePreparedOrGeneratedIsInvalidOutput) {
  script.prepareFails = true;
  EXPECT_EQ(respond(question).error().kind, Case::invalidOutput);
  // Lets the second reply get past prepare, so that its failure can only come from generate.
  script.prepareFails = false;
  script.generateFails = true;
  EXPECT_EQ(respond(question).error().kind, Case::invalidOutput);
}

TEST_F(MLXAnswerEngineTest, AGenerationThatBreaksOffIsInvalidOutputWithItsTextSent) {
  // Chunks already sent cannot be taken back, so a caller has to judge success by the outcome and
  // not by having received text.
  script.events = {text("The budget"), text(" was")};
  script.breaksOff = RuntimeError{"decodeFailed: llama_decode returned -3"};
  EXPECT_EQ(respond(question).error().kind, Case::invalidOutput);
  EXPECT_EQ(chunks, (std::vector<std::string>{"The budget", " was"}));
}

TEST(MLXAnswerEngineLifetimeTest, CapsTheCacheBeforeLoadingAndClearsItWhenReleased) {
  auto runtime = std::make_shared<ScriptedRuntime>();
  {
    auto engine = MLXAnswerEngine::load(runtime, "/models/m/", {});
    ASSERT_TRUE(engine.has_value());
    // 536870912 is 512 * 1024 * 1024. The exact list also shows that nothing is cleared while the
    // engine is alive.
    EXPECT_EQ(runtime->calls(), (std::vector<std::string>{"limit 536870912", "load /models/m/"}));
  }
  EXPECT_EQ(runtime->calls().back(), "clear");

  const auto missing = MLXAnswerEngine::load(runtime, "/missing/", {});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), RuntimeError{"no such folder"});
}

TEST(LocalModelLoaderTest, WithoutARuntimeAChosenModelAnswersUnavailable) {
  // The built-in factory returns null because the chosen model must not fall back to it: the turn
  // has to fail as unavailable.
  AnswerEngineSlot slot(
      []() -> std::shared_ptr<AnswerEngine> { return nullptr; }, localModelLoader(missingLocalModelRuntime()), {10s, 10s, 10s});
  slot.use(AnswerModelChoice{"qwen", *URL::fileURL("/models/qwen", true)});
  const AnswerOutcome reply = slot.respond(AssistantTurn{"t", {}, {}, 64, "ja"}, [](std::string_view) {});
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error().kind, Case::unavailable);
}

TEST(LocalModelLoaderTest, LoadsTheChosenFolderAndRefusesOtherURLs) {
  auto runtime = std::make_shared<ScriptedRuntime>();
  const auto loader = localModelLoader(runtime);
  ASSERT_TRUE(loader(AnswerModelChoice{"m", *URL::fileURL("/models/a b", true)}, {}).has_value());
  // Call 0 is the cache limit, so the load is call 1. The folder arrives as a plain path, with its
  // space unescaped and a slash at the end.
  EXPECT_EQ(runtime->calls().at(1), "load /models/a b/");
  EXPECT_FALSE(loader(AnswerModelChoice{"m", *URL::parse("https://example.com/m")}, {}).has_value());
}

TEST(LocalModelLoaderTest, WhileATranscriptionRunsAStepDeliversThreeEventsAndWaits) {
  auto runtime = std::make_shared<ScriptedRuntime>();
  for (int i = 1; i <= 6; ++i) runtime->script->events.push_back(text(std::to_string(i)));
  AnswerEngineSlot slot(
      []() -> std::shared_ptr<AnswerEngine> { return nullptr; }, localModelLoader(runtime), {10s, 10s, 10s});
  slot.use(AnswerModelChoice{"m", *URL::fileURL("/models/m", true)});
  // Begun before the turn starts, so the engine's first pause, before the fourth event, already
  // finds it running.
  slot.beginTranscription();
  std::atomic<int> chunkCount = 0;
  // respond blocks for as long as the transcription runs, so it needs a thread of its own; this
  // one has to stay free to end the transcription.
  auto reply = std::async(std::launch::async, [&] {
    return slot.respond(AssistantTurn{"t", {}, {}, 64, "ja"}, [&](std::string_view) { chunkCount.fetch_add(1); });
  });
  const auto end = std::chrono::steady_clock::now() + 5s;
  while (chunkCount < 3 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(1ms);
  std::this_thread::sleep_for(60ms);  // three polls of the pause
  EXPECT_EQ(chunkCount, 3);
  EXPECT_EQ(reply.wait_for(0s), std::future_status::timeout);
  slot.endTranscription();
  // Waits for the whole reply, so the final count is complete. Events four to six follow without
  // another pause, which would come only before the eighth.
  ASSERT_TRUE(reply.get().has_value());
  EXPECT_EQ(chunkCount, 6);
}

}  // namespace
}  // namespace nuvaro::worker
