/*
 * Guards the stored spellings and the display labels of the cloud AI choices. Raw texts match
 * exactly, and the JSON readers tell a text they do not know from a value that is not a text.
 * Labels are Japanese unless another language is passed.
 */
#include "core/assistant/cloud_choices.h"

#include <gtest/gtest.h>

#include "core/localization/localized_text.h"

namespace nuvaro::core {
namespace {

TEST(CloudChoices, RawValuesAreExact) {
  for (const auto provider : kAllCloudProviders) EXPECT_EQ(cloudProviderFromRawValue(rawValue(provider)), provider);
  EXPECT_EQ(cloudProviderFromRawValue("Anthropic"), std::nullopt);
  // The stored form has an underscore, so the C++ spelling "apiKey" must not be accepted as an
  // alias.
  EXPECT_EQ(rawValue(CloudAccess::apiKey), "api_key");
  EXPECT_EQ(cloudAccessFromRawValue("apiKey"), std::nullopt);
  EXPECT_EQ(cloudEffortFromRawValue("medium"), CloudEffort::medium);
  EXPECT_EQ(cloudEffortFromRawValue("High"), std::nullopt);
  EXPECT_EQ(commandLineToolName(CloudProvider::anthropic), "Claude Code");
  EXPECT_EQ(commandLineToolName(CloudProvider::google), std::nullopt);
}

// A cloud choice is stored as the bare provider name, sharing one set of texts with "local" and
// "kyt". A provider with either of those names would be ambiguous.
TEST(CloudChoices, LiveJudgeChoiceParsesItsRawValuesInOrder) {
  const struct {
    std::string_view text;
    std::optional<LiveJudgeChoice> expected;
  } cases[] = {
      {"local", LiveJudgeChoice::onDevice()},
      {"openai", LiveJudgeChoice::cloud(CloudProvider::openai)},
      {"google", LiveJudgeChoice::cloud(CloudProvider::google)},
      {"kyt", LiveJudgeChoice::kyt()},
      {"Local", std::nullopt},
      {"OPENAI", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(LiveJudgeChoice::fromRawValue(c.text), c.expected) << c.text;
  for (const auto& choice : LiveJudgeChoice::all()) EXPECT_EQ(LiveJudgeChoice::fromRawValue(choice.rawValue()), choice);
  // Two cloud choices are equal only if their providers match too.
  EXPECT_NE(LiveJudgeChoice::cloud(CloudProvider::openai), LiveJudgeChoice::cloud(CloudProvider::google));
}

TEST(CloudChoices, JsonRefusesUnknownTexts) {
  EXPECT_EQ(liveJudgeChoiceFromJson("kyt"), LiveJudgeChoice::kyt());
  EXPECT_EQ(liveJudgeChoiceFromJson("judge").error().kind, platform::JsonErrorKind::unknownValue);
  EXPECT_EQ(liveJudgeChoiceFromJson(3).error().kind, platform::JsonErrorKind::wrongType);
  EXPECT_EQ(cloudProviderFromJson("openai"), CloudProvider::openai);
  EXPECT_EQ(cloudProviderFromJson("azure").error().kind, platform::JsonErrorKind::unknownValue);
  EXPECT_EQ(toJson(LiveJudgeChoice::onDevice()), "local");
}

TEST(CloudChoices, LabelsAreLocalized) {
  EXPECT_EQ(label(CloudEffort::low), "ライト");
  EXPECT_EQ(label(CloudEffort::high), "深く考える");
  EXPECT_EQ(LiveJudgeChoice::cloud(CloudProvider::openai).label(), "ChatGPT");
  EXPECT_EQ(LiveJudgeChoice::onDevice().label(), "このMacのAI");
  // The Japanese label itself is the lookup key for its translation, so rewording a label without
  // updating the translations fails here. The comparison with the English label also catches an
  // entry that merely repeats the Japanese.
  for (const auto effort : {CloudEffort::low, CloudEffort::medium, CloudEffort::high}) {
    EXPECT_TRUE(hasTranslation(label(effort))) << label(effort);
    EXPECT_NE(label(effort, NuvaroLanguage::en), label(effort));
  }
  EXPECT_EQ(LiveJudgeChoice::onDevice().label(NuvaroLanguage::en), "This Mac's AI");
}

}  // namespace
}  // namespace nuvaro::core
