// The cloud choices: providers, how a provider is reached, the effort asked
// of cloud models and the judge of live automations.
#pragma once

#include <array>
#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/localization/nuvaro_language.h"
#include "platform/json/reader.h"
#include "platform/text/raw_values.h"

namespace nuvaro::core {

enum class CloudProvider { anthropic, openai, google };

inline constexpr platform::RawValueTable<CloudProvider, 3> kCloudProviderRawValues{{
    {CloudProvider::anthropic, "anthropic"},
    {CloudProvider::openai, "openai"},
    {CloudProvider::google, "google"},
}};

// Every provider, in the order the choices list them.
inline constexpr std::array<CloudProvider, 3> kAllCloudProviders{CloudProvider::anthropic, CloudProvider::openai,
                                                                 CloudProvider::google};

std::string_view rawValue(CloudProvider provider);
// The provider whose raw value is exactly `text`; none otherwise.
std::optional<CloudProvider> cloudProviderFromRawValue(std::string_view text);
// "Anthropic", "OpenAI", "Google".
std::string_view displayName(CloudProvider provider);
// "Claude", "ChatGPT", "Gemini".
std::string_view assistantName(CloudProvider provider);
// "Claude Code", "Codex"; none for Google, which has no command-line tool.
std::optional<std::string_view> commandLineToolName(CloudProvider provider);

// A provider in JSON is its raw value as a string; another value or an
// unknown text fails (`wrongType` / `unknownValue`).
nlohmann::json toJson(CloudProvider provider);
std::expected<CloudProvider, platform::JsonError> cloudProviderFromJson(const nlohmann::json& value,
                                                                        std::string_view path = {});

// How a provider is reached: its command-line tool or an API key.
enum class CloudAccess { cli, apiKey };

inline constexpr platform::RawValueTable<CloudAccess, 2> kCloudAccessRawValues{{
    {CloudAccess::cli, "cli"},
    {CloudAccess::apiKey, "api_key"},
}};

std::string_view rawValue(CloudAccess access);
std::optional<CloudAccess> cloudAccessFromRawValue(std::string_view text);

// The effort asked of cloud models.
enum class CloudEffort { low, medium, high };

inline constexpr platform::RawValueTable<CloudEffort, 3> kCloudEffortRawValues{{
    {CloudEffort::low, "low"},
    {CloudEffort::medium, "medium"},
    {CloudEffort::high, "high"},
}};

std::string_view rawValue(CloudEffort effort);
std::optional<CloudEffort> cloudEffortFromRawValue(std::string_view text);
// The label shown to the user ("ライト", "標準", "深く考える" in Japanese).
std::string_view label(CloudEffort effort, NuvaroLanguage language = NuvaroLanguage::ja);

// The judge used by live automations: a provider's cloud model, the
// on-device model, or Kyt.
class LiveJudgeChoice {
 public:
  enum class Kind { cloud, onDevice, kyt };

  static constexpr LiveJudgeChoice cloud(CloudProvider provider) { return LiveJudgeChoice(Kind::cloud, provider); }
  static constexpr LiveJudgeChoice onDevice() { return LiveJudgeChoice(Kind::onDevice, CloudProvider::anthropic); }
  static constexpr LiveJudgeChoice kyt() { return LiveJudgeChoice(Kind::kyt, CloudProvider::anthropic); }

  constexpr Kind kind() const { return kind_; }
  // The provider of a cloud choice; none for the other two.
  constexpr std::optional<CloudProvider> provider() const {
    return kind_ == Kind::cloud ? std::optional(provider_) : std::nullopt;
  }

  // The raw value: the provider's raw value, "local" or "kyt".
  std::string_view rawValue() const;
  // The first of `all()` whose raw value is exactly `text`; none otherwise.
  static std::optional<LiveJudgeChoice> fromRawValue(std::string_view text);
  // cloud(anthropic), cloud(openai), cloud(google), onDevice, kyt.
  static const std::array<LiveJudgeChoice, 5>& all();

  // The provider's assistant name for cloud, "このMacのAI" for the on-device
  // model (localized), "Kyt" for Kyt.
  std::string_view label(NuvaroLanguage language = NuvaroLanguage::ja) const;

  // Equal by kind, and by provider for cloud choices (the provider of the
  // other kinds is fixed, so memberwise comparison says exactly that).
  bool operator==(const LiveJudgeChoice&) const = default;

 private:
  constexpr LiveJudgeChoice(Kind kind, CloudProvider provider) : kind_(kind), provider_(provider) {}
  Kind kind_;
  CloudProvider provider_;
};

// A judge in JSON is its raw value as a string; an unknown text fails with
// `unknownValue` ("unknown judge").
nlohmann::json toJson(const LiveJudgeChoice& choice);
std::expected<LiveJudgeChoice, platform::JsonError> liveJudgeChoiceFromJson(const nlohmann::json& value,
                                                                            std::string_view path = {});

}  // namespace nuvaro::core

template <>
struct std::hash<nuvaro::core::LiveJudgeChoice> {
  std::size_t operator()(const nuvaro::core::LiveJudgeChoice& choice) const noexcept {
    return std::hash<std::string_view>{}(choice.rawValue());
  }
};
