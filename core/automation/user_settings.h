// The user's settings: the record with its defaults, the key of every row of
// the settings table, the text forms of the values and the rows a full write
// produces.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/assistant/ai_per_feature.h"
#include "core/assistant/cloud_choices.h"
#include "core/capture/segment.h"
#include "core/localization/nuvaro_language.h"
#include "platform/time/date.h"

namespace nuvaro::core {

// How long recorded data is kept: a number of days, or forever.
struct Retention {
  static constexpr Retention days(std::int64_t count) { return Retention{count}; }
  static constexpr Retention forever() { return Retention{std::nullopt}; }

  std::optional<std::int64_t> dayCount;  // none: forever

  // The values offered: 7, 30, 90 and 365 days, then forever.
  static const std::array<Retention, 5>& choices();
  // "forever", or the decimal day count.
  std::string settingsText() const;
  // The instant `dayCount` days of 86,400 seconds before `now`; none for
  // forever.
  std::optional<platform::Date> cutoff(platform::Date now) const;

  bool operator==(const Retention&) const = default;
};

enum class OnboardingProgress { notStarted, inProgress, completed };

// "0" for inProgress, "1" for completed; none for notStarted, which has no
// row.
std::optional<std::string_view> settingsText(OnboardingProgress progress);

enum class SettingsWriteError {
  excludedAppsUnwritable,  // an application's texts are not valid UTF-8
  aiPerFeatureUnwritable,  // the per-feature choices could not be written
};

// The rows of a full write: the values to upsert, and the keys of optional
// settings that are cleared, whose rows must be deleted so that the old value
// does not come back on the next read.
struct SettingsRows {
  std::map<std::string, std::string> values;
  std::vector<std::string> clearedKeys;
  bool operator==(const SettingsRows&) const = default;
};

struct UserSettings {
  // The key texts of the settings table.
  struct Key {
    static constexpr std::string_view excludedApps = "excluded_apps";
    static constexpr std::string_view retentionDays = "retention_days";
    static constexpr std::string_view micEnabled = "mic_enabled";
    static constexpr std::string_view systemAudioEnabled = "system_audio_enabled";
    static constexpr std::string_view transcriptionModel = "transcription_model";
    static constexpr std::string_view livePanelFrame = "live_panel_frame";
    static constexpr std::string_view onboardingProgress = "onboarding_progress";
    static constexpr std::string_view automations = "automations";
    static constexpr std::string_view cloudNoticesSeen = "cloud_ai_notices_seen";
    static constexpr std::string_view externalToolAccessEnabled = "external_tool_access_enabled";
    static constexpr std::string_view externalToolBrainWriteEnabled = "external_tool_brain_write_enabled";
    static constexpr std::string_view reportNotificationEnabled = "report_notification_enabled";
    static constexpr std::string_view reportNotificationWeekday = "report_notification_weekday";
    static constexpr std::string_view reportNotificationTime = "report_notification_time";
    static constexpr std::string_view assistantBriefNotificationEnabled = "assistant_brief_notification_enabled";
    static constexpr std::string_view anthropicModel = "cloud_model_anthropic";
    static constexpr std::string_view openAIModel = "cloud_model_openai";
    static constexpr std::string_view cloudEffort = "cloud_effort";
    static constexpr std::string_view anthropicAccess = "cloud_access_anthropic";
    static constexpr std::string_view openAIAccess = "cloud_access_openai";
    static constexpr std::string_view googleModel = "cloud_model_google";
    static constexpr std::string_view liveJudge = "live_judge";
    static constexpr std::string_view aiPerFeature = "ai_per_feature";
    static constexpr std::string_view questionDefaultAI = "question_default_ai";
    static constexpr std::string_view voiceMemoryEnabled = "voice_memory_enabled";
    static constexpr std::string_view liveNoteHeight = "live_note_height";
    static constexpr std::string_view transcriptionLanguage = "transcription_language";
    // The switches of the memory inputs, in the memory model's input order
    // (meetings, Claude Code, Codex). The settings only check their form; the
    // inputs themselves belong to the memory model.
    static constexpr std::string_view brainInputMeetingsEnabled = "brain_input_meetings_enabled";
    static constexpr std::string_view brainInputClaudeCodeEnabled = "brain_input_claude_code_enabled";
    static constexpr std::string_view brainInputCodexEnabled = "brain_input_codex_enabled";
  };

  // The keys whose bad values are reported as unreadable, in this order.
  static constexpr std::array<std::string_view, 9> checkedKeys{
      Key::excludedApps,          Key::retentionDays,  Key::micEnabled,
      Key::systemAudioEnabled,    Key::transcriptionModel, Key::livePanelFrame,
      Key::brainInputMeetingsEnabled, Key::brainInputClaudeCodeEnabled, Key::brainInputCodexEnabled,
  };

  // The report times offered.
  static constexpr std::array<std::string_view, 5> reportNotificationTimes{"08:00", "09:00", "10:00", "17:00",
                                                                           "18:00"};

  std::vector<AppIdentity> excludedApps;
  Retention retention = Retention::days(90);
  bool isMicEnabled = true;
  bool isSystemAudioEnabled = true;
  std::optional<std::string> transcriptionModelID;
  std::optional<std::string> livePanelFrame;
  OnboardingProgress onboarding = OnboardingProgress::notStarted;
  std::optional<std::string> automations;
  std::optional<std::string> cloudNoticesSeen;
  bool reportNotificationEnabled = false;
  std::int64_t reportNotificationWeekday = 2;
  std::string reportNotificationTime = "09:00";
  bool assistantBriefNotificationEnabled = false;
  std::optional<std::int64_t> liveNoteHeight;
  std::optional<NuvaroLanguage> transcriptionLanguage;
  std::optional<std::string> anthropicModelID;
  std::optional<std::string> openAIModelID;
  CloudEffort cloudEffort = CloudEffort::low;
  std::optional<std::string> googleModelID;
  std::optional<CloudAccess> anthropicAccess;
  std::optional<CloudAccess> openAIAccess;
  LiveJudgeChoice liveJudge = LiveJudgeChoice::onDevice();
  AIPerFeature aiPerFeature;
  std::optional<CloudProvider> questionDefaultProvider;

  // The record with every default.
  static const UserSettings& defaults();

  // The defaults with these five values.
  static UserSettings with(std::vector<AppIdentity> excludedApps, Retention retention, bool isMicEnabled,
                           bool isSystemAudioEnabled, std::optional<std::string> transcriptionModelID);

  // The rows of a full write. The host's own keys (onboarding, automations,
  // notices seen, live note height, transcription language) are never
  // produced. Fails, producing no rows, when the excluded applications or the
  // per-feature choices cannot be written, so a failed write never replaces a
  // stored list with an empty one.
  std::expected<SettingsRows, SettingsWriteError> keyValues() const;

  // The bundle ids of the excluded applications.
  std::set<std::string> excludedBundleIDs() const;

  // The microphone switch for mic, the system-audio switch for system.
  bool isEnabled(AudioSource source) const;
  void setEnabled(bool enabled, AudioSource source);

  // The chosen cloud model id of the provider.
  const std::optional<std::string>& modelID(CloudProvider provider) const;

  // The stored access of Anthropic or OpenAI, or `fallback` when none is
  // stored; always apiKey for Google.
  CloudAccess access(CloudProvider provider, CloudAccess fallback) const;
  // Stores (or with none clears) the access of Anthropic or OpenAI; does
  // nothing for Google.
  void setAccess(std::optional<CloudAccess> access, CloudProvider provider);

  bool operator==(const UserSettings&) const = default;
};

}  // namespace nuvaro::core
