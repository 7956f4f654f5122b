// Consent to send a feature's text to an outside destination: the facts
// consented to, their byte form (the consent material) and a stored consent.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/assistant/ai_destination.h"
#include "platform/json/reader.h"
#include "platform/json/writer.h"
#include "platform/time/date.h"

namespace nuvaro::core {

// What one consent covers.
struct AIFeatureConsentFacts {
  // The version of the consent text the application shows today.
  static constexpr std::int64_t currentTextVersion = 1;

  AIFeature feature;
  AIDestination destination;
  std::int64_t textVersion;
  platform::Date consentedAt;

  bool operator==(const AIFeatureConsentFacts&) const = default;

  // The consent material: compact JSON with the keys "consentedAt"
  // (milliseconds since 1970, a fraction only when there is one),
  // "destination", "feature" and "textVersion", in that order, as UTF-8
  // bytes. Fails, returning nothing, when the instant is not finite, so a
  // failure can never stand in for material.
  std::expected<std::string, platform::JsonWriteError> material() const;

  // The facts read back from consent material; none when the bytes are not
  // such a JSON object (a member missing or of the wrong type, an unknown
  // feature or destination, empty bytes). Other members are ignored.
  static std::optional<AIFeatureConsentFacts> fromMaterial(std::string_view material);
};

// The facts' JSON form used inside other documents: {"feature", "destination",
// "textVersion", "consentedAt" (seconds since 2001)}; all four are required on
// reading, other members ignored.
nlohmann::ordered_json toJson(const AIFeatureConsentFacts& facts);
std::expected<AIFeatureConsentFacts, platform::JsonError> aiFeatureConsentFactsFromJson(const nlohmann::json& value,
                                                                                        std::string_view path = {});

// A stored consent: the material and a signature kept with it, both opaque
// bytes here (nothing in this library makes or checks the signature).
struct AIFeatureConsent {
  std::string material;
  std::string signature;
  bool operator==(const AIFeatureConsent&) const = default;
};

// {"material": base64, "signature": base64} (standard, padded). Reading
// requires both as strings of valid base64 (`unknownValue` otherwise).
nlohmann::json toJson(const AIFeatureConsent& consent);
std::expected<AIFeatureConsent, platform::JsonError> aiFeatureConsentFromJson(const nlohmann::json& value,
                                                                              std::string_view path = {});

}  // namespace nuvaro::core
