/*
 * Feeds turns to the slot through observe and reads back what it collected through take, with a
 * fake model that picks a stretch's vector by its first sample. A test sets the voices first,
 * since until then the slot neither matches nor collects. Taking removes a stream's collection, so
 * a test that counts a stream twice sees only what was added in between. The fake clock stands
 * still unless its step is set, so deadlines depend on the values a test passes and not on its
 * running time.
 */
#include "worker/engines/voice/slots/remembered_voice_slot.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "worker/engines/voice/slots/tests/fake_voice_model.h"

namespace nuvaro::worker {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::audioOf;
using testing::modelChoice;
using testing::vectorOf;
using Kind = VoiceMatch::Kind;

class RememberedVoiceSlotTest : public ::testing::Test {
 protected:
  void SetUp() override {
    models.table[1] = vectorOf({1, 0});
    models.table[2] = vectorOf({0, 1});
  }
  // An empty list still chooses a model and switches collecting on. A changed id makes the slot
  // drop what it collected.
  void remember(std::vector<RememberedVoice> voices, const char* id = "m", const char* folder = "/models/voice") {
    ASSERT_TRUE(slot.use(RememberedVoicesChoice{modelChoice(id, folder), std::move(voices)}));
  }
  // All samples carry the same code, so every turn of a batch gets the same vector. The audio is
  // 100 seconds long by default, which covers the turns the tests use.
  std::vector<VoiceMatch> observe(std::vector<SpeakerTurn> turns, const std::string& stream = "a", int code = 1,
                                  double seconds = 100) {
    return slot.observe(audioOf(code, seconds), turns, stream, clock.now + std::chrono::hours(1));
  }
  static SpeakerTurn turn(double start, double end, std::int64_t speaker = 0, std::string memory = "M") {
    return SpeakerTurn{start, end, std::move(memory), speaker};
  }
  // Takes the collection, so a second call for the same stream gives 0 unless more was observed. A
  // speaker without an entry also counts as 0.
  std::size_t vectorsOf(const std::string& stream, std::int64_t speaker = 0) {
    const ConversationVoices voices = slot.take(stream);
    for (const SpeakerVoices& entry : voices.speakers) {
      if (entry.speaker == speaker) return entry.vectors.size();
    }
    return 0;
  }

  // The loader and the clock closure point back at these two fields, so they stand before the slot
  // and outlive it. The model reads the table at each embedding, so a test can add codes after the
  // model was loaded.
  testing::FakeVoiceModels models;
  testing::FakeClock clock;
  RememberedVoiceSlot slot{models.loader(), clock.clock()};
};

TEST_F(RememberedVoiceSlotTest, DoesNothingUntilVoicesAreSet) {
  EXPECT_THAT(observe({turn(0, 2)}), IsEmpty());
  EXPECT_EQ(slot.take("a"), ConversationVoices::none);
  remember({});
  EXPECT_THAT(observe({turn(0, 2), turn(2, 4), turn(4, 6)}), IsEmpty());
  EXPECT_EQ(vectorsOf("a"), 3u);
}

TEST_F(RememberedVoiceSlotTest, SkipsTurnsOverlappedByAnotherSpeaker) {
  remember({});
  // Speakers 0 and 1 overlap from 1.5 to 2, so both turns are left out and speaker 1 gets no
  // entry. The turn from 3 to 5 touches its neighbours without overlapping them. Speaker 0 of
  // memory N is a different speaker from speaker 0 of M.
  observe({turn(0, 2, 0), turn(1.5, 3, 1), turn(3, 5, 0), turn(5, 7, 0, "N")});
  const ConversationVoices voices = slot.take("a");
  ASSERT_EQ(voices.speakers.size(), 2u);
  EXPECT_EQ(voices.speakers[0], (SpeakerVoices{"M", 0, {models.table[1]}}));  // only the touching turn
  EXPECT_EQ(voices.speakers[1].memoryID, "N");
}

TEST_F(RememberedVoiceSlotTest, KeepsOnlyVectorsWithADirectionSoTheVoicesAlwaysEncode) {
  // A NaN and an all-zero vector cannot be scaled to length 1. Both must be dropped on collecting,
  // not first on encoding.
  models.table[3] = vectorOf({std::nanf(""), 1});
  models.table[4] = vectorOf({});
  remember({});
  for (const int code : {3, 4, 1}) observe({turn(0, 2)}, "a", code);
  const ConversationVoices voices = slot.take("a");
  ASSERT_EQ(voices.speakers.size(), 1u);
  EXPECT_EQ(voices.speakers[0].vectors, std::vector<std::vector<float>>{models.table[1]});
  const auto encoded = voices.encoded();
  ASSERT_TRUE(encoded.has_value());
  EXPECT_NE(encoded->find(R"("modelID":"m")"), std::string::npos);
}

TEST_F(RememberedVoiceSlotTest, ComparesASpeakerOnceAtItsThirdVector) {
  remember({RememberedVoice{"far", vectorOf({0, 1})}, RememberedVoice{"near", vectorOf({1, 0})}});
  EXPECT_THAT(observe({turn(0, 2), turn(2, 4)}), IsEmpty());
  // The third vector arrives with the first turn and brings the match; the fourth, in the same
  // batch, must not bring a second. The mean scores 0 with "far" and 1 with "near", so the score
  // decides and not the place in the list.
  EXPECT_THAT(observe({turn(4, 6), turn(6, 8)}), ElementsAre(VoiceMatch{"M", 0, "near", Kind::autoMatch}));
  EXPECT_THAT(observe({turn(8, 10)}), IsEmpty());
  // Speaker 1 matches nothing at its third vector, and never later, even
  // with vectors that would match.
  models.table[3] = vectorOf({0, 0, 1});
  EXPECT_THAT(observe({turn(0, 2, 1), turn(2, 4, 1), turn(4, 6, 1)}, "a", 3), IsEmpty());
  // With these three the mean of all six would be (0.5, 0, 0.5), whose cosine with "near" is about
  // 0.71 and enough for an automatic match. The empty result therefore shows that the speaker is
  // not compared again.
  EXPECT_THAT(observe({turn(6, 8, 1), turn(8, 10, 1), turn(10, 12, 1)}, "a", 1), IsEmpty());
  // Collecting goes on after the comparison: three vectors of code 3 and three of code 1.
  EXPECT_EQ(vectorsOf("a", 1), 6u);
}

TEST_F(RememberedVoiceSlotTest, CollectsAtMostTenVectorsAndSixtySeconds) {
  remember({});
  // The time goes 25, 50, stays at 50 as 61 is too much, then reaches 59. A turn that does not fit
  // is passed over and does not end the collecting.
  observe({turn(0, 25), turn(25, 50), turn(50, 61), turn(61, 70)});
  EXPECT_EQ(vectorsOf("a"), 3u);  // the 11 s turn would pass 60 s; the 9 s one fits
  std::vector<SpeakerTurn> many;
  // Twelve turns of 1.5 seconds make 18 seconds, so only the limit of ten vectors can apply. The
  // count above took the earlier collection, so this one starts empty.
  for (int i = 0; i < 12; ++i) many.push_back(turn(i * 2, i * 2 + 1.5));
  observe(many);
  EXPECT_EQ(vectorsOf("a"), 10u);
}

TEST_F(RememberedVoiceSlotTest, ScoresAtTheThresholdsAndKeepsTheEarlierOfEqualVoices) {
  // The query is 1 in its first place and 0 elsewhere, so a voice's first number is its score.
  const std::vector<std::vector<float>> q{vectorOf({1, 0})};
  EXPECT_EQ(RememberedVoiceSlot::bestMatch(q, std::vector{RememberedVoice{"a", vectorOf({0.6f, 0.8f})}}),
            (RememberedVoiceSlot::Match{"a", Kind::autoMatch}));
  EXPECT_EQ(RememberedVoiceSlot::bestMatch(q, std::vector{RememberedVoice{"a", vectorOf({0.45f, 0.8f})}}),
            (RememberedVoiceSlot::Match{"a", Kind::ask}));
  // The score is not divided by the voice's length: that would turn 0.44 into about 0.48, enough
  // for an ask.
  EXPECT_EQ(RememberedVoiceSlot::bestMatch(q, std::vector{RememberedVoice{"a", vectorOf({0.44f, 0.8f})}}), std::nullopt);
  // Both score 0.7, so a later voice must score higher, not just as high, to replace an earlier
  // one.
  EXPECT_EQ(RememberedVoiceSlot::bestMatch(q, std::vector{RememberedVoice{"first", vectorOf({0.7f, 0})},
                                                          RememberedVoice{"second", vectorOf({0.7f, 0.1f})}}),
            (RememberedVoiceSlot::Match{"first", Kind::autoMatch}));
  EXPECT_EQ(RememberedVoiceSlot::bestMatch(q, {}), std::nullopt);
}

TEST_F(RememberedVoiceSlotTest, KeepsTheCurrentAndThePreviousStream) {
  remember({});
  observe({turn(0, 2)}, "A");
  observe({turn(0, 2)}, "B");
  // Returning to A makes it the current stream again and B the previous one, so C then pushes out
  // B and not A. A keeps its first vector and gains a second.
  observe({turn(2, 4)}, "A");
  observe({turn(0, 2)}, "C");
  EXPECT_EQ(slot.take("B"), ConversationVoices::none);
  EXPECT_EQ(vectorsOf("A"), 2u);
  EXPECT_EQ(slot.take("A"), ConversationVoices::none);
  EXPECT_EQ(vectorsOf("C"), 1u);
}

TEST_F(RememberedVoiceSlotTest, TakeListsSpeakersByMemoryThenNumber) {
  remember({});
  // The turns come in another order than the result. Speaker 10 sorts after 2 because speakers are
  // ordered as numbers, not as text.
  observe({turn(0, 2, 2, "N"), turn(2, 4, 1, "N"), turn(4, 6, 3, "M"), turn(6, 8, 10, "N")});
  const ConversationVoices voices = slot.take("a");
  EXPECT_EQ(voices.modelID, "m");
  std::vector<std::pair<std::string, std::int64_t>> order;
  for (const SpeakerVoices& entry : voices.speakers) order.emplace_back(entry.memoryID, entry.speaker);
  EXPECT_THAT(order, ElementsAre(std::pair<std::string, std::int64_t>{"M", 3}, std::pair<std::string, std::int64_t>{"N", 1},
                                 std::pair<std::string, std::int64_t>{"N", 2}, std::pair<std::string, std::int64_t>{"N", 10}));
}

TEST_F(RememberedVoiceSlotTest, SwitchingOffOrChangingTheModelDropsTheCollections) {
  remember({});
  observe({turn(0, 2)});
  ASSERT_TRUE(slot.use(std::nullopt));
  EXPECT_EQ(slot.take("a"), ConversationVoices::none);
  for (auto [id, folder] : {std::pair{"n", "/models/voice"}, std::pair{"n", "/models/other"}}) {
    remember({});
    observe({turn(0, 2)});
    // The vectors were collected with model "m"; handing them out after the change would put them
    // under the id of "n".
    remember({}, id, folder);
    EXPECT_EQ(slot.take("a"), ConversationVoices::none) << id << folder;
    remember({});
  }
}

TEST_F(RememberedVoiceSlotTest, APassedDeadlineSwitchesStreamsButCollectsNothing) {
  remember({});
  observe({turn(0, 2)}, "A");
  // The deadline equals the clock's reading, which already counts as passed. A becomes the
  // previous stream and keeps its vector.
  slot.observe(audioOf(1, 10), std::vector{turn(0, 2)}, "B", clock.now);
  EXPECT_EQ(slot.take("B").speakers.size(), 0u);
  EXPECT_EQ(vectorsOf("A"), 1u);
}

TEST_F(RememberedVoiceSlotTest, RefusedVoicesOfANewModelLeaveNoVoices) {
  remember({RememberedVoice{"v", vectorOf({1, 0})}});
  // The vector has a direction but 255 numbers instead of 256, so its length alone gets it
  // refused. The new model itself loads, yet the slot is left without voices and collects nothing.
  EXPECT_EQ(slot.use(RememberedVoicesChoice{modelChoice("n"), {RememberedVoice{"v", std::vector<float>(255, 1.0f)}}}),
            std::unexpected(UserVoiceFailure::modelLoadFailed));
  EXPECT_THAT(observe({turn(0, 2), turn(2, 4), turn(4, 6)}), IsEmpty());
  EXPECT_EQ(slot.take("a"), ConversationVoices::none);
  // Refused voices for the model in use keep the voices there were.
  remember({RememberedVoice{"v", vectorOf({1, 0})}});
  // Here the length is right and the zeros are refused, as they have no direction. The match below
  // still finds "v", so the refusal left the earlier voices in place.
  EXPECT_EQ(slot.use(RememberedVoicesChoice{modelChoice("m"), {RememberedVoice{"w", std::vector<float>(256, 0.0f)}}}),
            std::unexpected(UserVoiceFailure::modelLoadFailed));
  EXPECT_THAT(observe({turn(0, 2), turn(2, 4), turn(4, 6)}), ElementsAre(VoiceMatch{"M", 0, "v", Kind::autoMatch}));
  EXPECT_EQ(slot.use(RememberedVoicesChoice{modelChoice("x", "/models/missing"), {}}),
            std::unexpected(UserVoiceFailure::modelLoadFailed));
}

}  // namespace
}  // namespace nuvaro::worker
