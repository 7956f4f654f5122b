/*
 * Tests enrolling a voice, choosing it and deciding which texts it spoke, with a fake model that
 * picks a vector by a stretch's first sample. The table's vectors have chosen cosines with code 1,
 * so a test sets a score by choosing a code. An empty answer from isUser means that nothing could
 * be compared at all, while an empty entry leaves just that text undecided.
 */
#include "worker/engines/voice/slots/user_voice_slot.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "worker/engines/voice/slots/tests/fake_voice_model.h"
#include "worker/protocol/audio.h"
#include "worker/protocol/voice_vector.h"

namespace nuvaro::worker {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::audioOf;
using testing::modelChoice;
using testing::vectorOf;

class UserVoiceSlotTest : public ::testing::Test {
 protected:
  void SetUp() override {
    models.table[1] = vectorOf({1, 0, 0});
    models.table[2] = vectorOf({0, 1, 0});
    // Codes 1, 2 and 3 have cosines of 0, 0.2 and 0.3 with each other, so together they can enrol
    // a voice.
    models.table[3] = vectorOf({0.2f, 0.3f, std::sqrt(1 - 0.04f - 0.09f)});
    // Just below 0 with code 1, which makes the two inconsistent as sentences of one voice.
    models.table[4] = vectorOf({-0.01f, std::sqrt(1 - 0.0001f), 0});
    models.table[5] = vectorOf({0.1f, std::sqrt(0.99f), 0});  // cosine 0.1 with code 1
    models.table[6] = vectorOf({0.09f, std::sqrt(1 - 0.0081f), 0});
  }
  static UserVoiceRequest request(std::initializer_list<std::pair<int, double>> sentences, const char* id = "m") {
    UserVoiceRequest made{modelChoice(id), {}};
    for (auto [code, seconds] : sentences) made.sentences.push_back(pcmBytes(audioOf(code, seconds)));
    return made;
  }
  // Makes the voice of code 1 active.
  void activate() {
    // Sets the voice directly, without enrolling, so its vector is exactly that of code 1.
    ASSERT_TRUE(slot.use(UserVoiceChoice{modelChoice("m"), UserVoice{"m", models.table[1]}}));
  }
  static TranscribedText text(double start, double end) { return TranscribedText{"words", start, end}; }
  std::chrono::system_clock::time_point later() { return clock.now + std::chrono::hours(1); }

  // Both must outlive the slot, whose loader and clock closures point at them.
  testing::FakeVoiceModels models;
  testing::FakeClock clock;
  UserVoiceSlot slot{models.loader(), clock.clock()};
};

TEST_F(UserVoiceSlotTest, TellsNothingWithoutVoiceModelOrTexts) {
  const std::vector<float> samples = audioOf(1, 3);
  const std::vector<TranscribedText> texts{text(0, 2)};
  EXPECT_THAT(slot.isUser(samples, texts, later()), IsEmpty());
  activate();
  EXPECT_THAT(slot.isUser(samples, {}, later()), IsEmpty());
  EXPECT_THAT(slot.isUser(samples, texts, later()), ElementsAre(true));
}

TEST_F(UserVoiceSlotTest, DecidesOnlyStretchesOfASecondWithinTheAudio) {
  activate();
  const std::vector<float> samples = audioOf(1, 5);
  // In order: 14,400 samples are too few for the model; exactly 16,000 are enough; a negative
  // start is refused; 6.01 is more than a second past the 5 seconds of audio; 5.5 is within that
  // second and is cut to 5, leaving 1.5 seconds; an end before the start is refused.
  const std::vector<TranscribedText> texts{text(0, 0.9), text(1, 2), text(-0.1, 2), text(3.5, 6.01), text(3.5, 5.5),
                                           text(2, 1)};
  EXPECT_THAT(slot.isUser(samples, texts, later()),
              ElementsAre(std::nullopt, true, std::nullopt, std::nullopt, true, std::nullopt));
}

TEST_F(UserVoiceSlotTest, DecidesByACosineOfAtLeastOneTenth) {
  activate();
  std::vector<float> samples = audioOf(5, 2);
  const std::vector<float> other = audioOf(6, 2);
  // The second text starts at sample 32,000, the first one of code 6. A range that began a sample
  // early would get code 5 and turn the false into true.
  samples.insert(samples.end(), other.begin(), other.end());
  const std::vector<TranscribedText> texts{text(0, 2), text(2, 4)};
  EXPECT_THAT(slot.isUser(samples, texts, later()), ElementsAre(true, false));
}

TEST_F(UserVoiceSlotTest, StopsDecidingAtTheDeadline) {
  activate();
  const std::vector<float> samples = audioOf(1, 4);
  const std::vector<TranscribedText> texts{text(0, 1), text(1, 2), text(2, 3)};
  // The slot reads the clock once per text, at 0, 0.6 and 1.2 seconds against a deadline of 1
  // second, so the third text stays undecided. Another reading in isUser would change this result.
  clock.step = std::chrono::milliseconds(600);
  EXPECT_THAT(slot.isUser(samples, texts, clock.now + std::chrono::seconds(1)),
              ElementsAre(true, true, std::nullopt));
}

TEST_F(UserVoiceSlotTest, EnrolsExactlyThreeLongEnoughSentences) {
  EXPECT_EQ(slot.make(request({{1, 2}, {2, 2}})), std::unexpected(UserVoiceFailure::tooShort));
  EXPECT_EQ(slot.make(request({{1, 2}, {2, 2}, {3, 2}, {1, 2}})), std::unexpected(UserVoiceFailure::tooShort));
  // 0.8 seconds are 12,800 samples, for which the fake model gives no vector.
  EXPECT_EQ(slot.make(request({{1, 2}, {2, 0.8}, {3, 2}})), std::unexpected(UserVoiceFailure::tooShort));
  UserVoiceRequest odd = request({{1, 2}, {2, 2}, {3, 2}});
  // One byte less leaves the last sample incomplete, so the bytes cannot be read as samples.
  odd.sentences[1].pop_back();
  EXPECT_EQ(slot.make(odd), std::unexpected(UserVoiceFailure::tooShort));
  EXPECT_EQ(slot.make(request({{1, 2}, {4, 2}, {3, 2}})), std::unexpected(UserVoiceFailure::inconsistent));
}

TEST_F(UserVoiceSlotTest, EnrolsAUnitVectorWithoutActivatingIt) {
  const auto voice = slot.make(request({{1, 2}, {2, 2}, {3, 2}}));
  ASSERT_TRUE(voice);
  EXPECT_EQ(voice->modelID, "m");
  EXPECT_TRUE(VoiceVector::isUnit(voice->vector));
  // The sum is (1.2, 1.3, 0.93) with length 2, so the voice is about (0.6, 0.65, 0.47).
  EXPECT_GT(voice->vector[0], 0);
  EXPECT_GT(voice->vector[1], 0);
  // The model is loaded by now, but make sets no voice, so there is nothing to compare with.
  EXPECT_THAT(slot.isUser(audioOf(1, 2), std::vector{text(0, 2)}, later()), IsEmpty());
}

TEST_F(UserVoiceSlotTest, RefusesVoicesOfAnotherModelOrShape) {
  activate();
  EXPECT_EQ(slot.use(UserVoiceChoice{modelChoice("m"), UserVoice{"other", models.table[1]}}),
            std::unexpected(UserVoiceFailure::modelLoadFailed));
  // The refused choice also removed the voice that was active before it.
  EXPECT_THAT(slot.isUser(audioOf(1, 2), std::vector{text(0, 2)}, later()), IsEmpty());
  EXPECT_EQ(slot.use(UserVoiceChoice{modelChoice("m"), UserVoice{"m", std::vector<float>(255, 0.1f)}}),
            std::unexpected(UserVoiceFailure::modelLoadFailed));
  EXPECT_EQ(slot.use(UserVoiceChoice{modelChoice("m"), UserVoice{"m", std::vector<float>(256, 0.0f)}}),
            std::unexpected(UserVoiceFailure::modelLoadFailed));
  EXPECT_EQ(slot.use(UserVoiceChoice{modelChoice("n", "/models/missing"), UserVoice{"n", models.table[1]}}),
            std::unexpected(UserVoiceFailure::modelLoadFailed));
  EXPECT_TRUE(slot.use(std::nullopt));
  EXPECT_THAT(slot.isUser(audioOf(1, 2), std::vector{text(0, 2)}, later()), IsEmpty());
}

TEST_F(UserVoiceSlotTest, LoadsOncePerModelID) {
  ASSERT_TRUE(slot.make(request({{1, 2}, {2, 2}, {3, 2}}, "m")));
  // The folder differs but the id does not, so the loaded model is used again and the count stays
  // at 1.
  ASSERT_TRUE(slot.use(UserVoiceChoice{modelChoice("m", "/models/elsewhere"), UserVoice{"m", models.table[1]}}));
  EXPECT_EQ(models.loads.load(), 1);
  ASSERT_TRUE(slot.make(request({{1, 2}, {2, 2}, {3, 2}}, "n")));
  EXPECT_EQ(models.loads.load(), 2);
}

TEST_F(UserVoiceSlotTest, AVoiceIsNotComparedWithAnotherModelsVectors) {
  activate();
  // Enrolling with "n" replaces the one loaded model while the active voice still belongs to "m".
  // The voice is kept, so loading "m" again below is enough to bring the decisions back.
  ASSERT_TRUE(slot.make(request({{1, 2}, {2, 2}, {3, 2}}, "n")));
  EXPECT_THAT(slot.isUser(audioOf(1, 2), std::vector{text(0, 2)}, later()), IsEmpty());
  ASSERT_TRUE(slot.make(request({{1, 2}, {2, 2}, {3, 2}}, "m")));
  EXPECT_THAT(slot.isUser(audioOf(1, 2), std::vector{text(0, 2)}, later()), ElementsAre(true));
}

TEST(SampleRange, MapsSecondsToSamplesWithASecondOfGrace) {
  EXPECT_EQ(sampleRange(0.5, 1.5, 32000), (SampleRange{8000, 24000}));
  // The audio is 2 seconds long. An end at 3 seconds is just within the grace and is cut to sample
  // 32,000.
  EXPECT_EQ(sampleRange(1.5, 3.0, 32000), (SampleRange{24000, 32000}));
  // The start is cut as well, which gives an empty range and not a refusal.
  EXPECT_EQ(sampleRange(3.0, 3.0, 32000), (SampleRange{32000, 32000}));
  EXPECT_EQ(sampleRange(1.0, 3.0001, 32000), std::nullopt);
  EXPECT_EQ(sampleRange(-0.0001, 1, 32000), std::nullopt);
  EXPECT_EQ(sampleRange(1, 0.5, 32000), std::nullopt);
  // A NaN makes every ordering comparison false, so a check that only looks for values out of
  // range would let it through.
  EXPECT_EQ(sampleRange(std::nan(""), 1, 32000), std::nullopt);
  EXPECT_EQ(sampleRange(0, INFINITY, 32000), std::nullopt);
}

}  // namespace
}  // namespace nuvaro::worker
