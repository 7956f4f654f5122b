/*
 * Checks how audio samples and transcription results cross the wire as bytes and JSON. The first
 * tests turn PCM bytes into floats and back, then pass a segment through its JSON tree. The later
 * ones decode literal documents, look at the typed value, and often encode it again to see that
 * nothing changed. Literal JSON is used where the exact text matters, and malformed documents
 * stand beside good ones to show which keys and types are demanded.
 */
#include "worker/protocol/audio.h"

#include <bit>
#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

#include "worker/protocol/embedding.h"
#include "worker/protocol/transcription.h"

namespace nuvaro::worker {
namespace {

// Integers do not convert to std::byte implicitly, so each value is cast. Only the low eight bits
// survive, so callers pass 0 to 0xFF.
Data bytes(std::initializer_list<unsigned> values) {
  Data data;
  for (const unsigned value : values) data.push_back(static_cast<std::byte>(value));
  return data;
}

// A failed encoding is recorded as a test failure, and an empty Json is returned so that the error
// result is never dereferenced.
Json written(const WireResult<std::string>& encoded) {
  EXPECT_TRUE(encoded);
  return encoded ? Json::parse(*encoded) : Json();
}

// The parse result is dereferenced during static initialisation, so the literal has to be a valid
// UUID.
const platform::UUID kSegmentID = *platform::UUID::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");

TEST(PCMTest, BytesAreLittleEndianFloat32) {
  EXPECT_EQ(AudioSegment::samplesFromPCM(Data{}), std::vector<float>{});
  // Read lowest byte first, these four bytes form 0x3F800000, the float32 pattern of 1.0. The next
  // case forms 0xBF000000, which is -0.5.
  EXPECT_EQ(AudioSegment::samplesFromPCM(bytes({0x00, 0x00, 0x80, 0x3F})), std::vector<float>{1.0f});
  EXPECT_EQ(AudioSegment::samplesFromPCM(bytes({0x00, 0x00, 0x00, 0xBF})), std::vector<float>{-0.5f});
  EXPECT_EQ(AudioSegment::samplesFromPCM(bytes({0, 0, 0x80, 0x3F, 0, 0, 0, 0xBF}))->size(), 2u);
  // Six bytes are one and a half samples. The whole input is refused instead of being cut to one
  // sample, and the message gives the length.
  const auto odd = AudioSegment::samplesFromPCM(bytes({0, 0, 0, 0, 0, 0}));
  ASSERT_FALSE(odd);
  ASSERT_NE(odd.error().message(), nullptr);
  EXPECT_EQ(*odd.error().message(), "PCM length 6 is not a multiple of 4");
}

TEST(PCMTest, PcmDataRoundTripsBitForBit) {
  // These values expose a lossy copy: a negative zero, the smallest subnormal, a NaN and the
  // lowest finite float.
  const std::vector<float> samples{-0.0f, std::numeric_limits<float>::denorm_min(), std::numeric_limits<float>::quiet_NaN(),
                                   1.0f, -std::numeric_limits<float>::max()};
  const AudioSegment segment{kSegmentID, 0, samples, std::nullopt, false};
  const auto back = AudioSegment::samplesFromPCM(segment.pcmData());
  ASSERT_TRUE(back);
  ASSERT_EQ(back->size(), samples.size());
  for (std::size_t i = 0; i < samples.size(); ++i) {
    // Bit patterns are compared because == would accept 0.0 for -0.0 and would reject a NaN that
    // came back intact.
    EXPECT_EQ(std::bit_cast<std::uint32_t>((*back)[i]), std::bit_cast<std::uint32_t>(samples[i]));
  }
  // 24000 samples lasting 1.5 seconds means 16000 samples per second.
  EXPECT_EQ((AudioSegment{kSegmentID, 0, std::vector<float>(24000), std::nullopt, false}.duration()), 1.5);
}

TEST(AudioSegmentTest, SpeakerStreamDecidesTheSpeakerRequest) {
  const AudioSegment without{kSegmentID, 100, {0.5f}, std::nullopt, true};
  // Without a stream the key is left out of the JSON altogether, and no speaker request can be
  // made from the segment.
  EXPECT_FALSE(written(writeWireDocument(toWire(without))).contains("speakerStream"));
  EXPECT_EQ(SpeakerRequest::of(without), std::nullopt);
  const AudioSegment with{kSegmentID, 100, {0.5f}, "mic", false};
  EXPECT_EQ(SpeakerRequest::of(with), (SpeakerRequest{kSegmentID, "mic", false}));
  EXPECT_EQ(fromWire<AudioSegment>(toWire(with), ""), with);
}

TEST(TranscriptionResultTest, IsUserAndVoiceMatchesDefaultToEmpty) {
  // A missing key and an explicit null must give the same empty lists.
  for (const char* text : {R"({"texts":[],"turns":[]})", R"({"texts":[],"turns":[],"isUser":null,"voiceMatches":null})"}) {
    const auto result = TranscriptionResult::decode(text);
    ASSERT_TRUE(result) << text;
    EXPECT_TRUE(result->isUser.empty());
    EXPECT_TRUE(result->voiceMatches.empty());
  }
  EXPECT_FALSE(TranscriptionResult::decode(R"({"texts":[]})"));
  const auto twoTexts = TranscriptionResult::of({{"a", 0, 1}, {"b", 1, 2.5}});
  // The whole text is compared, so this also fixes alphabetical key order, whole numbers written
  // without a fraction, and empty lists written out.
  EXPECT_EQ(*twoTexts.encoded(),
            R"({"isUser":[],"texts":[{"endOffset":1,"startOffset":0,"text":"a"},{"endOffset":2.5,"startOffset":1,"text":"b"}],"turns":[],"voiceMatches":[]})");
}

TEST(TranscriptionResultTest, IsUserAtLooksUpWithinRange) {
  const auto result = TranscriptionResult::decode(R"({"texts":[],"turns":[],"isUser":[true,null,false]})");
  ASSERT_TRUE(result);
  // No answer has two causes here: -1 and 3 lie outside the three entries, while index 1 holds a
  // null.
  EXPECT_EQ(result->isUserAt(-1), std::nullopt);
  EXPECT_EQ(result->isUserAt(3), std::nullopt);
  EXPECT_EQ(result->isUserAt(1), std::nullopt);
  EXPECT_EQ(result->isUserAt(0), true);
  EXPECT_EQ(result->isUserAt(2), false);
  // The null in the middle must survive encoding, or the false after it would move from index 2 to
  // 1.
  EXPECT_EQ(TranscriptionResult::decode(*result->encoded()), result);
}

TEST(TranscriptionResultTest, RoundTripsTurnsAndMatches) {
  const TranscriptionResult result{{{"こんにちは", 0.25, 1.75}},
                                   {{0, 2, "mem", 1}},
                                   {true},
                                   {{"mem", 1, "voice-1", VoiceMatch::Kind::autoMatch}}};
  const auto text = result.encoded();
  EXPECT_EQ(written(text)["voiceMatches"][0]["kind"], "auto");
  EXPECT_EQ(TranscriptionResult::decode(*text), result);
  // 1e400 exceeds the largest double, about 1.8e308, so decoding fails rather than yielding
  // infinity.
  EXPECT_FALSE(TranscriptionResult::decode(R"({"texts":[{"text":"a","startOffset":1e400,"endOffset":0}],"turns":[]})"));
}

TEST(WorkerErrorTest, OneKeyObjects) {
  EXPECT_EQ(*writeWireDocument(toWire(WorkerError::disconnected())), R"({"disconnected":{}})");
  EXPECT_EQ(*writeWireDocument(toWire(WorkerError::transcriptionFailed("x"))), R"({"transcriptionFailed":{"_0":"x"}})");
  // No known key and two known keys fail alike, since the single key is what selects the error
  // case.
  for (const char* text : {"{}", R"({"disconnected":{},"transcriptionFailed":{"_0":"x"}})"}) {
    const auto error = fromWire<WorkerError>(Json::parse(text), "");
    ASSERT_FALSE(error);
    EXPECT_EQ(error.error().description, kInvalidNumberOfKeys);
  }
  // Unknown keys are not counted, so "other" does not make this a two-key object, and extra
  // content in the payload is ignored.
  const auto disconnected = fromWire<WorkerError>(Json::parse(R"({"disconnected":{"ignored":1},"other":2})"), "");
  ASSERT_TRUE(disconnected);
  EXPECT_EQ(disconnected->message(), nullptr);
  EXPECT_FALSE(fromWire<WorkerError>(Json::parse(R"({"disconnected":1})"), ""));
  EXPECT_FALSE(fromWire<WorkerError>(Json::parse(R"({"transcriptionFailed":{}})"), ""));
}

TEST(ModelChoicesTest, RawValuesAndRequiredKeys) {
  EXPECT_EQ(platform::caseForRawValue(kModelLoadFailureRawValues, "LoadFailed"), std::nullopt);
  EXPECT_EQ(platform::caseForRawValue(kModelLoadFailureRawValues, "superseded"), ModelLoadFailure::superseded);
  const auto choice = TranscriptionModelChoice::decode(R"({"id":"w","runtime":"coreml","directory":"file:///w/"})");
  ASSERT_TRUE(choice);
  EXPECT_EQ(TranscriptionModelChoice::decode(*choice->encoded()), choice);
  EXPECT_FALSE(TranscriptionModelChoice::decode(R"({"id":"w","directory":"file:///w/"})"));
  EXPECT_FALSE(DiarizationModelChoice::decode(R"({"id":"d"})"));
  // The second element is a string, and quoted digits are not taken as a number.
  EXPECT_FALSE(EmbedResult::decode(R"({"modelID":"m","vectors":[[1,"2"]]})"));
}

}  // namespace
}  // namespace nuvaro::worker
