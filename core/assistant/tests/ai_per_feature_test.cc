/*
 * Exercises a map from AI feature to destination and optional consent, both through set() and
 * through its JSON text. A feature with no entry reads as on-device without consent, so the empty
 * value already answers for each feature in kAllAIFeatures. set() keeps the value readable by
 * fromJsonText(), and refuses a destination whose text would not parse again. Reading is all or
 * nothing: one bad entry yields nullopt instead of a partial value.
 */
#include "core/assistant/ai_per_feature.h"

#include <gtest/gtest.h>

namespace nuvaro::core {
namespace {

// The material is not valid UTF-8, so consent has to be held as raw bytes and compared byte for
// byte, not as text.
const AIFeatureConsent kConsent{"material bytes \xfb\xff", "signature"};

TEST(AIPerFeature, EmptyValueIsOnDeviceEverywhere) {
  for (const auto feature : kAllAIFeatures) {
    EXPECT_EQ(AIPerFeature::empty().destination(feature), AIDestination::onDevice());
    EXPECT_EQ(AIPerFeature::empty().consent(feature), std::nullopt);
  }
  EXPECT_EQ(AIPerFeature::empty().jsonText(), "{}");
  EXPECT_EQ(AIPerFeature::fromJsonText("{}"), AIPerFeature::empty());
}

// Each set() replaces the whole entry: choosing a new destination with nullopt drops the earlier
// consent instead of carrying it over.
TEST(AIPerFeature, SetReplacesAndRemovesChoices) {
  AIPerFeature value;
  ASSERT_TRUE(value.set(AIDestination::cloud(CloudProvider::anthropic), kConsent, AIFeature::meetingEnrichment));
  EXPECT_EQ(value.consent(AIFeature::meetingEnrichment), kConsent);

  ASSERT_TRUE(value.set(AIDestination::cloud(CloudProvider::openai), std::nullopt, AIFeature::meetingEnrichment));
  EXPECT_EQ(value.destination(AIFeature::meetingEnrichment), AIDestination::cloud(CloudProvider::openai));
  EXPECT_EQ(value.consent(AIFeature::meetingEnrichment), std::nullopt);

  // Setting on-device erases the entry even when a consent is passed, so the result equals
  // empty(). Doing the same for a feature that has no entry also succeeds and changes nothing.
  ASSERT_TRUE(value.set(AIDestination::onDevice(), kConsent, AIFeature::meetingEnrichment));
  EXPECT_EQ(value.consent(AIFeature::meetingEnrichment), std::nullopt);
  EXPECT_EQ(value, AIPerFeature::empty());
  ASSERT_TRUE(value.set(AIDestination::onDevice(), std::nullopt, AIFeature::reflectionSummary));
  EXPECT_EQ(value, AIPerFeature::empty());
}

// A cli destination depends on the provider having a command line tool: openai is accepted, google
// is refused. The refused call must leave the earlier openai choice in place, which is why the
// value is copied first and compared afterwards.
TEST(AIPerFeature, SetRefusesADestinationThatDoesNotReadBack) {
  AIPerFeature value;
  ASSERT_TRUE(value.set(AIDestination::cli(CloudProvider::openai), std::nullopt, AIFeature::reflectionSummary));
  const AIPerFeature before = value;
  EXPECT_EQ(value.set(AIDestination::cli(CloudProvider::google), kConsent, AIFeature::reflectionSummary).error(),
            AIPerFeatureError::destinationDoesNotReadBack);
  EXPECT_EQ(value, before);
  EXPECT_TRUE(AIPerFeature::fromJsonText(*value.jsonText()));
}

// Consent bytes are written as base64: ff ff becomes "//8=" and fb f0 becomes "+/A=", picked
// because both contain a slash. A cli destination is written with the tool's name, so anthropic
// gives "cli:claude-code" but "cloud:anthropic".
TEST(AIPerFeature, WritesTheSettingsText) {
  AIPerFeature value;
  ASSERT_TRUE(value.set(AIDestination::cloud(CloudProvider::anthropic), std::nullopt, AIFeature::meetingEnrichment));
  EXPECT_EQ(value.jsonText(), R"({"meetingEnrichment":{"destination":"cloud:anthropic"}})");

  // "/" in base64 is escaped; keys sorted at every level.
  ASSERT_TRUE(value.set(AIDestination::cli(CloudProvider::anthropic), AIFeatureConsent{"\xff\xff", "\xfb\xf0"},
                        AIFeature::transcriptTranslation));
  ASSERT_TRUE(value.set(AIDestination::cloud(CloudProvider::google), std::nullopt, AIFeature::reflectionSummary));
  EXPECT_EQ(value.jsonText(),
            R"({"meetingEnrichment":{"destination":"cloud:anthropic"},"reflectionSummary":{"destination":"cloud:google"},)"
            R"("transcriptTranslation":{"consent":{"material":"\/\/8=","signature":"+\/A="},"destination":"cli:claude-code"}})");
  EXPECT_EQ(AIPerFeature::fromJsonText(*value.jsonText()), value);
}

// An unknown feature such as "summary" is skipped, yet its value must still be an object, so 5
// there refuses the whole text. A null consent counts as absent, while a consent lacking its
// signature or holding broken base64 such as "A" is an error.
TEST(AIPerFeature, ReadsOnlyWholeTexts) {
  const auto meetingOnly = [] {
    AIPerFeature v;
    (void)v.set(AIDestination::cloud(CloudProvider::openai), std::nullopt, AIFeature::meetingEnrichment);
    return v;
  }();
  const struct {
    std::string_view text;
    std::optional<AIPerFeature> expected;
  } cases[] = {
      {R"({"summary":{"destination":"local"},"meetingEnrichment":{"destination":"cloud:openai"}})", meetingOnly},
      {R"({"meetingEnrichment":{"destination":"cloud:openai","consent":null,"note":1}})", meetingOnly},
      {R"({"meetingEnrichment":{"destination":"cloud:openai"},"reflectionSummary":{"destination":"cli:google"}})",
       std::nullopt},
      {R"({"meetingEnrichment":{"destination":"Cloud:openai"}})", std::nullopt},
      {R"({"meetingEnrichment":{}})", std::nullopt},
      {R"({"summary":5,"meetingEnrichment":{"destination":"cloud:openai"}})", std::nullopt},
      {R"({"meetingEnrichment":{"destination":"cloud:openai","consent":{"material":"AA=="}}})", std::nullopt},
      {R"({"meetingEnrichment":{"destination":"cloud:openai","consent":{"material":"A","signature":"AA=="}}})",
       std::nullopt},
      {"", std::nullopt},
      {"null", std::nullopt},
      {"[]", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(AIPerFeature::fromJsonText(c.text), c.expected) << c.text;
}

// Equality compares stored entries, not resulting destinations. An explicit "local" read from text
// stays an entry and is written out again, whereas set() with on-device would have removed it.
TEST(AIPerFeature, KeepsAnOnDeviceChoiceReadFromText) {
  const auto value = AIPerFeature::fromJsonText(R"({"meetingEnrichment":{"destination":"local"}})");
  ASSERT_TRUE(value);
  EXPECT_NE(*value, AIPerFeature::empty());
  EXPECT_EQ(value->destination(AIFeature::meetingEnrichment), AIDestination::onDevice());
  EXPECT_EQ(value->jsonText(), R"({"meetingEnrichment":{"destination":"local"}})");
}

// The writer escapes slashes, but the reader must take both forms, since JSON treats "\/" and "/"
// as the same character.
TEST(AIPerFeature, AcceptsUnescapedSlashes) {
  const auto value = AIPerFeature::fromJsonText(
      R"({"meetingEnrichment":{"consent":{"material":"//8=","signature":"+/A="},"destination":"cli:codex"}})");
  ASSERT_TRUE(value);
  EXPECT_EQ(value->consent(AIFeature::meetingEnrichment), (AIFeatureConsent{"\xff\xff", "\xfb\xf0"}));
}

}  // namespace
}  // namespace nuvaro::core
