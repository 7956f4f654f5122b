/*
 * Tests the one path by which the engine gets a typed value from the model: `generate` makes a
 * single call under a time limit and turns the outcome into a value or an `EnrichmentFailure`.
 * Most tests use a scripted model whose delay is set far above or below the limit, so the winner
 * of the race does not depend on exact timing. `SlowToStopModel` covers the wait for a generation
 * that stops late, and `withTimeout` is also called alone with plain operations.
 */
#include "worker/engines/language/guided_generation.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "worker/engines/language/enrichment_output_types.h"
#include "worker/engines/language/foundation_models_engine.h"
#include "worker/engines/language/tests/scripted_language_model.h"

namespace nuvaro::worker {
namespace {

using namespace std::chrono_literals;
using testing::ScriptedLanguageModel;

// Context size, missing assets and the two kinds of refusal keep their meaning; the other failures
// listed fold into `invalidOutput`. Callers such as `enrich` depend on `contextExceeded` staying
// distinct, since it triggers their rerun.
TEST(GuidedGenerationTest, FailureMapping) {
  struct Case {
    ModelFailure failure;
    EnrichmentFailure mapped;
  };
  for (const auto& [failure, mapped] : std::vector<Case>{
           {ModelFailure::generation(GenerationError::exceededContextWindowSize), EnrichmentFailure::contextExceeded},
           {ModelFailure::generation(GenerationError::assetsUnavailable), EnrichmentFailure::unavailable},
           {ModelFailure::generation(GenerationError::guardrailViolation), EnrichmentFailure::refused},
           {ModelFailure::generation(GenerationError::refusal), EnrichmentFailure::refused},
           {ModelFailure::generation(GenerationError::unsupportedLanguageOrLocale), EnrichmentFailure::invalidOutput},
           {ModelFailure::generation(GenerationError::decodingFailure), EnrichmentFailure::invalidOutput},
           {ModelFailure::generation(GenerationError::rateLimited), EnrichmentFailure::invalidOutput},
           {ModelFailure::other(), EnrichmentFailure::invalidOutput},
       }) {
    auto model = std::make_shared<ScriptedLanguageModel>();
    model->scriptType("ChangeOutput", {failure});
    FoundationModelsEngine engine(5s, 5s, model);
    auto result = engine.generate<ChangeOutput>("i", "p");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), mapped) << static_cast<int>(mapped);
  }
}

TEST(GuidedGenerationTest, OneFreshCallWithGreedyOptionsAndTheSchema) {
  auto model = std::make_shared<ScriptedLanguageModel>();
  model->scriptValue(ChangeOutputEN{3});
  FoundationModelsEngine engine(5s, 5s, model);
  auto result = engine.generate<ChangeOutputEN>("instructions", "prompt");
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->older, 3);
  auto calls = model->calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].typeName, "ChangeOutputEN");
  EXPECT_EQ(calls[0].instructions, "instructions");
  EXPECT_EQ(calls[0].prompt, "prompt");
  EXPECT_TRUE(calls[0].includeSchemaInPrompt);
  // Unlike the answer step, no limit on response tokens is set here.
  EXPECT_EQ(calls[0].options, (GenerationOptions{GenerationOptions::Sampling::greedy, std::nullopt, std::nullopt}));
}

TEST(GuidedGenerationTest, ContentThatDoesNotConstructIsInvalidOutput) {
  auto model = std::make_shared<ScriptedLanguageModel>();
  // The field is a number in the output type, so the text "two" does not construct it even though
  // the model call itself succeeded.
  model->scriptType("ChangeOutput", {GeneratedContent{{"older", "two"}}});
  FoundationModelsEngine engine(5s, 5s, model);
  EXPECT_EQ(engine.generate<ChangeOutput>("i", "p").error(), EnrichmentFailure::invalidOutput);
}

TEST(GuidedGenerationTest, ValueWinsBeforeTheTimeOut) {
  auto model = std::make_shared<ScriptedLanguageModel>();
  model->scriptValue(ChangeOutput{1}, 20ms);
  FoundationModelsEngine engine(10s, 10s, model);
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(engine.generate<ChangeOutput>("i", "p")->older, 1);
  // The bound of 5 s lies well between the 20 ms of the answer and the 10 s of the timer, so a
  // slow machine does not blur the two cases.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);  // the pending timer was cancelled, not waited out
}

TEST(GuidedGenerationTest, TimeOutIsReportedAfterTheGenerationStopped) {
  auto model = std::make_shared<ScriptedLanguageModel>();
  model->scriptValue(ChangeOutput{1}, 30s);
  // 30 ms for the call against a 30 s answer: the limit is reached long before the value exists.
  FoundationModelsEngine engine(30ms, 10s, model);
  EXPECT_EQ(engine.generate<ChangeOutput>("i", "p").error(), EnrichmentFailure::timeout);
  ASSERT_EQ(model->calls().size(), 1u);
  EXPECT_TRUE(model->calls()[0].cancelled);
}

// A model that takes its time to stop after a cancellation.
class SlowToStopModel final : public SystemLanguageModel {
 public:
  // An empty `unavailableReason` means the model is available.
  ModelAvailability availability() const override { return {}; }
  // Returns only after a cancellation; without one the loop never ends, so it needs a caller that
  // cancels.
  std::expected<GeneratedContent, ModelFailure> respond(const GenerationRequest&,
                                                        const platform::CancellationToken& cancellation) const override {
    while (!cancellation.isCancelled()) std::this_thread::sleep_for(1ms);
    // Keeps the call running well past the 10 ms limit of the test, and `stopped` is set only
    // after this wait.
    std::this_thread::sleep_for(150ms);
    stopped = true;
    return std::unexpected(ModelFailure::other());
  }
  // Mutable because `respond` is const, and atomic so that it can be read whichever thread ran the
  // generation.
  mutable std::atomic<bool> stopped = false;
};

TEST(GuidedGenerationTest, TimeOutWaitsForASlowCancellation) {
  auto model = std::make_shared<SlowToStopModel>();
  FoundationModelsEngine engine(10ms, 10s, model);
  EXPECT_EQ(engine.generate<ChangeOutput>("i", "p").error(), EnrichmentFailure::timeout);
  // False if the engine had returned as soon as the limit passed. Waiting for the model means that
  // no generation is still running when the caller gets the timeout.
  EXPECT_TRUE(model->stopped);
}

// A cancellation by the caller is reported as `invalidOutput` and not as `timeout`; the answer
// step, in contrast, has a case of its own for it.
TEST(GuidedGenerationTest, OuterCancellationEndsTheCallAsInvalidOutput) {
  auto model = std::make_shared<ScriptedLanguageModel>();
  model->scriptValue(ChangeOutput{1}, 30s);
  FoundationModelsEngine engine(30s, 30s, model);
  platform::CancellationSource source;
  std::thread canceller([&] {
    std::this_thread::sleep_for(20ms);
    source.cancel();
  });
  // The call returns before the join, and `source` outlives the thread that holds a reference to
  // it.
  EXPECT_EQ(engine.generate<ChangeOutput>("i", "p", source.token()).error(), EnrichmentFailure::invalidOutput);
  canceller.join();
  EXPECT_TRUE(model->calls().at(0).cancelled);
}

// Within the limit the operation's own outcome counts: a failure passes through unchanged and the
// value 7 comes back as 7. An exception does not escape but becomes `invalidOutput`.
TEST(GuidedGenerationTest, WithTimeoutKeepsTheOperationsOwnFailure) {
  auto refused = withTimeout<int>(1s, [](const platform::CancellationToken&) -> EnrichmentResult<int> {
    return std::unexpected(EnrichmentFailure::refused);
  });
  EXPECT_EQ(refused.error(), EnrichmentFailure::refused);
  auto thrown = withTimeout<int>(1s, [](const platform::CancellationToken&) -> EnrichmentResult<int> {
    throw std::runtime_error("boom");
  });
  EXPECT_EQ(thrown.error(), EnrichmentFailure::invalidOutput);
  EXPECT_EQ(*withTimeout<int>(1s, [](const platform::CancellationToken&) -> EnrichmentResult<int> { return 7; }), 7);
}

}  // namespace
}  // namespace nuvaro::worker
