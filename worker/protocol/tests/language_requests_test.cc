/*
 * Checks the JSON forms of the enrichment and supersede requests and of the generated replies to
 * them. Requests fill in a missing language, while replies keep the difference between a list that
 * is absent and one that is empty. The tests decode literal text, inspect the typed value, then
 * encode it again and look at the resulting keys. Raw names of failure and availability cases are
 * looked up directly in their tables.
 */
#include <gtest/gtest.h>

#include "worker/protocol/enrichment.h"
#include "worker/protocol/supersede.h"

namespace nuvaro::worker {
namespace {

// On failure the test is marked failed and an empty Json comes back, so later checks run without
// touching a missing string.
Json written(const WireResult<std::string>& bytes) {
  EXPECT_TRUE(bytes);
  return bytes ? Json::parse(*bytes) : Json();
}

TEST(EnrichmentRequestTest, LanguageDefaultsToJapanese) {
  // This fragment has no outer braces, so each tail can be spliced in before the closing one.
  const std::string lines = R"("lines":[{"isUser":true,"speaker":"自分","text":"はい"}],"knownCounterparts":[])";
  // Absent and null both fall back to "ja". A given value is kept as written, so "EN" is not
  // lowered to "en".
  for (const auto& [tail, language] : std::vector<std::pair<std::string, std::string>>{
           {"", "ja"}, {R"(,"language":null)", "ja"}, {R"(,"language":"fr")", "fr"}, {R"(,"language":"EN")", "EN"}}) {
    const auto request = EnrichmentRequest::decode("{" + lines + tail + "}");
    ASSERT_TRUE(request) << tail;
    EXPECT_EQ(request->language, language);
    // The default is written out on encoding, so a document that came without a language leaves
    // with one.
    EXPECT_EQ(written(request->encoded())["language"], language);
  }
  // knownCounterparts may be empty but not missing, and isUser must be a JSON boolean, not "yes".
  EXPECT_FALSE(EnrichmentRequest::decode(R"({"lines":[]})"));
  EXPECT_TRUE(EnrichmentRequest::decode(R"({"lines":[],"knownCounterparts":[]})"));
  EXPECT_FALSE(EnrichmentRequest::decode(R"({"lines":[{"isUser":"yes","speaker":"a","text":"b"}],"knownCounterparts":[]})"));
}

TEST(GeneratedEnrichmentTest, OptionalListsAreLeftOutButEmptyListsAreKept) {
  const auto minimal = GeneratedEnrichment::decode(
      R"({"title":"t","summarySentences":[],"topics":[],"actionItems":[{"text":"送る","lineNumbers":[1]}]})");
  ASSERT_TRUE(minimal);
  EXPECT_EQ(minimal->theirActionItems, std::nullopt);
  EXPECT_EQ(minimal->events, std::nullopt);
  EXPECT_EQ(minimal->actionItems.at(0).due, "");
  const auto back = written(minimal->encoded());
  // Only the four keys of the input are written, because unset optionals are left out. A missing
  // due is different: it reads as "" and is then written inside the action item.
  EXPECT_EQ(back.size(), 4u);
  EXPECT_EQ(back["actionItems"][0]["due"], "");

  GeneratedEnrichment withEmpty = *minimal;
  // An optional holding an empty list is not the same as no list. It is written as [] and makes
  // the two values unequal.
  withEmpty.theirActionItems = std::vector<GeneratedEnrichment::Commitment>{};
  withEmpty.counterpart = "";
  const auto both = written(withEmpty.encoded());
  EXPECT_EQ(both["theirActionItems"], Json::array());
  EXPECT_EQ(both["counterpart"], "");
  EXPECT_NE(withEmpty, *minimal);
}

TEST(GeneratedEnrichmentTest, EventsKeepAnyKindAndRoundTrip) {
  const GeneratedEnrichment value{"t",
                                  {{"要約", {1, 2}}},
                                  {"予算"},
                                  {},
                                  std::vector<GeneratedEnrichment::Commitment>{{"返す", {3}, "金曜"}},
                                  "ACME",
                                  std::vector<GeneratedEvent>{{"決定", "rumour", {2}, "来週", {"佐藤"}, {}, {"X"}}},
                                  std::vector<GeneratedSpeakerName>{{"相手A", "佐藤", 2}}};
  const auto decoded = GeneratedEnrichment::decode(*value.encoded());
  ASSERT_TRUE(decoded);
  EXPECT_EQ(*decoded, value);
  // The kind is carried as plain text, so a word with no special meaning passes through unchanged.
  EXPECT_EQ(decoded->events->at(0).kind, "rumour");
}

TEST(EnrichmentFailureTest, RawValuesAreExact) {
  EXPECT_EQ(platform::caseForRawValue(kEnrichmentFailureRawValues, "Timeout"), std::nullopt);
  EXPECT_EQ(platform::caseForRawValue(kEnrichmentFailureRawValues, "contextExceeded"), EnrichmentFailure::contextExceeded);
  EXPECT_EQ(platform::rawValue(kLanguageModelAvailabilityRawValues, LanguageModelAvailability::appleIntelligenceOff),
            "appleIntelligenceOff");
}

TEST(SupersedeRequestTest, LanguageDefaultsAndNamesAreRequired) {
  const auto request = SupersedeRequest::decode(R"({"events":[{"day":"3/1","text":"a","names":[]}],"candidates":[],"language":null})");
  ASSERT_TRUE(request);
  EXPECT_EQ(request->language, "ja");
  EXPECT_EQ(written(request->encoded())["language"], "ja");
  // An event without names is refused, although the empty list above is accepted.
  EXPECT_FALSE(SupersedeRequest::decode(R"({"events":[{"day":"3/1","text":"a"}],"candidates":[]})"));
}

TEST(GeneratedSupersedesTest, PairsAreRequired) {
  EXPECT_FALSE(GeneratedSupersedes::decode("{}"));
  EXPECT_EQ(GeneratedSupersedes::decode(R"({"pairs":[]})"), GeneratedSupersedes{});
  const GeneratedSupersedes reply{{{1, 3}, {2, 5}}};
  // The first number of each pair is the newer one, so {1, 3} becomes newer 1 and older 3.
  EXPECT_EQ(*reply.encoded(), R"({"pairs":[{"newer":1,"older":3},{"newer":2,"older":5}]})");
  EXPECT_EQ(GeneratedSupersedes::decode(*reply.encoded()), reply);
}

}  // namespace
}  // namespace nuvaro::worker
