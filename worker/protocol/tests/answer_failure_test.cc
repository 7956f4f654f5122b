/*
 * Checks AnswerFailure in its two forms: plain text codes, and the JSON value that is either such
 * a text or an object describing a usage limit. The tests go from the raw table to reading,
 * writing, refusal and equality.
 */
#include "worker/protocol/answer_failure.h"

#include <set>

#include <gtest/gtest.h>

namespace nuvaro::worker {
namespace {

using Case = AnswerFailure::Case;

// Walks the table itself, so a new row is tested at once but the expected count must be raised
// with it. The set exposes duplicates: two rows sharing a text would leave it one short.
TEST(AnswerFailureTest, SixteenTextsReadBackAndAreDistinct) {
  std::set<std::string_view> texts;
  for (const auto& [kind, text] : kAnswerFailureRawValues) {
    const AnswerFailure failure{kind, std::nullopt};
    EXPECT_EQ(failure.rawValue(), text);
    EXPECT_EQ(AnswerFailure::fromRawValue(text), failure);
    texts.insert(text);
  }
  EXPECT_EQ(texts.size(), 16u);
}

// Matching is case-sensitive. The usage limit has a raw text but cannot be read from it, because
// the text alone carries neither the kind nor the reset time.
TEST(AnswerFailureTest, UnknownTextsAndTheUsageLimitGiveNoValue) {
  EXPECT_EQ(AnswerFailure::fromRawValue("Timeout"), std::nullopt);
  EXPECT_EQ(AnswerFailure::fromRawValue(""), std::nullopt);
  EXPECT_EQ(AnswerFailure::fromRawValue("cliUsageLimit"), std::nullopt);
  EXPECT_EQ(AnswerFailure::cliUsageLimit({CLIUsageLimit::Kind::weekly, 5.0}).rawValue(), "cliUsageLimit");
  EXPECT_EQ(AnswerFailure::cliUsageLimit({CLIUsageLimit::Kind::rate, std::nullopt}).rawValue(), "cliUsageLimit");
}

TEST(AnswerFailureTest, JsonFormIsTheTextOrTheUsageLimitObject) {
  EXPECT_EQ(toWire(AnswerFailure{Case::timeout, std::nullopt}), Json("timeout"));
  const auto limited = AnswerFailure::cliUsageLimit({CLIUsageLimit::Kind::usage, 100.0});
  // Compares exact text, which also fixes that 100.0 is written as 100.
  EXPECT_EQ(*writeWireDocument(toWire(limited)), R"({"cliUsageLimit":{"kind":"usage","resetsAt":100}})");
  EXPECT_EQ(fromWire<AnswerFailure>(toWire(limited), ""), limited);
  // The unknown key x is ignored, and a missing resetsAt reads as no value.
  EXPECT_EQ(fromWire<AnswerFailure>(Json::parse(R"({"cliUsageLimit":{"kind":"rate"},"x":1})"), ""),
            AnswerFailure::cliUsageLimit({CLIUsageLimit::Kind::rate, std::nullopt}));
}

TEST(AnswerFailureTest, ReadingRefusesUnknownCodesAndBadObjects) {
  const auto unknown = fromWire<AnswerFailure>(Json("cliUsageLimit"), "");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().kind, WireErrorKind::dataCorrupted);
  EXPECT_EQ(unknown.error().description, kUnknownAnswerFailureCode);
  // In turn: an unknown kind, a missing kind, an unknown key, and two values that are neither text
  // nor object.
  for (const char* text : {R"({"cliUsageLimit":{"kind":"daily"}})", R"({"cliUsageLimit":{}})", R"({"other":{}})", "1", "null"}) {
    EXPECT_FALSE(fromWire<AnswerFailure>(Json::parse(text), "")) << text;
  }
}

TEST(AnswerFailureTest, EqualityIncludesTheUsageLimit) {
  EXPECT_EQ((AnswerFailure{Case::timeout, std::nullopt}), (AnswerFailure{Case::timeout, std::nullopt}));
  EXPECT_NE(AnswerFailure::cliUsageLimit({CLIUsageLimit::Kind::usage, 1.0}),
            AnswerFailure::cliUsageLimit({CLIUsageLimit::Kind::usage, std::nullopt}));
  EXPECT_NE((AnswerFailure{Case::timeout, std::nullopt}), (AnswerFailure{Case::cancelled, std::nullopt}));
}

}  // namespace
}  // namespace nuvaro::worker
