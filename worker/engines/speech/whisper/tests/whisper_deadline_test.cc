// Models that load but decode badly: non-finite output and decodes without
// end are stopped, each within its deadline.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/testing/temporary_folder.h"
#include "worker/engines/speech/testing/test_audio.h"
#include "worker/engines/speech/whisper/testing/random_model.h"
#include "worker/engines/speech/whisper/whisper_cpp_engine.h"
#include "worker/engines/speech/whisper/whisper_engine.h"

namespace nuvaro::worker::whisper {
namespace {

namespace fs = std::filesystem;
using platform::testing::TemporaryFolder;

EngineConfiguration prewarmed(const fs::path& folder) { return WhisperEngine::configuration(folder); }

ModelHyperparameters singlePrecision() {
  ModelHyperparameters shape = testing::tinyShape();
  shape.fileType = GGML_FTYPE_ALL_F32;
  return shape;
}

// Weights that are not numbers, or so large that the first layer overflows,
// would decode garbage to the token limit at every temperature; the prewarm
// sees the first logits and fails the load.
TEST(WhisperDeadlineTest, AModelOfNonFiniteOutputFailsItsPrewarm) {
  struct Case {
    const char* model;
    ModelHyperparameters shape;
    testing::ModelFill fill;
  };
  const std::vector<Case> cases{
      {"every weight NaN", testing::tinyShape(), {.weights = std::nanf(""), .melFilters = {}}},
      {"every weight +inf", testing::tinyShape(), {.weights = INFINITY, .melFilters = {}}},
      {"every weight the largest half", testing::tinyShape(), {.weights = 65504.0f, .melFilters = {}}},
      {"every weight 3e38 in single precision", singlePrecision(), {.weights = 3e38f, .melFilters = {}}},
      {"mel filters all NaN", testing::tinyShape(), {.weights = {}, .melFilters = std::nanf("")}},
  };
  for (const Case& model : cases) {
    SCOPED_TRACE(model.model);
    TemporaryFolder folder;
    ASSERT_TRUE(testing::writeRandomModel(folder / "ggml-damaged.bin", model.shape, 7, model.fill).has_value());
    auto engine = WhisperCppEngine::load(prewarmed(folder.path()));
    ASSERT_FALSE(engine.has_value());
    EXPECT_NE(engine.error().message.find("the model failed its prewarm: the model's output is not a number"), std::string::npos)
        << engine.error().message;
  }
}

// All-zero weights decode finite output without end; a prewarm past its
// deadline fails the load, a transcription past its deadline fails itself.
TEST(WhisperDeadlineTest, DecodesStopAtTheirDeadline) {
  TemporaryFolder folder;
  ASSERT_TRUE(testing::writeRandomModel(folder / "ggml-zero.bin", testing::tinyShape(), 7, {.weights = 0.0f, .melFilters = {}}));
  const TranscriptionDeadline none{.base = {}, .perWindow = {}};
  auto refused = WhisperCppEngine::load(prewarmed(folder.path()), none);
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().message.find("the model failed its prewarm: the transcription ran past its deadline of 0 s"),
            std::string::npos)
      << refused.error().message;

  EngineConfiguration cold = prewarmed(folder.path());
  cold.prewarm = false;
  auto engine = WhisperCppEngine::load(cold, none);
  ASSERT_TRUE(engine.has_value()) << engine.error().message;
  DecodingOptions options = WhisperEngine::decodingOptions("en", (*engine)->maxTokenContext());
  auto transcribed = (*engine)->transcribe(worker::testing::toneInNoise(2.0), options);
  ASSERT_FALSE(transcribed.has_value());
  EXPECT_EQ(transcribed.error().message, "the transcription ran past its deadline of 0 s");

  // The same engine on a sound model, with the default deadline, transcribes.
  TemporaryFolder sound;
  ASSERT_TRUE(testing::writeRandomModel(sound / "ggml-tiny.bin", testing::tinyShape()).has_value());
  auto loaded = WhisperCppEngine::load(prewarmed(sound.path()));
  ASSERT_TRUE(loaded.has_value()) << loaded.error().message;
  EXPECT_TRUE((*loaded)->transcribe(worker::testing::toneInNoise(2.0), options).has_value());
}

TEST(WhisperDeadlineTest, TheDeadlineGrowsWithTheWindowsOfAudio) {
  const TranscriptionDeadline deadline;
  constexpr std::size_t kWindow = 30 * 16000;
  EXPECT_EQ(deadline.limit(0), deadline.base + deadline.perWindow);
  EXPECT_EQ(deadline.limit(16000), deadline.base + deadline.perWindow);
  EXPECT_EQ(deadline.limit(kWindow), deadline.base + deadline.perWindow);
  EXPECT_EQ(deadline.limit(kWindow + 1), deadline.base + 2 * deadline.perWindow);
  EXPECT_EQ(deadline.limit(120 * kWindow), deadline.base + 120 * deadline.perWindow);
}

}  // namespace
}  // namespace nuvaro::worker::whisper
