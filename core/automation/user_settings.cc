/*
 * Turns user settings into text rows for storage and answers questions about them, such as the
 * cutoff date for a retention period or the access chosen for a cloud provider. keyValues is the
 * centre: it collects the texts to store and, apart from them, the keys to clear, or returns an
 * error without rows. The accessors by audio source and by provider map an enum value to the
 * member that holds its setting.
 */
#include "core/automation/user_settings.h"

#include <nlohmann/json.hpp>

#include "platform/json/writer.h"

namespace nuvaro::core {
namespace {

constexpr std::string_view flag(bool on) { return on ? "1" : "0"; }

// The excluded applications as compact JSON with sorted keys and "/"
// escaped; none when a text is not valid UTF-8.
std::optional<std::string> excludedAppsText(const std::vector<AppIdentity>& apps) {
  auto array = nlohmann::json::array();
  // Each inner pair starts with a string, so nlohmann::json makes the braces an object with two
  // keys and not a nested array.
  for (const auto& app : apps) array.push_back({{"bundle_id", app.bundleID}, {"name", app.name}});
  auto text = platform::writeJson(array, {.sortedKeys = true, .escapeSlashes = true, .prettyPrinted = false});
  if (!text) return std::nullopt;
  return std::move(*text);
}

}  // namespace

const std::array<Retention, 5>& Retention::choices() {
  static constexpr std::array<Retention, 5> values{days(7), days(30), days(90), days(365), forever()};
  return values;
}

std::string Retention::settingsText() const { return dayCount ? std::to_string(*dayCount) : "forever"; }

std::optional<platform::Date> Retention::cutoff(platform::Date now) const {
  // No day count means keep forever, so there is no cutoff. Otherwise a day is a fixed 24 hours: 7
  // days lie 604800 seconds before now, regardless of clock changes.
  if (!dayCount) return std::nullopt;
  return now - static_cast<double>(*dayCount) * 86400.0;
}

std::optional<std::string_view> settingsText(OnboardingProgress progress) {
  switch (progress) {
    // Not having started has no text of its own, which keeps it apart from "0" for in progress.
    case OnboardingProgress::notStarted: return std::nullopt;
    case OnboardingProgress::inProgress: return "0";
    case OnboardingProgress::completed: return "1";
  }
  return std::nullopt;
}

const UserSettings& UserSettings::defaults() {
  static const UserSettings value;
  return value;
}

UserSettings UserSettings::with(std::vector<AppIdentity> excludedApps, Retention retention, bool isMicEnabled,
                                bool isSystemAudioEnabled, std::optional<std::string> transcriptionModelID) {
  // Starts from the member defaults, so settings that aren't parameters keep theirs; it doesn't
  // carry over values from another object.
  UserSettings settings;
  settings.excludedApps = std::move(excludedApps);
  settings.retention = retention;
  settings.isMicEnabled = isMicEnabled;
  settings.isSystemAudioEnabled = isSystemAudioEnabled;
  settings.transcriptionModelID = std::move(transcriptionModelID);
  return settings;
}

std::expected<SettingsRows, SettingsWriteError> UserSettings::keyValues() const {
  // The two conversions that can fail come first, so an error returns before any row is built.
  auto apps = excludedAppsText(excludedApps);
  if (!apps) return std::unexpected(SettingsWriteError::excludedAppsUnwritable);
  auto choices = aiPerFeature.jsonText();
  if (!choices) return std::unexpected(SettingsWriteError::aiPerFeatureUnwritable);

  SettingsRows rows;
  const auto put = [&](std::string_view key, std::string_view value) {
    // Copies both views, because some values, such as the result of std::to_string, are gone once
    // the statement that made them ends.
    rows.values.insert_or_assign(std::string(key), std::string(value));
  };
  // An optional setting that is none is deleted, never left at its old value.
  const auto putOptional = [&](std::string_view key, const std::optional<std::string_view>& value) {
    if (value) {
      put(key, *value);
    } else {
      rows.clearedKeys.emplace_back(key);
    }
  };
  // The returned view points into the member it was given and must not outlive it; put copies it
  // right away.
  const auto optionalText = [](const std::optional<std::string>& text) -> std::optional<std::string_view> {
    return text ? std::optional<std::string_view>(*text) : std::nullopt;
  };
  const auto accessText = [](const std::optional<CloudAccess>& access) -> std::optional<std::string_view> {
    return access ? std::optional(rawValue(*access)) : std::nullopt;
  };

  put(Key::excludedApps, *apps);
  put(Key::retentionDays, retention.settingsText());
  put(Key::micEnabled, flag(isMicEnabled));
  put(Key::systemAudioEnabled, flag(isSystemAudioEnabled));
  putOptional(Key::transcriptionModel, optionalText(transcriptionModelID));
  putOptional(Key::livePanelFrame, optionalText(livePanelFrame));
  put(Key::reportNotificationEnabled, flag(reportNotificationEnabled));
  put(Key::reportNotificationWeekday, std::to_string(reportNotificationWeekday));
  put(Key::reportNotificationTime, reportNotificationTime);
  put(Key::assistantBriefNotificationEnabled, flag(assistantBriefNotificationEnabled));
  putOptional(Key::anthropicModel, optionalText(anthropicModelID));
  putOptional(Key::openAIModel, optionalText(openAIModelID));
  putOptional(Key::googleModel, optionalText(googleModelID));
  put(Key::cloudEffort, rawValue(cloudEffort));
  putOptional(Key::anthropicAccess, accessText(anthropicAccess));
  putOptional(Key::openAIAccess, accessText(openAIAccess));
  put(Key::liveJudge, liveJudge.rawValue());
  put(Key::aiPerFeature, *choices);
  // No provider is stored as "local" and not as a cleared key, unlike the optional settings above.
  put(Key::questionDefaultAI, questionDefaultProvider ? rawValue(*questionDefaultProvider) : "local");
  return rows;
}

std::set<std::string> UserSettings::excludedBundleIDs() const {
  std::set<std::string> ids;
  for (const auto& app : excludedApps) ids.insert(app.bundleID);
  return ids;
}

bool UserSettings::isEnabled(AudioSource source) const {
  return source == AudioSource::mic ? isMicEnabled : isSystemAudioEnabled;
}

void UserSettings::setEnabled(bool enabled, AudioSource source) {
  (source == AudioSource::mic ? isMicEnabled : isSystemAudioEnabled) = enabled;
}

const std::optional<std::string>& UserSettings::modelID(CloudProvider provider) const {
  switch (provider) {
    case CloudProvider::anthropic: return anthropicModelID;
    case CloudProvider::openai: return openAIModelID;
    case CloudProvider::google: return googleModelID;
  }
  return googleModelID;
}

CloudAccess UserSettings::access(CloudProvider provider, CloudAccess fallback) const {
  switch (provider) {
    case CloudProvider::anthropic: return anthropicAccess.value_or(fallback);
    case CloudProvider::openai: return openAIAccess.value_or(fallback);
    // Google has no stored access, so neither the fallback nor setAccess changes this answer.
    case CloudProvider::google: return CloudAccess::apiKey;
  }
  return fallback;
}

void UserSettings::setAccess(std::optional<CloudAccess> access, CloudProvider provider) {
  // An empty access removes the choice, and keyValues then lists its key for clearing. google
  // matches neither line, so the call has no effect for it.
  if (provider == CloudProvider::anthropic) anthropicAccess = access;
  if (provider == CloudProvider::openai) openAIAccess = access;
}

}  // namespace nuvaro::core
