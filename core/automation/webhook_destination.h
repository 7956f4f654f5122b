// The chat services a workflow can deliver to through incoming webhooks, the
// longest message each accepts, and the JSON of maps keyed by destination.
#pragma once

#include <array>
#include <cstddef>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/json/reader.h"
#include "platform/text/raw_values.h"

namespace nuvaro::core {

enum class WebhookDestination { slack, discord };

inline constexpr platform::RawValueTable<WebhookDestination, 2> kWebhookDestinationRawValues{{
    {WebhookDestination::slack, "slack"},
    {WebhookDestination::discord, "discord"},
}};

// Every destination in order: slack, then discord. Readers and writers of
// per-destination keys go through them in this order.
inline constexpr std::array<WebhookDestination, 2> kAllWebhookDestinations{WebhookDestination::slack,
                                                                           WebhookDestination::discord};

std::string_view rawValue(WebhookDestination destination);
// The destination whose raw text is exactly `text` ("Slack" gives none).
std::optional<WebhookDestination> webhookDestinationFromRawValue(std::string_view text);

// The longest message the destination accepts, in characters: 4000 for
// slack, 2000 for discord.
std::size_t characterLimit(WebhookDestination destination);

// In JSON the raw text as a string; another type is `wrongType`, another
// text `unknownValue`.
nlohmann::json toJson(WebhookDestination destination);
std::expected<WebhookDestination, platform::JsonError> webhookDestinationFromJson(const nlohmann::json& value,
                                                                                  std::string_view path = {});

// A text per destination. Ordered by destination, so it is written in
// destination order.
using WebhookTexts = std::map<WebhookDestination, std::string>;

// The map as an object keyed by raw text ({"discord":"..."}; {} when empty).
nlohmann::ordered_json toJson(const WebhookTexts& texts);
// Reads such an object: a key that is no destination's raw text is
// `unknownValue` at that key's path, a value that is not text `wrongType`.
std::expected<WebhookTexts, platform::JsonError> webhookTextsFromJson(const nlohmann::json& value,
                                                                      std::string_view path = {});

}  // namespace nuvaro::core

// Destinations hash their raw text.
template <>
struct std::hash<nuvaro::core::WebhookDestination> {
  std::size_t operator()(nuvaro::core::WebhookDestination destination) const noexcept {
    return std::hash<std::string_view>{}(nuvaro::core::rawValue(destination));
  }
};
