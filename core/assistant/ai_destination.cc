/*
 * Maps features, destinations and enrichment fallbacks to the fixed strings that stand for them,
 * and back. Destinations are spelled out in stringValue() alone; reading compares the text with
 * the spelling of each entry in all(), so both directions share one set of strings. The other two
 * types use lookup tables.
 */
#include "core/assistant/ai_destination.h"

namespace nuvaro::core {

std::string_view rawValue(AIFeature feature) { return platform::rawValue(kAIFeatureRawValues, feature); }

std::optional<AIFeature> aiFeatureFromRawValue(std::string_view text) {
  return platform::caseForRawValue(kAIFeatureRawValues, text);
}

// The provider matters only for the cloud and cli kinds. The empty result at the end is reached
// only when the kind or provider matches no case.
std::string_view AIDestination::stringValue() const {
  switch (kind_) {
    case Kind::onDevice: return "local";
    case Kind::cloud:
      switch (provider_) {
        case CloudProvider::anthropic: return "cloud:anthropic";
        case CloudProvider::openai: return "cloud:openai";
        case CloudProvider::google: return "cloud:google";
      }
      break;
    case Kind::cli:
      // The tool's name, which for Anthropic and OpenAI is not the provider's.
      switch (provider_) {
        case CloudProvider::anthropic: return "cli:claude-code";
        case CloudProvider::openai: return "cli:codex";
        case CloudProvider::google: return "cli:google";
      }
      break;
  }
  return {};
}

// This list also decides what can be read: a destination left out of it still has a string, but
// fromStringValue() does not find it, as with "cli:google".
const std::array<AIDestination, 6>& AIDestination::all() {
  static constexpr std::array<AIDestination, 6> destinations{
      onDevice(),
      cloud(CloudProvider::anthropic),
      cli(CloudProvider::anthropic),
      cloud(CloudProvider::openai),
      cli(CloudProvider::openai),
      cloud(CloudProvider::google),
  };
  return destinations;
}

// The match is exact, including case and prefix, so "anthropic" without "cloud:" gives none.
std::optional<AIDestination> AIDestination::fromStringValue(std::string_view text) {
  for (const auto& destination : all()) {
    if (destination.stringValue() == text) return destination;
  }
  return std::nullopt;
}

nlohmann::json toJson(const AIDestination& destination) { return std::string(destination.stringValue()); }

// A value that is not a string keeps the error from readString; a string that names no listed
// destination becomes unknownValue at the same path.
std::expected<AIDestination, platform::JsonError> aiDestinationFromJson(const nlohmann::json& value,
                                                                        std::string_view path) {
  auto text = platform::readString(value, path);
  if (!text) return std::unexpected(text.error());
  if (auto destination = AIDestination::fromStringValue(*text)) return *destination;
  return std::unexpected(platform::JsonError{platform::JsonErrorKind::unknownValue, std::string(path)});
}

std::string_view rawValue(EnrichmentFallback fallback) {
  return platform::rawValue(kEnrichmentFallbackRawValues, fallback);
}

std::optional<EnrichmentFallback> enrichmentFallbackFromRawValue(std::string_view text) {
  return platform::caseForRawValue(kEnrichmentFallbackRawValues, text);
}

}  // namespace nuvaro::core
