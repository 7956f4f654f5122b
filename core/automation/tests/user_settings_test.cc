/*
 * Checks the path of the settings between the record and the key/value table, in both directions.
 * keyValues turns a record into rows to upsert and keys to delete, applied plays the store, and
 * LoadedSettings::fromValues reads the table back. Reading is forgiving: a bad value falls back to
 * its default, and for some keys it is also listed as unreadable, which decides the problem shown
 * to the user. Writing is strict about the app list, where one bad entry fails the whole write.
 * The closing tests cover the small accessors and the retention texts and cutoff.
 */
#include "core/automation/user_settings.h"

#include <gtest/gtest.h>

#include <functional>

#include "core/automation/loaded_settings.h"
#include "core/localization/localized_text.h"

namespace nuvaro::core {
namespace {

using Rows = std::map<std::string, std::string>;
using Key = UserSettings::Key;

// What the store does with a full write: upsert the values, delete the
// cleared keys.
Rows applied(Rows table, const SettingsRows& rows) {
  for (const auto& [key, value] : rows.values) table.insert_or_assign(key, value);
  // Erasing a key that has no row does nothing. Rows named in neither list pass through unchanged,
  // which is how rows owned by the host survive a full write.
  for (const auto& key : rows.clearedKeys) table.erase(key);
  return table;
}

TEST(UserSettings, DefaultsWriteExactlyTheseRows) {
  const auto rows = UserSettings::defaults().keyValues();
  // The rows are dereferenced below, so a failed write has to end the test here.
  ASSERT_TRUE(rows);
  // The whole map is compared, so an extra row fails as well as a missing one. onboarding_progress
  // and live_note_height are neither written nor cleared, so a full write leaves whatever the
  // table holds for them.
  EXPECT_EQ(rows->values, (Rows{
                              {"excluded_apps", "[]"},
                              {"retention_days", "90"},
                              {"mic_enabled", "1"},
                              {"system_audio_enabled", "1"},
                              {"report_notification_enabled", "0"},
                              {"report_notification_weekday", "2"},
                              {"report_notification_time", "09:00"},
                              {"assistant_brief_notification_enabled", "0"},
                              {"cloud_effort", "low"},
                              {"live_judge", "local"},
                              {"ai_per_feature", "{}"},
                              {"question_default_ai", "local"},
                          }));
  // A vector, so the order of the keys is pinned too. Unset options are deleted rather than stored
  // as empty text, because empty text reads differently: an empty OpenAI model counts as a chosen
  // model, and an empty transcription model counts as unreadable.
  EXPECT_EQ(rows->clearedKeys,
            (std::vector<std::string>{"transcription_model", "live_panel_frame", "cloud_model_anthropic",
                                      "cloud_model_openai", "cloud_model_google", "cloud_access_anthropic",
                                      "cloud_access_openai"}));
}

TEST(UserSettings, NoRowsReadAsTheDefaults) {
  const auto loaded = LoadedSettings::fromValues({});
  EXPECT_EQ(loaded.settings, UserSettings::defaults());
  EXPECT_TRUE(loaded.isFullyRead());
  // The default retention is in force here, yet it does not count as chosen, because no row was
  // stored.
  EXPECT_FALSE(loaded.isRetentionChosen);
  EXPECT_EQ(loaded.settings.onboarding, OnboardingProgress::notStarted);
  EXPECT_EQ(loaded.problem(), std::nullopt);
}

TEST(UserSettings, ReadsEachRowByItsRule) {
  // Bad values come in two sorts. For a checked key the default is used and the key is reported:
  // retention "14" reads as 90 days and lists retention_days. For other keys the default is used
  // silently: weekday "8" reads as 2 and lists nothing. The accepted forms are narrow and not
  // always obvious: "+3" is weekday 3 but " 3" is not, and "18:00" is taken while "07:00" falls
  // back to "09:00".
  const struct {
    const char* name;
    // The app list is read as a whole. An extra text member is ignored, but a missing name or a
    // number among the members discards all of the entries and reports the key.
    Rows rows;
    // A check can pass for two reasons when the expected value is also the default. Microphone
    // "true" is such a case: the microphone is on by default, so only the unreadable set shows
    // that the text was refused and not understood.
    std::function<bool(const UserSettings&)> check;
    // The full set expected, so an empty one asserts that nothing was reported, even where the
    // value fell back to its default.
    std::set<std::string> unreadable;
  } cases[] = {
      {"retention 14", {{"retention_days", "14"}}, [](auto& s) { return s.retention == Retention::days(90); },
       {"retention_days"}},
      {"retention forever", {{"retention_days", "forever"}}, [](auto& s) { return s.retention == Retention::forever(); }, {}},
      {"empty app list", {{"excluded_apps", "[]"}}, [](auto& s) { return s.excludedApps.empty(); }, {}},
      {"apps with an extra text member",
       {{"excluded_apps", R"([{"bundle_id":"com.a","name":"A","extra":"x"},{"name":"B","bundle_id":"com.b"}])"}},
       [](auto& s) {
         return s.excludedApps == std::vector<AppIdentity>{{"com.a", "A"}, {"com.b", "B"}};
       },
       {}},
      {"app without name", {{"excluded_apps", R"([{"bundle_id":"com.a"}])"}}, [](auto& s) { return s.excludedApps.empty(); },
       {"excluded_apps"}},
      {"app with a number", {{"excluded_apps", R"([{"bundle_id":"com.a","name":"A","n":1}])"}},
       [](auto& s) { return s.excludedApps.empty(); }, {"excluded_apps"}},
      {"apps not JSON", {{"excluded_apps", "com.a"}}, [](auto& s) { return s.excludedApps.empty(); }, {"excluded_apps"}},
      {"apps an object", {{"excluded_apps", "{}"}}, [](auto& s) { return s.excludedApps.empty(); }, {"excluded_apps"}},
      {"mic true", {{"mic_enabled", "true"}}, [](auto& s) { return s.isMicEnabled; }, {"mic_enabled"}},
      {"system audio off", {{"system_audio_enabled", "0"}}, [](auto& s) { return !s.isSystemAudioEnabled; }, {}},
      {"empty transcription model", {{"transcription_model", ""}},
       [](auto& s) { return !s.transcriptionModelID; }, {"transcription_model"}},
      {"empty live panel frame", {{"live_panel_frame", ""}}, [](auto& s) { return !s.livePanelFrame; },
       {"live_panel_frame"}},
      {"empty openai model is taken", {{"cloud_model_openai", ""}},
       [](auto& s) { return s.openAIModelID == std::optional<std::string>(""); }, {}},
      {"codex input yes", {{"brain_input_codex_enabled", "yes"}}, [](auto& s) { return s == UserSettings::defaults(); },
       {"brain_input_codex_enabled"}},
      {"meetings input on", {{"brain_input_meetings_enabled", "1"}}, [](auto&) { return true; }, {}},
      {"weekday 8", {{"report_notification_weekday", "8"}}, [](auto& s) { return s.reportNotificationWeekday == 2; }, {}},
      {"weekday 0", {{"report_notification_weekday", "0"}}, [](auto& s) { return s.reportNotificationWeekday == 2; }, {}},
      {"weekday word", {{"report_notification_weekday", "Mon"}}, [](auto& s) { return s.reportNotificationWeekday == 2; }, {}},
      {"weekday +3", {{"report_notification_weekday", "+3"}}, [](auto& s) { return s.reportNotificationWeekday == 3; }, {}},
      {"weekday blank", {{"report_notification_weekday", " 3"}}, [](auto& s) { return s.reportNotificationWeekday == 2; }, {}},
      {"time 07:00", {{"report_notification_time", "07:00"}}, [](auto& s) { return s.reportNotificationTime == "09:00"; }, {}},
      {"time 18:00", {{"report_notification_time", "18:00"}}, [](auto& s) { return s.reportNotificationTime == "18:00"; }, {}},
      {"report flag yes", {{"report_notification_enabled", "yes"}}, [](auto& s) { return !s.reportNotificationEnabled; }, {}},
      {"brief flag on", {{"assistant_brief_notification_enabled", "1"}},
       [](auto& s) { return s.assistantBriefNotificationEnabled; }, {}},
      {"live note height 0", {{"live_note_height", "0"}}, [](auto& s) { return !s.liveNoteHeight; }, {}},
      {"live note height -5", {{"live_note_height", "-5"}}, [](auto& s) { return !s.liveNoteHeight; }, {}},
      {"live note height word", {{"live_note_height", "tall"}}, [](auto& s) { return !s.liveNoteHeight; }, {}},
      {"live note height 240", {{"live_note_height", "240"}}, [](auto& s) { return s.liveNoteHeight == 240; }, {}},
      {"question default local", {{"question_default_ai", "local"}}, [](auto& s) { return !s.questionDefaultProvider; }, {}},
      {"question default google", {{"question_default_ai", "google"}},
       [](auto& s) { return s.questionDefaultProvider == CloudProvider::google; }, {}},
      {"live judge unknown", {{"live_judge", "claude"}}, [](auto& s) { return s.liveJudge == LiveJudgeChoice::onDevice(); }, {}},
      {"live judge kyt", {{"live_judge", "kyt"}}, [](auto& s) { return s.liveJudge == LiveJudgeChoice::kyt(); }, {}},
      {"onboarding 0", {{"onboarding_progress", "0"}},
       [](auto& s) { return s.onboarding == OnboardingProgress::inProgress; }, {}},
      {"onboarding empty", {{"onboarding_progress", ""}},
       [](auto& s) { return s.onboarding == OnboardingProgress::completed; }, {}},
      {"onboarding 1", {{"onboarding_progress", "1"}},
       [](auto& s) { return s.onboarding == OnboardingProgress::completed; }, {}},
      {"effort unknown", {{"cloud_effort", "max"}}, [](auto& s) { return s.cloudEffort == CloudEffort::low; }, {}},
      {"effort high", {{"cloud_effort", "high"}}, [](auto& s) { return s.cloudEffort == CloudEffort::high; }, {}},
      {"access unknown", {{"cloud_access_openai", "API_KEY"}}, [](auto& s) { return !s.openAIAccess; }, {}},
      {"access api key", {{"cloud_access_anthropic", "api_key"}},
       [](auto& s) { return s.anthropicAccess == CloudAccess::apiKey; }, {}},
      {"per-feature unreadable", {{"ai_per_feature", "[]"}}, [](auto& s) { return s.aiPerFeature == AIPerFeature::empty(); }, {}},
      {"language fr", {{"transcription_language", "fr"}}, [](auto& s) { return !s.transcriptionLanguage; }, {}},
      {"language en", {{"transcription_language", "en"}},
       [](auto& s) { return s.transcriptionLanguage == NuvaroLanguage::en; }, {}},
      {"host texts as they are", {{"automations", ""}, {"cloud_ai_notices_seen", " x "}},
       [](auto& s) { return s.automations == std::optional<std::string>("") && s.cloudNoticesSeen == " x "; }, {}},
      {"access switches are not settings", {{"external_tool_access_enabled", "1"}, {"voice_memory_enabled", "?"}},
       [](auto& s) { return s == UserSettings::defaults(); }, {}},
  };
  // The case name is printed on failure, as the checks themselves are opaque lambdas.
  for (const auto& c : cases) {
    const auto loaded = LoadedSettings::fromValues(c.rows);
    EXPECT_TRUE(c.check(loaded.settings)) << c.name;
    EXPECT_EQ(loaded.unreadableKeys, c.unreadable) << c.name;
  }
}

TEST(UserSettings, ProblemsNameTheWorstUnreadableKey) {
  const auto partly = LoadedSettings::fromValues({{"retention_days", "14"}});
  // The row's presence is what counts: "14" cannot be used, but a choice was stored, unlike in the
  // empty table.
  EXPECT_TRUE(partly.isRetentionChosen);
  EXPECT_EQ(partly.problem(), SettingsProblem::partlyUnreadable);
  // With both keys unreadable the app list wins, because the user must learn that the exclusions
  // are not in effect.
  const auto apps = LoadedSettings::fromValues({{"retention_days", "14"}, {"excluded_apps", "x"}});
  EXPECT_EQ(apps.problem(), SettingsProblem::excludedAppsUnreadable);
  EXPECT_FALSE(apps.isFullyRead());
  EXPECT_TRUE(LoadedSettings::fromValues({{"retention_days", "7"}}).isRetentionChosen);
}

TEST(UserSettings, TheUnreadableTableFallsBackSafely) {
  const auto& loaded = LoadedSettings::unreadable();
  EXPECT_EQ(loaded.settings.onboarding, OnboardingProgress::completed);
  // Equal sizes are enough to show that each checked key is listed, as long as the set holds
  // checked keys alone.
  EXPECT_EQ(loaded.unreadableKeys.size(), UserSettings::checkedKeys.size());
  EXPECT_TRUE(loaded.isRetentionChosen);
  EXPECT_EQ(loaded.problem(), SettingsProblem::excludedAppsUnreadable);
  // Works on a copy because the shared fallback is const. Once onboarding is put back, the whole
  // record must equal the defaults, so onboarding is the one field in which the fallback differs.
  UserSettings others = loaded.settings;
  others.onboarding = OnboardingProgress::notStarted;
  EXPECT_EQ(others, UserSettings::defaults());
}

TEST(UserSettings, ProblemMessagesAreLocalized) {
  EXPECT_EQ(message(SettingsProblem::excludedAppsUnreadable),
            "設定を読み込めませんでした。記録しないアプリが効いていません");
  EXPECT_EQ(message(SettingsProblem::partlyUnreadable), "設定の一部を読み込めませんでした。設定を開いて確認してください");
  for (const auto problem : {SettingsProblem::excludedAppsUnreadable, SettingsProblem::partlyUnreadable}) {
    EXPECT_TRUE(hasTranslation(message(problem)));
    // Without a language the message is the Japanese text pinned above, so the English one has to
    // differ from it.
    EXPECT_NE(message(problem, NuvaroLanguage::en), message(problem));
  }
}

TEST(UserSettings, WrittenRowsReadBack) {
  // The quotes, the slash and the Japanese name put the escaping of the app list to the test.
  // Every option that could end up among the cleared keys gets a value in this test, which is what
  // the empty clearedKeys check relies on.
  UserSettings settings = UserSettings::with({{"com.example/app", "App \"1\""}, {"jp.co.x", "日本語"}},
                                             Retention::forever(), false, true, "whisper-large");
  settings.livePanelFrame = "{{10, 20}, {300, 400}}";
  settings.reportNotificationEnabled = true;
  settings.reportNotificationWeekday = 7;
  settings.reportNotificationTime = "17:00";
  settings.assistantBriefNotificationEnabled = true;
  settings.anthropicModelID = "claude-x";
  // Empty text is a value here, not an absence: it has to be written as a row and come back as
  // empty text, not as nullopt.
  settings.openAIModelID = "";
  settings.googleModelID = "gemini-x";
  settings.cloudEffort = CloudEffort::medium;
  settings.anthropicAccess = CloudAccess::cli;
  settings.openAIAccess = CloudAccess::apiKey;
  settings.liveJudge = LiveJudgeChoice::cloud(CloudProvider::google);
  // The consent text holds the byte 0xff, which is not valid UTF-8. Unlike an app name with such a
  // byte, it does not stop the write, and the comparison at the end expects it to come back
  // unchanged.
  ASSERT_TRUE(settings.aiPerFeature.set(AIDestination::cli(CloudProvider::openai),
                                        AIFeatureConsent{"m/\xff", "s"}, AIFeature::reflectionSummary));
  settings.questionDefaultProvider = CloudProvider::anthropic;

  const auto rows = settings.keyValues();
  ASSERT_TRUE(rows);
  // Pins the stored text itself: bundle_id before name, the slash escaped, and Japanese characters
  // written as they are.
  EXPECT_EQ(rows->values.at("excluded_apps"),
            R"([{"bundle_id":"com.example\/app","name":"App \"1\""},{"bundle_id":"jp.co.x","name":"日本語"}])");
  EXPECT_EQ(rows->values.at("retention_days"), "forever");
  EXPECT_TRUE(rows->clearedKeys.empty());
  // Starting from an empty table means that all that is read comes from the rows just written.
  // Full equality also needs onboarding to stay at its default, since keyValues writes no row for
  // it.
  const auto loaded = LoadedSettings::fromValues(applied({}, *rows));
  EXPECT_TRUE(loaded.isFullyRead());
  EXPECT_EQ(loaded.settings, settings);
}

TEST(UserSettings, ClearingAnOptionalSettingDeletesItsRow) {
  UserSettings settings;
  settings.anthropicModelID = "claude-x";
  settings.anthropicAccess = CloudAccess::cli;
  settings.transcriptionModelID = "whisper";
  // The onboarding row stands for one that the host wrote before, to see that two full writes
  // leave it alone.
  Rows table = applied({{"onboarding_progress", "1"}}, *settings.keyValues());

  settings.anthropicModelID.reset();
  settings.setAccess(std::nullopt, CloudProvider::anthropic);
  settings.transcriptionModelID.reset();
  // Writes over the table of the first write. Upserting alone would leave the old "claude-x" row
  // in place, and the next read would bring the model back, so this passes only if the cleared
  // keys are deleted.
  table = applied(table, *settings.keyValues());

  const auto loaded = LoadedSettings::fromValues(table);
  EXPECT_EQ(loaded.settings.anthropicModelID, std::nullopt);
  EXPECT_EQ(loaded.settings.anthropicAccess, std::nullopt);
  EXPECT_EQ(loaded.settings.transcriptionModelID, std::nullopt);
  EXPECT_EQ(table.at("onboarding_progress"), "1");  // host rows are never touched
}

TEST(UserSettings, RetentionOutsideTheChoicesWritesButDoesNotReadBack) {
  // Writing does not check the number of days against the offered choices, but reading does. So 14
  // is stored as "14" and then reported as unreadable on the next load, which falls back to 90
  // days.
  const auto rows = UserSettings::with({}, Retention::days(14), true, true, std::nullopt).keyValues();
  ASSERT_TRUE(rows);
  EXPECT_EQ(rows->values.at("retention_days"), "14");
  EXPECT_EQ(LoadedSettings::fromValues(rows->values).unreadableKeys, std::set<std::string>{"retention_days"});
}

TEST(UserSettings, UnwritableAppsFailTheWholeWrite) {
  // The name ends in a byte that is not valid UTF-8. The caller gets an error in place of the
  // rows, so the valid retention of 30 days is not handed out either.
  const auto rows = UserSettings::with({{"com.a", "bad \xff"}}, Retention::days(30), true, true, std::nullopt).keyValues();
  EXPECT_EQ(rows.error(), SettingsWriteError::excludedAppsUnwritable);
}

TEST(UserSettings, Conveniences) {
  UserSettings settings;
  // Two entries share a bundle ID under different names. The list keeps both, while the set of IDs
  // holds "com.a" once.
  settings.excludedApps = {{"com.a", "A"}, {"com.a", "A2"}, {"com.b", "B"}};
  EXPECT_EQ(settings.excludedBundleIDs(), (std::set<std::string>{"com.a", "com.b"}));
  // Switching one source off must not touch the other.
  settings.setEnabled(false, AudioSource::system);
  EXPECT_FALSE(settings.isEnabled(AudioSource::system));
  EXPECT_TRUE(settings.isEnabled(AudioSource::mic));
  settings.googleModelID = "g";
  EXPECT_EQ(settings.modelID(CloudProvider::google), "g");
  // The second argument is the answer when nothing is stored: OpenAI has no access yet, so the
  // passed cli comes back.
  EXPECT_EQ(settings.access(CloudProvider::openai, CloudAccess::cli), CloudAccess::cli);
  // Google has no CLI access. Setting it has no visible effect, and the getter answers apiKey even
  // though cli is passed as the fallback.
  settings.setAccess(CloudAccess::cli, CloudProvider::google);
  EXPECT_EQ(settings.access(CloudProvider::google, CloudAccess::cli), CloudAccess::apiKey);
  // Once a value is stored it wins over the fallback.
  settings.setAccess(CloudAccess::apiKey, CloudProvider::openai);
  EXPECT_EQ(settings.access(CloudProvider::openai, CloudAccess::cli), CloudAccess::apiKey);
}

TEST(Retention, TextsChoicesAndCutoff) {
  std::vector<std::string> texts;
  for (const auto& choice : Retention::choices()) texts.push_back(choice.settingsText());
  // These are the texts offered as choices, in their order. "14" is not among them, which is why
  // it reads as unreadable above.
  EXPECT_EQ(texts, (std::vector<std::string>{"7", "30", "90", "365", "forever"}));
  // The cutoff is in seconds: seven days are 604,800, so a time of 1,000,000 gives 395,200.
  EXPECT_EQ(Retention::days(7).cutoff(1'000'000), 1'000'000 - 7 * 86400);
  // Keeping forever has no cutoff, so callers must handle nullopt rather than expect some very
  // early time.
  EXPECT_EQ(Retention::forever().cutoff(1'000'000), std::nullopt);
  // Not started has no text of its own, which fits reading: a table without an onboarding row
  // loads as notStarted, while "0" loads as inProgress.
  EXPECT_EQ(settingsText(OnboardingProgress::notStarted), std::nullopt);
  EXPECT_EQ(settingsText(OnboardingProgress::inProgress), "0");
}

}  // namespace
}  // namespace nuvaro::core
