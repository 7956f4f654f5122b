/*
 * Checks the documents that carry voice vectors: remembered voices, matches, the voices of a
 * conversation and the user's own voice. Most tests encode a value and decode it again, expecting
 * an equal value. Others splice small JSON fragments together to vary one key at a time.
 */
#include <limits>

#include <gtest/gtest.h>

#include "worker/protocol/remembered_voice.h"
#include "worker/protocol/user_voice.h"

namespace nuvaro::worker {
namespace {

Json written(const WireResult<std::string>& encoded) {
  EXPECT_TRUE(encoded);
  return encoded ? Json::parse(*encoded) : Json();
}

// The URL is dereferenced without a check while statics are initialised, so the literal must
// parse.
const SpeakerEmbeddingModelChoice kModel{"spk", *URL::parse("file:///models/spk/")};

TEST(RememberedVoicesChoiceTest, EmptyVoicesRoundTrip) {
  const RememberedVoicesChoice choice{kModel, {}};
  EXPECT_EQ(written(choice.encoded())["voices"], Json::array());
  EXPECT_EQ(RememberedVoicesChoice::decode(*choice.encoded()), choice);
}

TEST(RememberedVoicesChoiceTest, VectorIsRequiredAndMustBeFinite) {
  const std::string model = R"("model":{"id":"spk","directory":"file:///m/"})";
  // A missing vector and a null one are both refused, yet an empty list is accepted, so its length
  // is not checked on decoding.
  EXPECT_FALSE(RememberedVoicesChoice::decode("{" + model + R"(,"voices":[{"id":"v"}]})"));
  EXPECT_FALSE(RememberedVoicesChoice::decode("{" + model + R"(,"voices":[{"id":"v","vector":null}]})"));
  EXPECT_TRUE(RememberedVoicesChoice::decode("{" + model + R"(,"voices":[{"id":"v","vector":[]}]})"));
  // JSON has no way to write NaN, so encoding fails instead of producing a document.
  const RememberedVoicesChoice nan{kModel, {{"v", {std::numeric_limits<float>::quiet_NaN()}}}};
  EXPECT_FALSE(nan.encoded());
  EXPECT_NE((RememberedVoice{"v", {0.5f, 0.5f}}), (RememberedVoice{"v", {0.5f, 0.25f}}));
}

TEST(VoiceMatchTest, KindIsExact) {
  // The text stops right after the kind key, and each case supplies the value and the closing
  // brace.
  const std::string head = R"({"memoryID":"m","speaker":1,"voiceID":"v","kind":)";
  EXPECT_FALSE(fromWire<VoiceMatch>(Json::parse(head + R"("Auto"})"), ""));
  EXPECT_FALSE(fromWire<VoiceMatch>(Json::parse(head + R"("maybe"})"), ""));
  EXPECT_EQ(fromWire<VoiceMatch>(Json::parse(head + R"("ask"})"), "")->kind, VoiceMatch::Kind::ask);
  EXPECT_EQ(fromWire<VoiceMatch>(Json::parse(head + R"("auto"})"), "")->kind, VoiceMatch::Kind::autoMatch);
}

TEST(ConversationVoicesTest, NoneIsEmpty) {
  // The absence of voices is a full document with an empty model ID and no speakers, not a null.
  EXPECT_EQ(*ConversationVoices::none.encoded(), R"({"modelID":"","speakers":[]})");
  EXPECT_EQ(ConversationVoices::decode(R"({"modelID":"","speakers":[]})"), ConversationVoices::none);
  // The speakers differ in number of vectors and in vector length, and both survive the round
  // trip.
  const ConversationVoices voices{"spk", {{"a", 1, {{0.6f, 0.8f}}}, {"b", 0, {{1.0f}, {0.0f}}}}};
  EXPECT_EQ(ConversationVoices::decode(*voices.encoded()), voices);
}

TEST(UserVoiceTest, RoundTripsAndRequiresEveryKey) {
  const UserVoiceChoice choice{kModel, {"spk", {0.6f, 0.8f}}};
  EXPECT_EQ(UserVoiceChoice::decode(*choice.encoded()), choice);
  // This holds because 0.6f is written as 0.6. Widened to double first, it would read as about
  // 0.60000002 and compare unequal.
  EXPECT_EQ(written(choice.encoded())["voice"], Json::parse(R"({"modelID":"spk","vector":[0.6,0.8]})"));
  EXPECT_FALSE(UserVoice::decode(R"({"modelID":"spk"})"));
  // The spaces make the directory invalid, and that fails the whole request.
  EXPECT_FALSE(UserVoiceRequest::decode(R"({"model":{"id":"spk","directory":"not a url"},"sentences":[]})"));
  EXPECT_EQ(platform::caseForRawValue(kUserVoiceFailureRawValues, "TooShort"), std::nullopt);
  EXPECT_EQ(platform::caseForRawValue(kUserVoiceFailureRawValues, "tooShort"), UserVoiceFailure::tooShort);
}

}  // namespace
}  // namespace nuvaro::worker
