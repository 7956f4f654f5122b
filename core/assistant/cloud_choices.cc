/*
 * Turns the cloud enums and the live judge choice into stored raw text, JSON and names to display,
 * and reads them back. The plain enums go through their raw value tables in both directions, while
 * display names come from switches. A judge choice has no table of its own: its raw text is worked
 * out from its kind and provider, and reading searches the fixed list of choices for the same
 * text. Nothing here holds state that changes.
 */
#include "core/assistant/cloud_choices.h"

#include "core/common/raw_value_json.h"
#include "core/localization/localized_text.h"

namespace nuvaro::core {

std::string_view rawValue(CloudProvider provider) { return platform::rawValue(kCloudProviderRawValues, provider); }

std::optional<CloudProvider> cloudProviderFromRawValue(std::string_view text) {
  return platform::caseForRawValue(kCloudProviderRawValues, text);
}

std::string_view displayName(CloudProvider provider) {
  switch (provider) {
    case CloudProvider::anthropic: return "Anthropic";
    case CloudProvider::openai: return "OpenAI";
    case CloudProvider::google: return "Google";
  }
  // Reached only if the value is none of the enumerators; the switch has no default, so a compiler
  // can warn when a new provider lacks a name.
  return {};
}

std::string_view assistantName(CloudProvider provider) {
  switch (provider) {
    case CloudProvider::anthropic: return "Claude";
    case CloudProvider::openai: return "ChatGPT";
    case CloudProvider::google: return "Gemini";
  }
  return {};
}

std::optional<std::string_view> commandLineToolName(CloudProvider provider) {
  switch (provider) {
    case CloudProvider::anthropic: return "Claude Code";
    case CloudProvider::openai: return "Codex";
    case CloudProvider::google: return std::nullopt;
  }
  return std::nullopt;
}

nlohmann::json toJson(CloudProvider provider) { return std::string(rawValue(provider)); }

std::expected<CloudProvider, platform::JsonError> cloudProviderFromJson(const nlohmann::json& value,
                                                                        std::string_view path) {
  return rawValueFromJson(kCloudProviderRawValues, value, path);
}

std::string_view rawValue(CloudAccess access) { return platform::rawValue(kCloudAccessRawValues, access); }

std::optional<CloudAccess> cloudAccessFromRawValue(std::string_view text) {
  return platform::caseForRawValue(kCloudAccessRawValues, text);
}

std::string_view rawValue(CloudEffort effort) { return platform::rawValue(kCloudEffortRawValues, effort); }

std::optional<CloudEffort> cloudEffortFromRawValue(std::string_view text) {
  return platform::caseForRawValue(kCloudEffortRawValues, text);
}

std::string_view label(CloudEffort effort, NuvaroLanguage language) {
  switch (effort) {
    // The Japanese text itself is what gets passed for lookup, so changing it here also changes
    // what `localized` is asked for.
    case CloudEffort::low: return localized("ライト", language);
    case CloudEffort::medium: return localized("標準", language);
    case CloudEffort::high: return localized("深く考える", language);
  }
  return {};
}

std::string_view LiveJudgeChoice::rawValue() const {
  switch (kind_) {
    // The `core::` qualifier is needed because the member `rawValue` hides the free functions of
    // that name. `provider_` counts for this kind only; the others carry a fixed filler.
    case Kind::cloud: return core::rawValue(provider_);
    case Kind::onDevice: return "local";
    case Kind::kyt: return "kyt";
  }
  return {};
}

const std::array<LiveJudgeChoice, 5>& LiveJudgeChoice::all() {
  // Static storage keeps the returned reference valid after the call. A choice left out of this
  // list can still be written but not read back.
  static constexpr std::array<LiveJudgeChoice, 5> choices{
      cloud(CloudProvider::anthropic), cloud(CloudProvider::openai), cloud(CloudProvider::google), onDevice(), kyt()};
  return choices;
}

std::optional<LiveJudgeChoice> LiveJudgeChoice::fromRawValue(std::string_view text) {
  for (const auto& choice : all()) {
    // The first match wins, so raw texts must stay distinct across providers and the other kinds.
    // For example, "openai" fails against "anthropic", then matches the second entry and gives
    // `cloud(CloudProvider::openai)`.
    if (choice.rawValue() == text) return choice;
  }
  return std::nullopt;
}

std::string_view LiveJudgeChoice::label(NuvaroLanguage language) const {
  switch (kind_) {
    case Kind::cloud: return assistantName(provider_);
    case Kind::onDevice: return localized("このMacのAI", language);
    case Kind::kyt: return "Kyt";
  }
  return {};
}

nlohmann::json toJson(const LiveJudgeChoice& choice) { return std::string(choice.rawValue()); }

std::expected<LiveJudgeChoice, platform::JsonError> liveJudgeChoiceFromJson(const nlohmann::json& value,
                                                                            std::string_view path) {
  auto text = platform::readString(value, path);
  // A failed string read keeps its own error; only a string that matches no choice becomes
  // `unknownValue` below.
  if (!text) return std::unexpected(text.error());
  if (auto choice = LiveJudgeChoice::fromRawValue(*text)) return *choice;
  return std::unexpected(platform::JsonError{platform::JsonErrorKind::unknownValue, std::string(path)});
}

}  // namespace nuvaro::core
