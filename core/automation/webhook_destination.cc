/*
 * Turns chat destinations and per-destination texts into raw text and JSON and back. Both
 * directions look names up in the same table, so what toJson writes is what the readers accept.
 * Reading a map stops at the first bad member and returns that error with the member's path
 * instead of a partly filled map.
 */
#include "core/automation/webhook_destination.h"

#include "core/common/raw_value_json.h"

namespace nuvaro::core {

std::string_view rawValue(WebhookDestination destination) {
  return platform::rawValue(kWebhookDestinationRawValues, destination);
}

std::optional<WebhookDestination> webhookDestinationFromRawValue(std::string_view text) {
  return platform::caseForRawValue(kWebhookDestinationRawValues, text);
}

std::size_t characterLimit(WebhookDestination destination) {
  switch (destination) {
    case WebhookDestination::slack:
      return 4000;
    case WebhookDestination::discord:
      return 2000;
  }
  // Reached only by a value outside the enum, which then gets the smaller limit.
  return 2000;
}

nlohmann::json toJson(WebhookDestination destination) {
  return rawValueJson(kWebhookDestinationRawValues, destination);
}

std::expected<WebhookDestination, platform::JsonError> webhookDestinationFromJson(const nlohmann::json& value,
                                                                                  std::string_view path) {
  return rawValueFromJson(kWebhookDestinationRawValues, value, path);
}

nlohmann::ordered_json toJson(const WebhookTexts& texts) {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  // The map iterates in enum order and ordered_json keeps insertion order, so slack precedes
  // discord; plain nlohmann::json sorts its keys and would put discord first.
  for (const auto& [destination, text] : texts) object[std::string(rawValue(destination))] = text;
  return object;
}

std::expected<WebhookTexts, platform::JsonError> webhookTextsFromJson(const nlohmann::json& value,
                                                                      std::string_view path) {
  // items() also runs on other types: null has no members and would pass as an empty map.
  if (!value.is_object())
    return std::unexpected(platform::JsonError{platform::JsonErrorKind::notAnObject, std::string(path)});
  WebhookTexts texts;
  for (const auto& [key, member] : value.items()) {
    const std::string at = platform::memberPath(path, key);
    auto destination = webhookDestinationFromRawValue(key);
    // The key is judged before its value, so {"Slack": 5} gives unknownValue, not wrongType.
    if (!destination) return std::unexpected(platform::JsonError{platform::JsonErrorKind::unknownValue, at});
    auto text = platform::readString(member, at);
    if (!text) return std::unexpected(std::move(text.error()));
    texts[*destination] = std::move(*text);
  }
  return texts;
}

}  // namespace nuvaro::core
