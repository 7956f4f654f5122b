// The engine on this machine, where no system language model exists.
#include <gtest/gtest.h>

#include "worker/engines/language/foundation_models_engine.h"

namespace nuvaro::worker {
namespace {

using namespace std::chrono_literals;

// The constructor gets no model here, so the engine runs on the default one. The requests are well
// formed, so `unavailable` comes from the model and not from bad input.
TEST(DefaultModelTest, EverythingRepliesUnavailable) {
  FoundationModelsEngine engine(60s, 300s);
  EXPECT_EQ(engine.chunkCharacters(), 2000);
  EXPECT_EQ(engine.availability(), LanguageModelAvailability::deviceNotEligible);
  EXPECT_EQ(engine.enrich({{{true, "自分", "送ります"}}, {}, "ja"}).error(), EnrichmentFailure::unavailable);
  EXPECT_EQ(engine.judgeSupersede({{{"d", "t", {"A"}}}, {{"d", "t", {"A"}}}, "en"}).error(), EnrichmentFailure::unavailable);
  // Counts chunks: a failed answer step must not call back at all, not even with an empty text.
  int chunks = 0;
  auto reply = engine.respond(
      {"t", {{AssistantMessage::Role::user, "q", std::nullopt, {}, std::nullopt}}, {}, 100, "ja"},
      [&](std::string_view) { ++chunks; }, [] {}, {});
  EXPECT_EQ(reply.error().kind, AnswerFailure::Case::unavailable);
  EXPECT_EQ(chunks, 0);
}

}  // namespace
}  // namespace nuvaro::worker
