/*
 * Pins the names, order and character limits of the webhook destinations, and the JSON form of the
 * maps that hold one text per destination. Names match exactly in both directions, and a map with
 * a key that is no destination is refused as a whole.
 */
#include "core/automation/webhook_destination.h"

#include <gtest/gtest.h>

#include "platform/json/reader.h"
#include "platform/json/writer.h"

namespace nuvaro::core {
namespace {

using nlohmann::json;

TEST(WebhookDestinationTest, RawTextsLimitsAndOrder) {
  EXPECT_EQ(kAllWebhookDestinations[0], WebhookDestination::slack);
  EXPECT_EQ(kAllWebhookDestinations[1], WebhookDestination::discord);
  EXPECT_EQ(webhookDestinationFromRawValue("slack"), WebhookDestination::slack);
  EXPECT_EQ(webhookDestinationFromRawValue("discord"), WebhookDestination::discord);
  for (std::string_view other : {"Slack", "Discord", "", "teams"}) {
    EXPECT_EQ(webhookDestinationFromRawValue(other), std::nullopt) << other;
  }
  EXPECT_EQ(characterLimit(WebhookDestination::slack), 4000u);
  EXPECT_EQ(characterLimit(WebhookDestination::discord), 2000u);
  EXPECT_EQ(webhookDestinationFromJson(toJson(WebhookDestination::discord)), WebhookDestination::discord);
  EXPECT_EQ(webhookDestinationFromJson(json("Slack")).error().kind, platform::JsonErrorKind::unknownValue);
}

TEST(WebhookDestinationTest, MapsKeyedByDestination) {
  auto write = [](const WebhookTexts& texts) {
    // Sorting is off so that the output shows the order toJson gives; sorted keys would put
    // discord first.
    return platform::writeJson(toJson(texts), {.sortedKeys = false}).value();
  };
  EXPECT_EQ(write({{WebhookDestination::discord, "too long"}}), R"({"discord":"too long"})");
  EXPECT_EQ(write({}), "{}");
  // Discord is listed first here, yet slack is written first, as in kAllWebhookDestinations.
  EXPECT_EQ(write({{WebhookDestination::discord, "b"}, {WebhookDestination::slack, "a"}}),
            R"({"slack":"a","discord":"b"})");

  auto both = webhookTextsFromJson(platform::parseJson(R"({"discord":"b","slack":"a"})").value());
  EXPECT_EQ(both, (WebhookTexts{{WebhookDestination::slack, "a"}, {WebhookDestination::discord, "b"}}));
  // The second argument is where the map sits in its parent, and it prefixes the error path:
  // "unsent" and the key "teams" give "unsent.teams".
  auto unknown = webhookTextsFromJson(platform::parseJson(R"({"slack":"a","teams":"c"})").value(), "unsent");
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error(), (platform::JsonError{platform::JsonErrorKind::unknownValue, "unsent.teams"}));
  // A text must be a string and the map an object; neither is converted.
  EXPECT_FALSE(webhookTextsFromJson(platform::parseJson(R"({"slack":1})").value()).has_value());
  EXPECT_FALSE(webhookTextsFromJson(json::array()).has_value());
}

}  // namespace
}  // namespace nuvaro::core
