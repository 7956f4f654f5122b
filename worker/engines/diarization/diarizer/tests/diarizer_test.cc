/*
 * Checks two stages in turn: reading the diarizer's parameters from a folder, and the segments a
 * diarizer built on them returns. The loading tests put broken files into a scratch folder and
 * compare the exact error. The diarizing tests start from the committed parameters and feed 16 kHz
 * samples, so they depend on the first stage working.
 */
#include "worker/engines/diarization/diarizer/diarizer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "worker/engines/audio_features/parameter_file.h"
#include "worker/engines/speech/testing/test_audio.h"

namespace nuvaro::worker {
namespace {

using ::testing::IsEmpty;

class DiarizerModelsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name keep tests that run in parallel out of one another's folder.
    folder = std::filesystem::temp_directory_path() / ("diarizer-" + std::to_string(::getpid()) + "-" +
                                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder / kDiarizerModelName);
  }
  void TearDown() override { std::filesystem::remove_all(folder); }
  void write(const std::string& text) { std::ofstream(folder / kDiarizerModelName / kParameterFileName) << text; }
  std::filesystem::path folder;
};

TEST_F(DiarizerModelsTest, LoadsTheCommittedParameters) {
  auto models = loadDiarizerModels(NUVARO_DIARIZATION_MODELS);
  ASSERT_TRUE(models);
  EXPECT_FLOAT_EQ(static_cast<float>((*models)->frameDuration()), 0.08f);
  EXPECT_EQ((*models)->rightContext, 7);
  EXPECT_EQ((*models)->statisticsFrames, 19);
}

TEST_F(DiarizerModelsTest, RefusesMissingUnreadableAndForeignParameters) {
  EXPECT_EQ(loadDiarizerModels(folder / "nowhere"), std::unexpected(DiarizerError::missingModel));
  // The model's subfolder exists here but is empty, which must count as missing just like a folder
  // that does not exist.
  EXPECT_EQ(loadDiarizerModels(folder), std::unexpected(DiarizerError::missingModel));
  write("{not json");
  EXPECT_EQ(loadDiarizerModels(folder), std::unexpected(DiarizerError::unreadableModel));
  // Valid JSON, but an array where an object of parameters is expected: still unreadable, not bad.
  write("[1, 2]");
  EXPECT_EQ(loadDiarizerModels(folder), std::unexpected(DiarizerError::unreadableModel));
  // A readable object of another format gets past parsing and is refused for its content.
  write(R"({"format": "nuvaro-fbank", "version": 1})");
  EXPECT_EQ(loadDiarizerModels(folder), std::unexpected(DiarizerError::badModel));
  // The committed parameters with one value out of range.
  auto good = readParameterFile(std::filesystem::path(NUVARO_DIARIZATION_MODELS) / kDiarizerModelName);
  ASSERT_TRUE(good);
  for (const char* key : {"rightContext", "melBands", "hopSamples", "scale"}) {
    nlohmann::json changed = *good;
    // One key is spoilt per round on a fresh copy, so a refusal can come from that key alone;
    // `scale` becomes an empty list, the others 100000.
    changed[key] = key == std::string("scale") ? nlohmann::json::array() : nlohmann::json(100000);
    write(changed.dump());
    EXPECT_EQ(loadDiarizerModels(folder), std::unexpected(DiarizerError::badModel)) << key;
  }
}

class DiarizerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto models = loadDiarizerModels(NUVARO_DIARIZATION_MODELS);
    ASSERT_TRUE(models);
    auto made = Diarizer::make(*models);
    ASSERT_TRUE(made);
    diarizer = std::move(*made);
  }
  std::unique_ptr<Diarizer> diarizer;
};

TEST_F(DiarizerTest, FindsNoSpeakerInSilenceOrNothing) {
  EXPECT_THAT(*diarizer->diarize({}, {0, 0}), IsEmpty());
  const std::vector<float> silence(5 * 16000, 0.0f);
  EXPECT_THAT(*diarizer->diarize(silence, {0, 5}), IsEmpty());
}

TEST_F(DiarizerTest, KeepsItsTimeLineAcrossCallsAndReadsBackTheWindow) {
  const auto sentence = testing::spokenSentence("the train to the coast leaves early every morning");
  if (!sentence) GTEST_SKIP() << "espeak-ng and sox are needed";
  const double seconds = sentence->size() / 16000.0;
  const auto first = diarizer->diarize(*sentence, {0, seconds});
  ASSERT_TRUE(first);
  ASSERT_FALSE(first->empty());
  for (const RawSegment& segment : *first) {
    // One voice must stay in the first slot throughout.
    EXPECT_EQ(segment.speaker, 0);
    EXPECT_LT(segment.start, segment.end);
    // An end may pass the audio by up to one frame of 0.08 s.
    EXPECT_LE(segment.end, seconds + 0.08);
    // Frame times are whole frames of 0.08 s.
    EXPECT_NEAR(std::fmod(segment.start + 1e-6, 0.08), 0.0, 1e-5);
  }
  // Silence afterwards: the speech lies before the new window, so nothing
  // overlaps it once the diarizer has caught up.
  const std::vector<float> silence(3 * 16000, 0.0f);
  // The window opens 1 s after the sentence's end, which leaves room for a last segment that runs
  // slightly over.
  const auto second = diarizer->diarize(silence, {seconds + 1.0, seconds + 3});
  ASSERT_TRUE(second);
  EXPECT_THAT(*second, IsEmpty());
  // No new samples: the call reads back a window over audio given earlier, and the sentence must
  // still be there.
  const auto whole = diarizer->diarize({}, {0, seconds + 3});
  ASSERT_TRUE(whole);
  EXPECT_FALSE(whole->empty());
}

}  // namespace
}  // namespace nuvaro::worker
