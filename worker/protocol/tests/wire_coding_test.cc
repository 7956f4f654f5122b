/*
 * Fixes the rules shared by the wire types for numbers, dates, UUIDs, URLs, bytes, optional fields
 * and enum names. Each rule is exercised through a small concrete type, either as a whole document
 * with encoded and decode, or as a JSON tree with toWire and fromWire. Failures are checked by
 * kind and path as well as by the mere refusal. Equality gets its own test, because the round
 * trips elsewhere lean on it.
 */
#include "worker/protocol/wire_coding.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>

#include <gtest/gtest.h>

#include "worker/protocol/answer.h"
#include "worker/protocol/audio.h"
#include "worker/protocol/embedding.h"
#include "worker/protocol/transcription.h"
#include "worker/protocol/user_voice.h"

namespace nuvaro::worker {
namespace {

// The streamed text is evaluated only when the check fails, so error() is not called on a success.
Json tree(const WireResult<std::string>& bytes) {
  EXPECT_TRUE(bytes) << bytes.error().description;
  return bytes ? Json::parse(*bytes) : Json();
}

TEST(WireCodingTest, DatesAreSecondsSince2001) {
  // The number of seconds is written as it stands, with no conversion to a calendar date. A
  // negative value, a moment before the reference date, is allowed.
  const auto written = writeWireDocument(toWire(CLIUsageLimit{CLIUsageLimit::Kind::usage, 100.0}));
  EXPECT_EQ(*written, R"({"kind":"usage","resetsAt":100})");
  EXPECT_EQ(*writeWireDocument(toWire(CLIUsageLimit{CLIUsageLimit::Kind::rate, -1.5})), R"({"kind":"rate","resetsAt":-1.5})");
  const auto read = fromWire<CLIUsageLimit>(Json::parse(R"({"kind":"weekly","resetsAt":100.5})"), "");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->resetsAt, 100.5);
}

TEST(WireCodingTest, Float32IsWrittenInItsShortestForm) {
  const float largest = std::numeric_limits<float>::max();
  // Each float gets the fewest digits that read back to the same float32, so 0.1f is 0.1 and not
  // 0.10000000149. Negative zero keeps its sign.
  const auto text = EmbedResult{"m", {{0.1f, 1.0f, 1e-5f, -0.0f, 0.70710677f, largest}}}.encoded();
  EXPECT_EQ(*text, R"({"modelID":"m","vectors":[[0.1,1,1e-05,-0,0.70710677,3.4028235e+38]]})");
  // The shortest text of the largest float lies above it as a double, and still reads.
  EXPECT_EQ(EmbedResult::decode(*text)->vectors[0][5], largest);
}

TEST(WireCodingTest, NumbersBeyondTheFloatRangeAndNonFiniteValuesAreRefused) {
  EXPECT_FALSE(EmbedResult::decode(R"({"modelID":"m","vectors":[[1e39]]})"));
  EXPECT_FALSE(EmbedResult::decode(R"({"modelID":"m","vectors":[[-3.5e38]]})"));
  // Too small is treated differently from too large: 1e-50 lies below the smallest subnormal float
  // and is still accepted, while 1e39 above is an error.
  EXPECT_TRUE(EmbedResult::decode(R"({"modelID":"m","vectors":[[3.4028234e38, 1e-50]]})"));
  for (const float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
    const auto encoded = EmbedResult{"m", {{1.0f, bad}}}.encoded();
    ASSERT_FALSE(encoded);
    EXPECT_EQ(encoded.error().kind, WireErrorKind::invalidValue);
  }
}

TEST(WireCodingTest, RandomFloatsRoundTripBitForBit) {
  // The seed is fixed and the standard defines the output of mt19937, so a failure repeats on each
  // run.
  std::mt19937 random(7);
  std::vector<float> values;
  while (values.size() < 100000) {
    // Random bits, rather than random numbers in a range, spread the values over all exponents,
    // subnormals included. Patterns that are NaN or infinite are dropped because encoding would
    // refuse the whole list.
    const float value = std::bit_cast<float>(static_cast<std::uint32_t>(random()));
    if (std::isfinite(value)) values.push_back(value);
  }
  // The extremes are added by hand, since a random draw is unlikely to hit them.
  values.push_back(std::numeric_limits<float>::denorm_min());
  values.push_back(-std::numeric_limits<float>::max());
  const auto encoded = EmbedResult{"m", {values}}.encoded();
  ASSERT_TRUE(encoded);
  const auto decoded = EmbedResult::decode(*encoded);
  ASSERT_TRUE(decoded);
  ASSERT_EQ(decoded->vectors.at(0).size(), values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    // The assertion ends the test at the first mismatch, so a broken conversion does not print up
    // to 100002 failures.
    ASSERT_EQ(std::bit_cast<std::uint32_t>(decoded->vectors[0][i]), std::bit_cast<std::uint32_t>(values[i])) << values[i];
  }
}

TEST(WireCodingTest, UUIDsAreWrittenUpperCaseAndReadInEitherCase) {
  const auto upper = SpeakerRequest::decode(R"({"segmentID":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","stream":"s","shouldDiarize":true})");
  const auto lower = SpeakerRequest::decode(R"({"segmentID":"e621e1f8-c36c-495a-93fc-0c247a3e6e5f","stream":"s","shouldDiarize":true})");
  ASSERT_TRUE(upper && lower);
  EXPECT_EQ(*upper, *lower);
  // The input was lower case, so the upper case comes from the writer and not from kept text.
  EXPECT_EQ(tree(lower->encoded())["segmentID"], "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
  // The same digits without hyphens are refused, and the error path names the key at fault.
  const auto bad = SpeakerRequest::decode(R"({"segmentID":"E621E1F8C36C495A93FC0C247A3E6E5F","stream":"s","shouldDiarize":true})");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, WireErrorKind::dataCorrupted);
  EXPECT_EQ(bad.error().path, "segmentID");
}

TEST(WireCodingTest, URLsAreTheirAbsoluteTextAndTheEmptyTextIsRefused) {
  const auto choice = AnswerModelChoice::decode(R"({"id":"m","directory":"file:///models/a%20b/"})");
  ASSERT_TRUE(choice);
  EXPECT_EQ(choice->directory.filePath(), "/models/a b/");
  // Slashes are escaped as \/ and the %20 stays encoded; only filePath turns it into a space.
  EXPECT_EQ(*choice->encoded(), R"({"directory":"file:\/\/\/models\/a%20b\/","id":"m"})");
  // In turn: an empty text, a raw space, a percent sign without two hex digits, and a number in
  // place of text.
  for (const char* text : {R"({"id":"m","directory":""})", R"({"id":"m","directory":"a b"})",
                           R"({"id":"m","directory":"file:///%zz"})", R"({"id":"m","directory":7})"}) {
    EXPECT_FALSE(AnswerModelChoice::decode(text)) << text;
  }
  EXPECT_EQ(URL::fileURL("/x y/z", true)->absoluteString(), "file:///x%20y/z/");
  // A path is given only for file URLs whose host is empty or localhost. An encoded zero byte also
  // yields none, as it would end a C string early.
  EXPECT_EQ(URL::parse("https://example.com/a")->filePath(), std::nullopt);
  EXPECT_EQ(URL::parse("file://localhost/tmp")->filePath(), "/tmp");
  EXPECT_EQ(URL::parse("file://elsewhere/tmp")->filePath(), std::nullopt);
  EXPECT_EQ(URL::parse("file:///a%00b")->filePath(), std::nullopt);
}

TEST(WireCodingTest, BytesAreStandardBase64) {
  const UserVoiceRequest request{{"m", *URL::parse("file:///m/")},
                                 {pcmBytes(std::vector<float>{1.0f}), pcmBytes(std::vector<float>{-0.5f, 0.0f})}};
  const auto written = tree(request.encoded());
  // 1.0f is the bytes 00 00 80 3F. Four bytes need two padding signs and eight bytes need one, so
  // both padded forms are covered.
  EXPECT_EQ(written["sentences"], (Json{"AACAPw==", "AAAAvwAAAAA="}));
  EXPECT_EQ(UserVoiceRequest::decode(*request.encoded()), request);
  // A space inside the Base64 text is refused rather than skipped, and the path includes the list
  // index.
  const auto bad = UserVoiceRequest::decode(R"({"model":{"id":"m","directory":"file:///m/"},"sentences":["AAC APw=="]})");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().path, "sentences[0]");
}

TEST(WireCodingTest, OptionalFieldsAreLeftOutAndNullReadsAsAbsent) {
  const AssistantMessage message{AssistantMessage::Role::user, "hi", std::nullopt, {}, std::nullopt};
  // The unset optionals vanish, but the empty toolCalls list is still written.
  EXPECT_EQ(tree(writeWireDocument(toWire(message))), Json::parse(R"({"role":"user","content":"hi","toolCalls":[]})"));
  const auto read = fromWire<AssistantMessage>(Json::parse(R"({"role":"user","content":"hi","toolCalls":[],"toolCallID":null})"), "");
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, message);
}

TEST(WireCodingTest, MissingKeysFailAndUnknownKeysAreIgnored) {
  // The second argument is the path of the value within its parent, and the failing key is
  // appended to it.
  const auto missing = fromWire<ToolCall>(Json::parse(R"({"id":"1","name":"n"})"), "calls[0]");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, WireErrorKind::keyNotFound);
  EXPECT_EQ(missing.error().path, "calls[0].argumentsJSON");
  // For a required key, null is an error of a different kind from a missing key.
  const auto null = fromWire<ToolCall>(Json::parse(R"({"id":"1","name":"n","argumentsJSON":null})"), "");
  ASSERT_FALSE(null);
  EXPECT_EQ(null.error().kind, WireErrorKind::valueNotFound);
  const auto extra = fromWire<ToolCall>(Json::parse(R"({"id":"1","name":"n","argumentsJSON":"{}","x":[1]})"), "");
  EXPECT_EQ(extra, (ToolCall{"1", "n", "{}"}));
  const auto wrongType = fromWire<ToolCall>(Json::parse(R"({"id":1,"name":"n","argumentsJSON":"{}"})"), "");
  ASSERT_FALSE(wrongType);
  EXPECT_EQ(wrongType.error().kind, WireErrorKind::typeMismatch);
}

TEST(WireCodingTest, DocumentsMustBeJsonObjects) {
  // The root must be an object, so a valid array or number is refused, as are cut-off and empty
  // texts. The byte 0xFF cannot occur in UTF-8, so the text holding it fails too.
  for (const std::string& text : std::vector<std::string>{std::string("[]"), std::string("5"), std::string("{"), std::string(""),
                                 std::string("{\"texts\":[\"a\"]}\0", 14), std::string("{\"texts\":[\"\xff\"]}")}) {
    EXPECT_FALSE(EmbedRequest::decode(text)) << text;
  }
  EXPECT_EQ(EmbedRequest::decode(R"({"texts":["a"]})"), (EmbedRequest{{"a"}}));
}

TEST(WireCodingTest, RawValuesAreExactAndCaseSensitive) {
  const auto read = fromWire<AssistantMessage>(Json::parse(R"({"role":"System","content":"","toolCalls":[]})"), "");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().kind, WireErrorKind::dataCorrupted);
  EXPECT_EQ(platform::caseForRawValue(kAssistantRoleRawValues, "System"), std::nullopt);
  EXPECT_EQ(platform::caseForRawValue(kAssistantRoleRawValues, "system"), AssistantMessage::Role::system);
}

TEST(WireCodingTest, IntegersMustBeWholeAndWithin64Bits) {
  // The value decides, not the spelling: 2.0 is whole and reads as 2.
  EXPECT_EQ(fromWire<SpeakerTurn>(Json::parse(R"({"startOffset":0,"endOffset":1.5,"memoryID":"m","speaker":2.0})"), "")->speaker, 2);
  // 9223372036854775808 is 2^63, one more than a signed 64-bit integer can hold. Booleans and
  // quoted digits are not converted.
  for (const char* speaker : {"2.5", "true", "\"2\"", "9223372036854775808", "1e19"}) {
    const auto read = fromWire<SpeakerTurn>(
        Json::parse(std::string(R"({"startOffset":0,"endOffset":1,"memoryID":"m","speaker":)") + speaker + "}"), "");
    EXPECT_FALSE(read) << speaker;
  }
}

TEST(WireCodingTest, EqualityIsCanonicalForTextAndNumericForFloats) {
  // One precomposed character and an e followed by a combining accent count as equal, though their
  // bytes differ.
  EXPECT_EQ((EmbedRequest{{"caf\u00e9"}}), (EmbedRequest{{"cafe\u0301"}}));
  EXPECT_NE((EmbedRequest{{"cafe"}}), (EmbedRequest{{"caf\u00e9"}}));
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // A value holding a NaN is not equal even to its twin, so round trips of such data have to
  // compare bits.
  EXPECT_NE((EmbedResult{"m", {{nan}}}), (EmbedResult{"m", {{nan}}}));
  EXPECT_EQ((EmbedResult{"m", {{0.0f}}}), (EmbedResult{"m", {{-0.0f}}}));
  EXPECT_NE((EmbedResult{"m", {{1.0f}}}), (EmbedResult{"m", {{1.0f, 0.0f}}}));
}

}  // namespace
}  // namespace nuvaro::worker
