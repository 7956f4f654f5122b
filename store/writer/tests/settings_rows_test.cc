/*
 * Saves user settings as key and value rows and checks what comes back, both as raw rows and as a
 * loaded settings record. The save helper turns a record into rows and writes them; the tests then
 * read with readSettingValues, which gives the stored text, or loadSettings, which interprets it
 * and reports keys it could not read. The cases cover defaults, cleared optional values, rows the
 * record does not own and rows of the wrong type.
 */
#include "store/writer/settings_rows.h"

#include <gtest/gtest.h>

#include "platform/sql/connection.h"
#include "store/schema/tests/schema_reading.h"
#include "platform/testing/temporary_folder.h"
#include "store/writer/store.h"

namespace nuvaro::store {
namespace {

using platform::Connection;
using platform::SqlError;
using testing::expectOk;

class SettingsRowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = Store::open(folder_ / "nuvaro.sqlite");
    ASSERT_TRUE(opened);
    store_ = *opened;
  }
  // The record is turned into rows first, and a record that cannot be expressed as rows fails here
  // before the store is touched.
  void save(const core::UserSettings& settings) {
    auto rows = settings.keyValues();
    ASSERT_TRUE(rows);
    expectOk(saveSettingsRows(*store_, *rows));
  }

  // Declared before the store so that it is destroyed after it: members go in reverse order, and
  // the database should be closed before its folder goes.
  platform::testing::TemporaryFolder folder_;
  std::shared_ptr<Store> store_;
};

TEST_F(SettingsRowsTest, SavedSettingsReadBackAsTheyWere) {
  core::UserSettings settings = core::UserSettings::defaults();
  // The slash in the app name has to survive the trip through the stored text unchanged.
  settings.excludedApps = {{"com.example.Chat", "Chat / Team"}};
  settings.isMicEnabled = false;
  settings.transcriptionModelID = "whisper-large";
  save(settings);

  const core::LoadedSettings loaded = loadSettings(*store_);
  EXPECT_EQ(loaded.settings, settings);
  EXPECT_TRUE(loaded.isFullyRead());
  // Retention was left at its default here, yet it reads as chosen: a save writes a retention_days
  // row for the default value too.
  EXPECT_TRUE(loaded.isRetentionChosen);
}

TEST_F(SettingsRowsTest, ADefaultsWriteLeavesExactlyTheDefaultRows) {
  save(core::UserSettings::defaults());
  // The whole map is compared, so a new setting with a default row has to be added here. Optional
  // settings without a value, such as the transcription model, have no row.
  EXPECT_EQ(readSettingValues(*store_), (std::map<std::string, std::string>{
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
}

TEST_F(SettingsRowsTest, AClearedOptionalSettingLosesItsRowAndReadsAsTheDefault) {
  core::UserSettings settings = core::UserSettings::defaults();
  settings.transcriptionModelID = "whisper-large";
  save(settings);
  // Makes sure the row existed, since otherwise its absence below would prove nothing about
  // clearing.
  ASSERT_EQ(readSettingValues(*store_)->count(std::string(core::UserSettings::Key::transcriptionModel)), 1u);

  settings.transcriptionModelID.reset();
  save(settings);
  EXPECT_EQ(readSettingValues(*store_)->count(std::string(core::UserSettings::Key::transcriptionModel)), 0u);
  EXPECT_EQ(loadSettings(*store_).settings.transcriptionModelID, std::nullopt);
}

TEST_F(SettingsRowsTest, HostKeysAndRowsThatAreNotTextAreHandledOnRead) {
  // "yes" is text but no valid switch value. It still shows among the raw values, and loadSettings
  // lists its key as unreadable.
  expectOk(store_->setSetting({{"onboarding_progress", "1"}, {"mic_enabled", "yes"}}));
  expectOk(store_->write([](Connection& db) {
    // x'30' is a blob holding the character 0. Read as text it would switch system audio off;
    // instead the row is passed over, the default of on applies, and the key is not listed as
    // unreadable.
    return db.run("INSERT INTO settings (key, value) VALUES ('system_audio_enabled', x'30')");
  }));
  auto values = readSettingValues(*store_);
  ASSERT_TRUE(values);
  EXPECT_EQ(*values, (std::map<std::string, std::string>{{"mic_enabled", "yes"}, {"onboarding_progress", "1"}}));

  const core::LoadedSettings loaded = loadSettings(*store_);
  EXPECT_EQ(loaded.settings.onboarding, core::OnboardingProgress::completed);
  EXPECT_EQ(loaded.unreadableKeys, std::set<std::string>{"mic_enabled"});
  EXPECT_TRUE(loaded.settings.isSystemAudioEnabled);

  // A write of the record keeps the host's own rows.
  save(loaded.settings);
  EXPECT_EQ(readSettingValues(*store_)->at("onboarding_progress"), "1");
}

// A cleared key is expressed as an empty optional. b is both set and cleared, and clearing wins; c
// is cleared without ever having had a value and is still passed on.
TEST(SettingChangesTest, ValuesAreSetAndClearedKeysDeleted) {
  core::SettingsRows rows;
  rows.values = {{"a", "1"}, {"b", "2"}};
  rows.clearedKeys = {"b", "c"};
  EXPECT_EQ(settingChanges(rows), (SettingChanges{{"a", "1"}, {"b", std::nullopt}, {"c", std::nullopt}}));
}

}  // namespace
}  // namespace nuvaro::store
