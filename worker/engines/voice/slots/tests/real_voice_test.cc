/*
 * Runs the real speaker-embedding model on synthesized speech. The suite first speaks every
 * sentence in every voice into one shared map, and each test then loads the model anew or is
 * skipped when voices are absent from the map. One test compares the vectors directly with each
 * other; the other takes a voice through the slot's whole path of make, use and isUser.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "worker/engines/speech/testing/test_audio.h"
#include "worker/engines/voice/slots/user_voice_slot.h"
#include "worker/engines/voice/slots/voice_model.h"
#include "worker/protocol/audio.h"
#include "worker/protocol/voice_vector.h"

namespace nuvaro::worker {
namespace {

// Voices the models were calibrated with, speaking sentences they were not.
constexpr const char* kVoices[] = {"en-us+m1", "en-us+m3", "en-us+m7", "en-us+f1", "en-us+f3", "en-us+klatt"};
constexpr const char* kSentences[] = {
    "my grandmother kept bees behind the old stone barn",
    "the train to the coast leaves early every morning",
    "please bring the blue folder to the meeting on friday",
    "we painted the kitchen a pale shade of yellow last spring",
};

class RealVoices : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    for (const char* voice : kVoices) {
      for (const char* sentence : kSentences) {
        auto samples = testing::spokenSentence(sentence, voice);
        // The map entry is made after this check, so where the first synthesis fails the map stays
        // empty and SetUp skips the tests.
        if (!samples) return;
        spoken_[voice].push_back(std::move(*samples));
      }
    }
  }
  void SetUp() override {
    if (spoken_.size() != std::size(kVoices)) GTEST_SKIP() << "espeak-ng and sox are needed";
    auto loaded = loadVoiceModel(*URL::fileURL(NUVARO_SPEAKER_EMBEDDING_MODELS, true));
    ASSERT_TRUE(loaded);
    model_ = *loaded;
  }
  // Both an error and an empty result count as a failure here; the test then goes on with an empty
  // vector.
  std::vector<float> embed(const std::vector<float>& samples) {
    auto vector = model_.embed(samples);
    EXPECT_TRUE(vector && *vector);
    return vector && *vector ? **vector : std::vector<float>{};
  }

  static inline std::map<std::string, std::vector<std::vector<float>>> spoken_;
  VoiceModel model_;
};

TEST_F(RealVoices, OneVoicesSentencesScoreAboveTwoVoicesSentences) {
  std::map<std::string, std::vector<std::vector<float>>> vectors;
  for (const auto& [voice, sentences] : spoken_) {
    for (const auto& samples : sentences) vectors[voice].push_back(embed(samples));
  }
  for (const char* voice : kVoices) {
    const auto& own = vectors[voice];
    // The starting values 2 and -2 lie outside the range of a cosine, so the first pair replaces
    // them.
    float sameLowest = 2;
    for (std::size_t i = 0; i < own.size(); ++i) {
      // Starting at i + 1 leaves out a vector against itself, which would score 1; four sentences
      // give six pairs.
      for (std::size_t j = i + 1; j < own.size(); ++j) sameLowest = std::min(sameLowest, VoiceVector::cosine(own[i], own[j]));
    }
    for (const char* other : kVoices) {
      if (std::string(other) == voice) continue;
      float crossHighest = -2;
      for (const auto& a : own) {
        for (const auto& b : vectors[other]) crossHighest = std::max(crossHighest, VoiceVector::cosine(a, b));
      }
      // The worst pair within a voice must beat the best pair across two voices, whatever
      // threshold the slot uses.
      EXPECT_GT(sameLowest, crossHighest) << voice << " against " << other;
    }
  }
}

TEST_F(RealVoices, TheUserVoiceSlotKnowsTheEnrolledVoice) {
  UserVoiceSlot slot;
  const SpeakerEmbeddingModelChoice choice{"spectral", *URL::fileURL(NUVARO_SPEAKER_EMBEDDING_MODELS, true)};
  UserVoiceRequest request{choice, {}};
  // Sentences 0 to 2 enrol the voice, so sentence 3 is new to the slot.
  for (int i = 0; i < 3; ++i) request.sentences.push_back(pcmBytes(spoken_["en-us+m3"][i]));
  const auto voice = slot.make(request);
  ASSERT_TRUE(voice);
  ASSERT_TRUE(slot.use(UserVoiceChoice{choice, *voice}));
  // The user's fourth sentence, then another voice's.
  std::vector<float> samples = spoken_["en-us+m3"][3];
  // Taken before the insert, while the length is still that of the user's sentence alone.
  const double userEnd = samples.size() / 16000.0;
  const auto& other = spoken_["en-us+f1"][3];
  samples.insert(samples.end(), other.begin(), other.end());
  const std::vector<TranscribedText> texts{{"mine", 0, userEnd}, {"theirs", userEnd, samples.size() / 16000.0}};
  const auto decisions = slot.isUser(samples, texts, std::chrono::system_clock::now() + std::chrono::minutes(1));
  ASSERT_EQ(decisions.size(), 2u);
  EXPECT_EQ(decisions[0], true);
  EXPECT_EQ(decisions[1], false);
}

}  // namespace
}  // namespace nuvaro::worker
