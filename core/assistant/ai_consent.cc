/*
 * Converts consent facts to and from two different JSON forms, and stored consents to and from
 * base64 text. The material form counts milliseconds since 1970, while the form nested in other
 * documents keeps seconds since 2001, so the two cannot be swapped. Reading material yields either
 * complete facts or nothing; the other readers stop at the first bad member and return an error
 * that names its path. A stored consent carries its material as bytes, and turning those into
 * facts is a separate step through fromMaterial().
 */
#include "core/assistant/ai_consent.h"

#include "core/common/raw_value_json.h"
#include "platform/crypto/base64.h"

namespace nuvaro::core {
namespace {

using platform::JsonError;
using platform::JsonErrorKind;

// Errors from requiredString pass through unchanged; text that is present but not valid base64
// becomes unknownValue at the member's path.
std::expected<std::string, JsonError> requiredBase64(const nlohmann::json& object, std::string_view key,
                                                     std::string_view path) {
  auto text = platform::requiredString(object, key, path);
  if (!text) return std::unexpected(text.error());
  auto bytes = platform::base64Decode(*text);
  if (!bytes) return std::unexpected(JsonError{JsonErrorKind::unknownValue, platform::memberPath(path, key)});
  return std::move(*bytes);
}

}  // namespace

// Shifts the instant to 1970 before scaling it: a consentedAt of 0.5 becomes (0.5 + 978307200) *
// 1000 = 978307200500.
std::expected<std::string, platform::JsonWriteError> AIFeatureConsentFacts::material() const {
  // nlohmann::json keeps its members in byte order, which is the material's
  // key order.
  nlohmann::json object{
      {"consentedAt", (consentedAt + platform::kSecondsFrom1970To2001) * 1000.0},
      {"destination", std::string(destination.stringValue())},
      {"feature", std::string(rawValue(feature))},
      {"textVersion", textVersion},
  };
  return platform::writeJson(object, {.sortedKeys = true, .escapeSlashes = true, .prettyPrinted = false});
}

// Undoes material(): 978307200500 becomes 978307200.5 and then 0.5. The text version is returned
// as found and not compared with currentTextVersion, so a consent to another version of the text
// still reads, and the caller has to compare.
std::optional<AIFeatureConsentFacts> AIFeatureConsentFacts::fromMaterial(std::string_view material) {
  auto object = platform::parseJsonObject(material);
  if (!object) return std::nullopt;
  auto milliseconds = platform::requiredDouble(*object, "consentedAt");
  auto destinationText = platform::requiredString(*object, "destination");
  auto featureText = platform::requiredString(*object, "feature");
  auto textVersion = platform::requiredWholeNumber(*object, "textVersion");
  // The reasons for failure are dropped here; a caller learns only that the bytes are not usable
  // material.
  if (!milliseconds || !destinationText || !featureText || !textVersion) return std::nullopt;
  const auto destination = AIDestination::fromStringValue(*destinationText);
  const auto feature = aiFeatureFromRawValue(*featureText);
  if (!destination || !feature) return std::nullopt;
  // Scale to seconds since 1970 first, then shift: the same steps as every
  // other conversion of a millisecond count into an instant, so the instant of
  // a consent taken at a whole millisecond reads back bit for bit.
  const double seconds = *milliseconds / 1000.0 - platform::kSecondsFrom1970To2001;
  return AIFeatureConsentFacts{*feature, *destination, *textVersion, seconds};
}

// The ordered type keeps the members as listed here, and consentedAt is written without shifting
// or scaling.
nlohmann::ordered_json toJson(const AIFeatureConsentFacts& facts) {
  return nlohmann::ordered_json{
      {"feature", std::string(rawValue(facts.feature))},
      {"destination", std::string(facts.destination.stringValue())},
      {"textVersion", facts.textVersion},
      {"consentedAt", facts.consentedAt},
  };
}

std::expected<AIFeatureConsentFacts, JsonError> aiFeatureConsentFactsFromJson(const nlohmann::json& value,
                                                                              std::string_view path) {
  if (!value.is_object()) return std::unexpected(JsonError{JsonErrorKind::notAnObject, std::string(path)});
  // Treats a null member like a missing one. The pointer it returns refers into value, so it is
  // good only while value lives.
  const auto member = [&](std::string_view key) -> std::expected<const nlohmann::json*, JsonError> {
    const auto it = value.find(key);
    if (it == value.end() || it->is_null()) {
      return std::unexpected(JsonError{JsonErrorKind::missingMember, platform::memberPath(path, key)});
    }
    return &*it;
  };
  auto featureValue = member("feature");
  if (!featureValue) return std::unexpected(featureValue.error());
  auto feature = rawValueFromJson(kAIFeatureRawValues, **featureValue, platform::memberPath(path, "feature"));
  if (!feature) return std::unexpected(feature.error());
  auto destinationValue = member("destination");
  if (!destinationValue) return std::unexpected(destinationValue.error());
  auto destination = aiDestinationFromJson(**destinationValue, platform::memberPath(path, "destination"));
  if (!destination) return std::unexpected(destination.error());
  auto textVersion = platform::requiredWholeNumber(value, "textVersion", path);
  if (!textVersion) return std::unexpected(textVersion.error());
  auto consentedAt = platform::requiredDouble(value, "consentedAt", path);
  if (!consentedAt) return std::unexpected(consentedAt.error());
  return AIFeatureConsentFacts{*feature, *destination, *textVersion, *consentedAt};
}

// Base64 is needed because both fields may hold arbitrary bytes, which a JSON string cannot carry
// directly.
nlohmann::json toJson(const AIFeatureConsent& consent) {
  return nlohmann::json{
      {"material", platform::base64Encode(consent.material)},
      {"signature", platform::base64Encode(consent.signature)},
  };
}

// Checks only the encoding. A consent whose material holds no valid facts still loads here and
// fails later in fromMaterial().
std::expected<AIFeatureConsent, JsonError> aiFeatureConsentFromJson(const nlohmann::json& value, std::string_view path) {
  if (!value.is_object()) return std::unexpected(JsonError{JsonErrorKind::notAnObject, std::string(path)});
  auto material = requiredBase64(value, "material", path);
  if (!material) return std::unexpected(material.error());
  auto signature = requiredBase64(value, "signature", path);
  if (!signature) return std::unexpected(signature.error());
  return AIFeatureConsent{std::move(*material), std::move(*signature)};
}

}  // namespace nuvaro::core
