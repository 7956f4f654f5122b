/*
 * Pins the stored forms of AI destinations and consent records with literal texts. The destination
 * tests cover the text form, equality, hashing and the raw values of features and fallbacks. The
 * consent tests follow the facts through two forms, the material text and the plain JSON object,
 * and check that both read back and that bad input gives no value or an error. A changed literal
 * here means that texts stored earlier may no longer read or compare equal.
 */
#include "core/assistant/ai_destination.h"

#include <gtest/gtest.h>

#include <limits>
#include <unordered_set>

#include "core/assistant/ai_consent.h"

namespace nuvaro::core {
namespace {

// The Google command-line destination can be written but not read back, so it stands apart from
// the table of pairs that work both ways.
TEST(AIDestination, StoredTextsRoundTripExceptGoogleCli) {
  const struct {
    AIDestination destination;
    std::string_view text;
  } cases[] = {
      {AIDestination::onDevice(), "local"},
      {AIDestination::cloud(CloudProvider::anthropic), "cloud:anthropic"},
      {AIDestination::cloud(CloudProvider::openai), "cloud:openai"},
      {AIDestination::cloud(CloudProvider::google), "cloud:google"},
      {AIDestination::cli(CloudProvider::anthropic), "cli:claude-code"},
      {AIDestination::cli(CloudProvider::openai), "cli:codex"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.destination.stringValue(), c.text);
    EXPECT_EQ(AIDestination::fromStringValue(c.text), c.destination) << c.text;
  }
  // Covers what all() lists beyond the table. Since the Google command-line text does not read
  // back, all() cannot contain that destination.
  for (const auto& destination : AIDestination::all()) {
    EXPECT_EQ(AIDestination::fromStringValue(destination.stringValue()), destination);
  }
  EXPECT_EQ(AIDestination::cli(CloudProvider::google).stringValue(), "cli:google");
  // Matching is exact: letter case, surrounding spaces and an empty provider all fail.
  // "cli:anthropic" fails because that destination is stored under its tool name,
  // "cli:claude-code".
  for (const std::string_view text : {"cli:google", "cli:anthropic", "Local", " local", "local ", "cloud:", "cloud:anthropic "}) {
    EXPECT_EQ(AIDestination::fromStringValue(text), std::nullopt) << text;
  }
  EXPECT_EQ(aiDestinationFromJson("cli:google").error().kind, platform::JsonErrorKind::unknownValue);
  EXPECT_EQ(aiDestinationFromJson("cli:codex"), AIDestination::cli(CloudProvider::openai));
}

TEST(AIDestination, EqualityAndHashFollowCaseAndProvider) {
  EXPECT_NE(AIDestination::cloud(CloudProvider::openai), AIDestination::cli(CloudProvider::openai));
  EXPECT_NE(AIDestination::cloud(CloudProvider::openai), AIDestination::cloud(CloudProvider::google));
  EXPECT_EQ(AIDestination::onDevice().provider(), std::nullopt);
  std::unordered_set<AIDestination> set(AIDestination::all().begin(), AIDestination::all().end());
  set.insert(AIDestination::cli(CloudProvider::google));
  // The six distinct values from all() plus the one inserted make 7; if equality ignored the kind
  // or the provider, some would merge and the count would drop.
  EXPECT_EQ(set.size(), 7u);
}

TEST(AIDestination, FeaturesAndFallbacksReadExactly) {
  for (const auto feature : kAllAIFeatures) EXPECT_EQ(aiFeatureFromRawValue(rawValue(feature)), feature);
  EXPECT_EQ(aiFeatureFromRawValue("summary"), std::nullopt);
  // Reads each text of the table back to its value; the two lines after the loop show that a wrong
  // case and an unknown word give none.
  for (const auto& [fallback, text] : kEnrichmentFallbackRawValues) {
    EXPECT_EQ(enrichmentFallbackFromRawValue(text), fallback);
  }
  EXPECT_EQ(enrichmentFallbackFromRawValue("Offline"), std::nullopt);
  EXPECT_EQ(enrichmentFallbackFromRawValue("unknown"), std::nullopt);
}

// The exact text matters: sorted keys and no spaces. The instant goes in as seconds and comes out
// as milliseconds since 1970, so 0 gives 978307200000 and 1.5 adds 1500.
TEST(AIConsent, MaterialIsCompactSortedJson) {
  const AIFeatureConsentFacts facts{AIFeature::meetingEnrichment, AIDestination::cloud(CloudProvider::openai), 1, 0};
  EXPECT_EQ(facts.material(),
            R"({"consentedAt":978307200000,"destination":"cloud:openai","feature":"meetingEnrichment","textVersion":1})");
  const AIFeatureConsentFacts fractional{AIFeature::transcriptTranslation, AIDestination::cli(CloudProvider::anthropic),
                                         1, 1.5};
  EXPECT_EQ(fractional.material(),
            R"({"consentedAt":978307201500,"destination":"cli:claude-code","feature":"transcriptTranslation","textVersion":1})");
  // 0.0625 seconds are 62.5 milliseconds; the half must be kept, not rounded to a whole
  // millisecond.
  const AIFeatureConsentFacts subMillisecond{AIFeature::reflectionSummary, AIDestination::onDevice(), 2, 0.0625};
  EXPECT_EQ(subMillisecond.material(),
            R"({"consentedAt":978307200062.5,"destination":"local","feature":"reflectionSummary","textVersion":2})");
}

TEST(AIConsent, MaterialReadsBack) {
  // Mixes zero, fractions and negative instants with ones computed from milliseconds, whose
  // seconds value may not be exact in binary. Facts compare the double itself, so the trip to
  // milliseconds and back must return the same bits.
  for (const double instant : {0.0, 1.5, -86400.25, 800000000.125,
                               platform::dateFromMillisecondsSince1970(1'700'000'000'123),
                               platform::dateFromMillisecondsSince1970(1'700'000'000'001),
                               platform::dateFromMillisecondsSince1970(-1'234'567)}) {
    const AIFeatureConsentFacts facts{AIFeature::reflectionSummary, AIDestination::cloud(CloudProvider::google), 7,
                                      instant};
    const auto material = facts.material();
    // ASSERT rather than EXPECT, as the next lines dereference the result.
    ASSERT_TRUE(material);
    EXPECT_EQ(AIFeatureConsentFacts::fromMaterial(*material), facts) << *material;
  }
}

TEST(AIConsent, BadMaterialReadsAsNone) {
  // In order: no JSON, not an object, a missing version, a destination that cannot be read, an
  // unknown feature, a text where a number belongs, and a fractional version.
  for (const std::string_view material : {
           "",
           "[]",
           R"({"consentedAt":0,"destination":"local","feature":"meetingEnrichment"})",
           R"({"consentedAt":0,"destination":"cli:google","feature":"meetingEnrichment","textVersion":1})",
           R"({"consentedAt":0,"destination":"local","feature":"summary","textVersion":1})",
           R"({"consentedAt":"0","destination":"local","feature":"meetingEnrichment","textVersion":1})",
           R"({"consentedAt":0,"destination":"local","feature":"meetingEnrichment","textVersion":1.5})",
       }) {
    EXPECT_EQ(AIFeatureConsentFacts::fromMaterial(material), std::nullopt) << material;
  }
  // The counterpart: an unknown member is ignored, and the keys need not be in sorted order when
  // read.
  EXPECT_TRUE(AIFeatureConsentFacts::fromMaterial(
      R"({"extra":true,"consentedAt":0,"destination":"local","feature":"meetingEnrichment","textVersion":1})"));
}

// JSON has no number for infinity, so writing must return an error instead of an empty or altered
// material.
TEST(AIConsent, NonFiniteInstantIsRefusedNotEmptied) {
  const AIFeatureConsentFacts facts{AIFeature::meetingEnrichment, AIDestination::onDevice(), 1,
                                    std::numeric_limits<double>::infinity()};
  EXPECT_EQ(facts.material().error(), platform::JsonWriteError::nonFiniteNumber);
}

TEST(AIConsent, ConsentJsonUsesBase64AndCompareBothParts) {
  // The bytes ff fe are not valid UTF-8 and could not stand in a JSON string as they are, hence
  // the base64 form.
  const AIFeatureConsent consent{"\xff\xfe material", "sig?>"};
  const auto json = toJson(consent);
  EXPECT_EQ(json["signature"], "c2lnPz4=");
  EXPECT_EQ(aiFeatureConsentFromJson(json), consent);
  EXPECT_FALSE(aiFeatureConsentFromJson(nlohmann::json{{"material", "AA=="}}));
  // "AA=" has three characters, so its padding is incomplete; the signature is good, which leaves
  // the material as the cause of the refusal.
  EXPECT_FALSE(aiFeatureConsentFromJson(nlohmann::json{{"material", "AA="}, {"signature", "AA=="}}));
  // The inner parentheses keep the commas in the braces from splitting the macro's arguments.
  EXPECT_NE((AIFeatureConsent{"m", "a"}), (AIFeatureConsent{"m", "b"}));
}

TEST(AIConsent, FactsJsonFormRoundTrips) {
  const AIFeatureConsentFacts facts{AIFeature::meetingEnrichment, AIDestination::cli(CloudProvider::openai), 1, 12.5};
  const auto json = toJson(facts);
  // Unlike the material, this form keeps the members in the order feature to consentedAt and
  // writes the instant unconverted, as 12.5.
  EXPECT_EQ(json.dump(), R"({"feature":"meetingEnrichment","destination":"cli:codex","textVersion":1,"consentedAt":12.5})");
  EXPECT_EQ(aiFeatureConsentFactsFromJson(nlohmann::json::parse(json.dump())), facts);
  EXPECT_EQ(aiFeatureConsentFactsFromJson(nlohmann::json{{"feature", "meetingEnrichment"}}).error().kind,
            platform::JsonErrorKind::missingMember);
}

}  // namespace
}  // namespace nuvaro::core
