/*
 * Keeps one map from feature to choice and turns it into settings text and back. Lookups fall back
 * to the device for a feature that has no entry, so the map needs entries only for choices that
 * differ from that. Writing goes through set, which admits only destinations that can be read
 * again, because one unreadable member makes fromJsonText reject the whole text.
 */
#include "core/assistant/ai_per_feature.h"

#include <algorithm>

namespace nuvaro::core {
namespace {

// A null consent counts as absent, but a consent that is present and malformed voids the whole
// choice instead of reading as no consent.
std::optional<AIPerFeature::Choice> readChoice(const nlohmann::json& value) {
  if (!value.is_object()) return std::nullopt;
  const auto destinationValue = value.find("destination");
  if (destinationValue == value.end()) return std::nullopt;
  auto destination = aiDestinationFromJson(*destinationValue);
  if (!destination) return std::nullopt;
  AIPerFeature::Choice choice{*destination, std::nullopt};
  if (const auto consentValue = value.find("consent"); consentValue != value.end() && !consentValue->is_null()) {
    auto consent = aiFeatureConsentFromJson(*consentValue);
    if (!consent) return std::nullopt;
    choice.consent = std::move(*consent);
  }
  return choice;
}

}  // namespace

const AIPerFeature& AIPerFeature::empty() {
  static const AIPerFeature value;
  return value;
}

AIDestination AIPerFeature::destination(AIFeature feature) const {
  const auto it = choices_.find(feature);
  return it == choices_.end() ? AIDestination::onDevice() : it->second.destination;
}

std::optional<AIFeatureConsent> AIPerFeature::consent(AIFeature feature) const {
  const auto it = choices_.find(feature);
  return it == choices_.end() ? std::nullopt : it->second.consent;
}

// Replacement is whole: setting a new destination with no consent also discards the consent stored
// with the earlier one.
std::expected<void, AIPerFeatureError> AIPerFeature::set(AIDestination destination,
                                                         std::optional<AIFeatureConsent> consent, AIFeature feature) {
  if (destination == AIDestination::onDevice()) {
    choices_.erase(feature);
    return {};
  }
  // The only pair outside this list is cli(google), whose text "cli:google" reads as none.
  const auto& readable = AIDestination::all();
  if (std::find(readable.begin(), readable.end(), destination) == readable.end()) {
    return std::unexpected(AIPerFeatureError::destinationDoesNotReadBack);
  }
  choices_.insert_or_assign(feature, Choice{destination, std::move(consent)});
  return {};
}

std::expected<std::string, platform::JsonWriteError> AIPerFeature::jsonText() const {
  nlohmann::json object = nlohmann::json::object();
  for (const auto& [feature, choice] : choices_) {
    nlohmann::json member{{"destination", toJson(choice.destination)}};
    if (choice.consent) member["consent"] = toJson(*choice.consent);
    object[std::string(rawValue(feature))] = std::move(member);
  }
  return platform::writeJson(object, {.sortedKeys = true, .escapeSlashes = true, .prettyPrinted = false});
}

std::optional<AIPerFeature> AIPerFeature::fromJsonText(std::string_view text) {
  auto object = platform::parseJsonObject(text);
  if (!object) return std::nullopt;
  AIPerFeature value;
  for (const auto& [key, member] : object->items()) {
    // Every member must be a choice, also those that name no feature.
    auto choice = readChoice(member);
    if (!choice) return std::nullopt;
    if (const auto feature = aiFeatureFromRawValue(key)) value.choices_.insert_or_assign(*feature, std::move(*choice));
  }
  // An entry read as "local" stays in the map, so this value differs from empty() under ==
  // although destination() answers the same for both.
  return value;
}

}  // namespace nuvaro::core
