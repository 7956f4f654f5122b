/*
 * Turns stored key and text rows into settings, starting from the defaults and overwriting a field
 * when its row is present. Bad values are handled in two ways: for some keys the default stays and
 * the key is recorded in unreadableKeys, while for the others a fallback is taken without a
 * record. problem() then condenses the recorded keys into one answer for the caller. unreadable()
 * supplies a ready-made result with the checked keys already recorded.
 */
#include "core/automation/loaded_settings.h"

#include <algorithm>
#include <charconv>

#include <nlohmann/json.hpp>

#include "platform/json/reader.h"

namespace nuvaro::core {
namespace {

using Key = UserSettings::Key;

// A decimal integer with an optional leading "+" or "-" and at least one
// digit, nothing else (no blanks); none when it does not fit in 64 bits.
std::optional<std::int64_t> decimalInteger(std::string_view text) {
  bool negative = false;
  // At most one sign is removed, so "+-5" fails the digit check below. The plus has to go because
  // std::from_chars does not accept it.
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // The empty check is needed because all_of is true for an empty range; without it a lone "-"
  // would pass.
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  // Parse with the sign so that the most negative value still fits.
  const std::string signedText = (negative ? "-" : "") + std::string(text);
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(signedText.data(), signedText.data() + signedText.size(), value);
  // Catches values out of range: "9223372036854775807" is read, one more gives none.
  if (error != std::errc{} || end != signedText.data() + signedText.size()) return std::nullopt;
  return value;
}

// Strict on purpose of telling bad rows apart: "true", "01" and the empty text give none, not
// false.
std::optional<bool> flag(std::string_view text) {
  if (text == "1") return true;
  if (text == "0") return false;
  return std::nullopt;
}

// The excluded applications: a JSON array of objects whose members are all
// texts, each with "bundle_id" and "name"; none for anything else.
std::optional<std::vector<AppIdentity>> excludedApps(std::string_view text) {
  auto document = platform::parseJson(text);
  if (!document || !document->is_array()) return std::nullopt;
  std::vector<AppIdentity> apps;
  for (const auto& element : *document) {
    // One bad element rejects the whole list, so a partly read list of exclusions is not returned.
    if (!element.is_object()) return std::nullopt;
    for (const auto& [key, value] : element.items()) {
      // Extra members are tolerated only as texts; {"bundle_id":"a","name":"b","x":1} makes the
      // list unreadable.
      if (!value.is_string()) return std::nullopt;
    }
    const auto bundleID = element.find("bundle_id");
    const auto name = element.find("name");
    if (bundleID == element.end() || name == element.end()) return std::nullopt;
    apps.push_back(AppIdentity{bundleID->get<std::string>(), name->get<std::string>()});
  }
  // An empty array is a valid answer and yields an empty list, which differs from none.
  return apps;
}

std::optional<Retention> retention(std::string_view text) {
  // Matches against the text each choice writes for itself, so the accepted forms follow the list
  // of choices and there is no number parsing here.
  for (const auto& choice : Retention::choices()) {
    if (choice.settingsText() == text) return choice;
  }
  return std::nullopt;
}

}  // namespace

LoadedSettings LoadedSettings::fromValues(const std::map<std::string, std::string>& values) {
  LoadedSettings loaded{UserSettings::defaults(), {}, false};
  UserSettings& settings = loaded.settings;
  // Returns null when there is no row, which keeps a missing key apart from one stored with an
  // empty text. The pointer refers into the caller's map.
  const auto row = [&](std::string_view key) -> const std::string* {
    const auto it = values.find(std::string(key));
    return it == values.end() ? nullptr : &it->second;
  };
  const auto unreadable = [&](std::string_view key) { loaded.unreadableKeys.emplace(key); };

  if (const auto* text = row(Key::excludedApps)) {
    if (auto apps = excludedApps(*text)) {
      settings.excludedApps = std::move(*apps);
    } else {
      unreadable(Key::excludedApps);
    }
  }
  if (const auto* text = row(Key::retentionDays)) {
    // Set before the text is read, so a retention row counts as chosen even when its value is
    // unreadable and the default stays in force.
    loaded.isRetentionChosen = true;
    if (auto chosen = retention(*text)) {
      settings.retention = *chosen;
    } else {
      unreadable(Key::retentionDays);
    }
  }
  // Each key is paired with a pointer to its field, so the rows share one rule: a bad flag leaves
  // the default and records the key.
  for (auto [key, field] : {std::pair{Key::micEnabled, &settings.isMicEnabled},
                            std::pair{Key::systemAudioEnabled, &settings.isSystemAudioEnabled}}) {
    if (const auto* text = row(key)) {
      if (auto on = flag(*text)) {
        *field = *on;
      } else {
        unreadable(key);
      }
    }
  }
  for (auto [key, field] : {std::pair{Key::transcriptionModel, &settings.transcriptionModelID},
                            std::pair{Key::livePanelFrame, &settings.livePanelFrame}}) {
    if (const auto* text = row(key)) {
      // For these two keys an empty text is recorded as unreadable rather than stored.
      if (text->empty()) {
        unreadable(key);
      } else {
        *field = *text;
      }
    }
  }
  // Only checked here: a bad flag is recorded, but a good one is not copied into the settings.
  for (const auto key : {Key::brainInputMeetingsEnabled, Key::brainInputClaudeCodeEnabled, Key::brainInputCodexEnabled}) {
    if (const auto* text = row(key); text && !flag(*text)) unreadable(key);
  }
  if (const auto* text = row(Key::onboardingProgress)) {
    // Only "0" means in progress; other texts, the empty one included, count as completed.
    settings.onboarding = *text == "0" ? OnboardingProgress::inProgress : OnboardingProgress::completed;
  }
  for (auto [key, field] : {std::pair{Key::automations, &settings.automations},
                            std::pair{Key::cloudNoticesSeen, &settings.cloudNoticesSeen},
                            std::pair{Key::anthropicModel, &settings.anthropicModelID},
                            std::pair{Key::openAIModel, &settings.openAIModelID},
                            std::pair{Key::googleModel, &settings.googleModelID}}) {
    // Taken as stored, without a check; an empty text replaces the default.
    if (const auto* text = row(key)) *field = *text;
  }
  for (auto [key, field] : {std::pair{Key::reportNotificationEnabled, &settings.reportNotificationEnabled},
                            std::pair{Key::assistantBriefNotificationEnabled, &settings.assistantBriefNotificationEnabled}}) {
    if (const auto* text = row(key)) {
      // Unlike the microphone and system audio flags, a bad value here keeps the default and is
      // not recorded.
      if (auto on = flag(*text)) *field = *on;
    }
  }
  if (const auto* text = row(Key::reportNotificationWeekday)) {
    // The test for a value comes first, since the range checks dereference it. "0", "8" and "x"
    // keep the default.
    if (auto day = decimalInteger(*text); day && *day >= 1 && *day <= 7) settings.reportNotificationWeekday = *day;
  }
  if (const auto* text = row(Key::reportNotificationTime)) {
    const auto& times = UserSettings::reportNotificationTimes;
    if (std::find(times.begin(), times.end(), *text) != times.end()) settings.reportNotificationTime = *text;
  }
  if (const auto* text = row(Key::cloudEffort)) {
    // An unknown text gives low whatever the default is; the default remains only when the row is
    // missing.
    settings.cloudEffort = cloudEffortFromRawValue(*text).value_or(CloudEffort::low);
  }
  // The result of the lookup is stored as it comes, so an unrecognised text does not keep the
  // default. The same holds for openAIAccess, questionDefaultProvider and transcriptionLanguage.
  if (const auto* text = row(Key::anthropicAccess)) settings.anthropicAccess = cloudAccessFromRawValue(*text);
  if (const auto* text = row(Key::openAIAccess)) settings.openAIAccess = cloudAccessFromRawValue(*text);
  if (const auto* text = row(Key::liveJudge)) {
    // An unreadable choice falls back to the on-device judge.
    settings.liveJudge = LiveJudgeChoice::fromRawValue(*text).value_or(LiveJudgeChoice::onDevice());
  }
  if (const auto* text = row(Key::aiPerFeature)) {
    settings.aiPerFeature = AIPerFeature::fromJsonText(*text).value_or(AIPerFeature::empty());
  }
  if (const auto* text = row(Key::questionDefaultAI)) settings.questionDefaultProvider = cloudProviderFromRawValue(*text);
  if (const auto* text = row(Key::liveNoteHeight)) {
    // Zero and negative heights are ignored and the default stays.
    if (auto height = decimalInteger(*text); height && *height > 0) settings.liveNoteHeight = *height;
  }
  if (const auto* text = row(Key::transcriptionLanguage)) {
    settings.transcriptionLanguage = nuvaroLanguageFromRawValue(*text);
  }
  return loaded;
}

// Built once, on the first call, and shared afterwards; the reference stays valid until the
// program ends.
const LoadedSettings& LoadedSettings::unreadable() {
  static const LoadedSettings value = [] {
    LoadedSettings loaded{UserSettings::defaults(), {}, true};
    // Overrides the default so that this result reports onboarding as completed.
    loaded.settings.onboarding = OnboardingProgress::completed;
    for (const auto key : UserSettings::checkedKeys) loaded.unreadableKeys.emplace(key);
    return loaded;
  }();
  return value;
}

std::optional<SettingsProblem> LoadedSettings::problem() const {
  // Tested first, so unreadable exclusions are reported by name even when other keys failed too;
  // in unreadable() this outcome depends on checkedKeys containing that key.
  if (unreadableKeys.contains(std::string(UserSettings::Key::excludedApps))) return SettingsProblem::excludedAppsUnreadable;
  if (!unreadableKeys.empty()) return SettingsProblem::partlyUnreadable;
  return std::nullopt;
}

}  // namespace nuvaro::core
