// The AI features that need a destination, the destinations with their
// stored texts, and the reasons an outside destination fell back.
#pragma once

#include <array>
#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/assistant/cloud_choices.h"
#include "platform/json/reader.h"
#include "platform/text/raw_values.h"

namespace nuvaro::core {

enum class AIFeature { meetingEnrichment, reflectionSummary, transcriptTranslation };

inline constexpr platform::RawValueTable<AIFeature, 3> kAIFeatureRawValues{{
    {AIFeature::meetingEnrichment, "meetingEnrichment"},
    {AIFeature::reflectionSummary, "reflectionSummary"},
    {AIFeature::transcriptTranslation, "transcriptTranslation"},
}};

inline constexpr std::array<AIFeature, 3> kAllAIFeatures{AIFeature::meetingEnrichment, AIFeature::reflectionSummary,
                                                         AIFeature::transcriptTranslation};

std::string_view rawValue(AIFeature feature);
std::optional<AIFeature> aiFeatureFromRawValue(std::string_view text);

// Where a feature's AI text is produced: a provider's cloud service, a
// provider's command-line agent tool, or the on-device model.
class AIDestination {
 public:
  enum class Kind { cloud, cli, onDevice };

  static constexpr AIDestination cloud(CloudProvider provider) { return AIDestination(Kind::cloud, provider); }
  static constexpr AIDestination cli(CloudProvider provider) { return AIDestination(Kind::cli, provider); }
  static constexpr AIDestination onDevice() { return AIDestination(Kind::onDevice, CloudProvider::anthropic); }

  constexpr Kind kind() const { return kind_; }
  // The provider of a cloud or command-line destination; none on the device.
  constexpr std::optional<CloudProvider> provider() const {
    return kind_ == Kind::onDevice ? std::nullopt : std::optional(provider_);
  }

  // The stored text: "local", "cloud:<provider>", "cli:claude-code",
  // "cli:codex" or "cli:google".
  std::string_view stringValue() const;
  // The member of `all()` whose stored text is exactly `text`; none for any
  // other text. "cli:google" therefore reads as none.
  static std::optional<AIDestination> fromStringValue(std::string_view text);
  // onDevice, cloud(anthropic), cli(anthropic), cloud(openai), cli(openai),
  // cloud(google): the destinations whose stored text reads back.
  static const std::array<AIDestination, 6>& all();

  // Same case with the same provider (an on-device destination always holds
  // the same placeholder provider, so memberwise comparison says exactly that).
  bool operator==(const AIDestination&) const = default;

 private:
  constexpr AIDestination(Kind kind, CloudProvider provider) : kind_(kind), provider_(provider) {}
  Kind kind_;
  CloudProvider provider_;
};

// A destination in JSON is its stored text as a string. Reading fails with
// `wrongType` for another value and `unknownValue` ("unknown destination")
// for a text that reads as no destination.
nlohmann::json toJson(const AIDestination& destination);
std::expected<AIDestination, platform::JsonError> aiDestinationFromJson(const nlohmann::json& value,
                                                                        std::string_view path = {});

// Why a feature's outside destination could not be used, so the work fell
// back to the device.
enum class EnrichmentFallback {
  offline,
  usageLimit,
  loginRequired,
  invalidKey,
  timeout,
  invalidOutput,
  consentInvalid,
  tooLong,
  logUnavailable,
  modelUnavailable,
};

inline constexpr platform::RawValueTable<EnrichmentFallback, 10> kEnrichmentFallbackRawValues{{
    {EnrichmentFallback::offline, "offline"},
    {EnrichmentFallback::usageLimit, "usageLimit"},
    {EnrichmentFallback::loginRequired, "loginRequired"},
    {EnrichmentFallback::invalidKey, "invalidKey"},
    {EnrichmentFallback::timeout, "timeout"},
    {EnrichmentFallback::invalidOutput, "invalidOutput"},
    {EnrichmentFallback::consentInvalid, "consentInvalid"},
    {EnrichmentFallback::tooLong, "tooLong"},
    {EnrichmentFallback::logUnavailable, "logUnavailable"},
    {EnrichmentFallback::modelUnavailable, "modelUnavailable"},
}};

std::string_view rawValue(EnrichmentFallback fallback);
std::optional<EnrichmentFallback> enrichmentFallbackFromRawValue(std::string_view text);

}  // namespace nuvaro::core

// Feeds 0 for onDevice, 1 and the provider's raw text for cloud, 2 and the
// provider's raw text for cli.
template <>
struct std::hash<nuvaro::core::AIDestination> {
  std::size_t operator()(const nuvaro::core::AIDestination& destination) const noexcept {
    using Kind = nuvaro::core::AIDestination::Kind;
    const auto provider = destination.provider();
    const std::size_t tag = destination.kind() == Kind::onDevice ? 0 : destination.kind() == Kind::cloud ? 1 : 2;
    if (!provider) return tag;
    return tag * 0x9E3779B97F4A7C15ull ^ std::hash<std::string_view>{}(nuvaro::core::rawValue(*provider));
  }
};
