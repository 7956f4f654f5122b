#include "core/capture/capture_status.h"

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/localization/localized_text.h"

namespace nuvaro::core {
namespace {

using Phase = CaptureStatus::Phase;
using State = CaptureStatus::SourceState;

const platform::Calendar tokyo = *platform::Calendar::inTimeZone("Asia/Tokyo");

platform::Date tokyoTime(int hour, int minute) {
  return *tokyo.date({.year = 2026, .month = 12, .day = 27, .hour = hour, .minute = minute, .second = 59});
}

CaptureStatus status(Phase phase, State mic, State system, std::optional<Pause> pause = std::nullopt) {
  CaptureStatus s{phase, mic, system};
  s.pause = pause;
  return s;
}

TEST(CaptureStatusTest, TellingRows) {
  const std::optional<std::string> none;
  const struct Row {
    const char* name;
    CaptureStatus status;
    StatusDisplay display;
    std::string spoken;
  } rows[] = {
      {"listening, both on", status(Phase::listening, State::on, State::on),
       {"聞き取り中", none, none, "waveform", false}, "Nuvaro: 聞き取り中"},
      {"listening, mic only", status(Phase::listening, State::on, State::off),
       {"マイクのみ聞き取り中", none, none, "waveform", false}, "Nuvaro: マイクのみ聞き取り中"},
      {"listening, mic denied", status(Phase::listening, State::noPermission, State::on),
       {"マイクの許可がありません", "システム音声のみ聞き取り中", none, "exclamationmark.triangle", true},
       "Nuvaro: マイクの許可がありません、システム音声のみ聞き取り中"},
      {"recovering, both on", status(Phase::recovering, State::on, State::on),
       {"再接続中", none, none, "arrow.triangle.2.circlepath", false}, "Nuvaro: 再接続中"},
      {"the initial status", CaptureStatus::initial(),
       {"マイクの許可がありません", "画面収録の許可がありません", none, "exclamationmark.triangle", true},
       "Nuvaro: マイクの許可がありません、画面収録の許可がありません"},
      {"listening, both off", status(Phase::listening, State::off, State::off),
       {"聞き取りはオフ", "マイクかシステム音声をオンにすると聞き取りを始めます", none, "waveform.slash", false},
       "Nuvaro: 聞き取りはオフ、マイクかシステム音声をオンにすると聞き取りを始めます"},
      {"paused by hand", status(Phase::listening, State::on, State::on, Pause::manual()),
       {"一時停止中", "手動で再開するまで", none, "pause.circle", false}, "Nuvaro: 一時停止中、手動で再開するまで"},
      {"paused until 14:30 while recovering",
       status(Phase::recovering, State::on, State::on, Pause::untilTime(tokyoTime(14, 30))),
       {"再接続中", "一時停止中 · 14:30に再開", "一時停止中、14:30に再開", "arrow.triangle.2.circlepath", false},
       "Nuvaro: 再接続中、一時停止中、14:30に再開"},
      {"recovering, both off: no listening-off display", status(Phase::recovering, State::off, State::off),
       {"再接続中", none, none, "arrow.triangle.2.circlepath", false}, "Nuvaro: 再接続中"},
      {"both denied while recovering", status(Phase::recovering, State::noPermission, State::noPermission),
       {"マイクの許可がありません", "画面収録の許可がありません", none, "exclamationmark.triangle", true},
       "Nuvaro: マイクの許可がありません、画面収録の許可がありません"},
      {"paused with both denied", status(Phase::listening, State::noPermission, State::noPermission, Pause::manual()),
       {"マイクの許可がありません", "一時停止中 · 手動で再開するまで", "一時停止中、手動で再開するまで",
        "exclamationmark.triangle", true},
       "Nuvaro: マイクの許可がありません、一時停止中、手動で再開するまで"},
      {"paused until 9:05", status(Phase::listening, State::on, State::on, Pause::untilTime(tokyoTime(9, 5))),
       {"一時停止中", "9:05に再開", none, "pause.circle", false}, "Nuvaro: 一時停止中、9:05に再開"},
      {"paused until midnight", status(Phase::listening, State::on, State::off, Pause::untilTime(tokyoTime(0, 0))),
       {"一時停止中", "0:00に再開", none, "pause.circle", false}, "Nuvaro: 一時停止中、0:00に再開"},
      {"paused until a time that never comes",
       status(Phase::listening, State::on, State::on, Pause::untilTime(std::nan(""))),
       {"一時停止中", "手動で再開するまで", none, "pause.circle", false}, "Nuvaro: 一時停止中、手動で再開するまで"},
  };
  for (const Row& row : rows) {
    const StatusDisplay display = row.status.display(tokyo);
    EXPECT_EQ(display, row.display) << row.name;
    EXPECT_EQ(display.spokenText(), row.spoken) << row.name;
    EXPECT_EQ(row.status.plainHeadline(), row.display.headline) << row.name;
  }
  // The resume time follows the calendar's zone.
  const auto utcDisplay = status(Phase::listening, State::on, State::on, Pause::untilTime(tokyoTime(14, 30)))
                              .display(platform::Calendar::utc());
  EXPECT_EQ(utcDisplay.secondLine, "5:30に再開");
}

TEST(CaptureStatusTest, ExcludedApplicationAndSettingsProblems) {
  CaptureStatus excluded = status(Phase::listening, State::on, State::on);
  excluded.excludedAppInUse = AppIdentity{"com.bank.app", "Bank"};
  const StatusDisplay shown = excluded.display(tokyo);
  EXPECT_EQ(shown, (StatusDisplay{"記録しないアプリを使用中（Bank）", "この間はマイクもシステム音声も記録しません",
                                  std::nullopt, "waveform.slash", false}));
  EXPECT_EQ(excluded.plainHeadline(), "記録しないアプリを使用中");
  EXPECT_TRUE(shown.isCaptureOff());

  // It also wins over listening being off, but not over problems or a pause.
  CaptureStatus offToo = excluded;
  offToo.mic = offToo.system = State::off;
  EXPECT_EQ(offToo.display(tokyo).headline, "記録しないアプリを使用中（Bank）");
  CaptureStatus recovering = excluded;
  recovering.phase = Phase::recovering;
  EXPECT_EQ(recovering.display(tokyo).headline, "再接続中");
  EXPECT_FALSE(recovering.display(tokyo).isCaptureOff());
  CaptureStatus paused = excluded;
  paused.pause = Pause::manual();
  EXPECT_EQ(paused.display(tokyo).headline, "一時停止中");

  CaptureStatus problem = status(Phase::listening, State::on, State::on);
  problem.settingsProblem = SettingsProblem::partlyUnreadable;
  const StatusDisplay withProblem = problem.display(tokyo);
  EXPECT_EQ(withProblem, (StatusDisplay{"聞き取り中", "設定の一部を読み込めませんでした。設定を開いて確認してください",
                                        std::nullopt, "waveform", false}));
  EXPECT_EQ(withProblem.spokenText(), "Nuvaro: 聞き取り中、設定の一部を読み込めませんでした。設定を開いて確認してください");
  // The message replaces the spoken second line too; the headline stays.
  CaptureStatus pausedProblem = status(Phase::recovering, State::on, State::on, Pause::manual());
  pausedProblem.settingsProblem = SettingsProblem::excludedAppsUnreadable;
  const StatusDisplay pausedShown = pausedProblem.display(tokyo);
  EXPECT_EQ(pausedShown.headline, "再接続中");
  EXPECT_EQ(pausedShown.secondLine, "設定を読み込めませんでした。記録しないアプリが効いていません");
  EXPECT_EQ(pausedShown.spokenSecondLine, std::nullopt);
  EXPECT_EQ(pausedProblem.plainHeadline(), "再接続中");

  EXPECT_TRUE(status(Phase::listening, State::off, State::off).display(tokyo).isCaptureOff());
  EXPECT_FALSE(status(Phase::listening, State::on, State::on, Pause::manual()).display(tokyo).isCaptureOff());
}

TEST(CaptureStatusTest, PermissionsAndStates) {
  EXPECT_EQ(CaptureStatus::initial().missingPermissions(), (std::vector{AudioSource::mic, AudioSource::system}));
  const CaptureStatus systemDenied = status(Phase::listening, State::off, State::noPermission);
  EXPECT_EQ(systemDenied.missingPermissions(), std::vector{AudioSource::system});
  EXPECT_EQ(systemDenied.state(AudioSource::mic), State::off);
  EXPECT_EQ(systemDenied.state(AudioSource::system), State::noPermission);
  EXPECT_EQ(CaptureStatus::initial(), status(Phase::recovering, State::noPermission, State::noPermission));
  EXPECT_NE(Pause::manual(), Pause::untilTime(0));
  EXPECT_EQ(Pause::untilTime(5), Pause::untilTime(5));
}

TEST(CaptureStatusTest, EveryTextIsInTheStringTable) {
  CaptureStatus excluded = status(Phase::listening, State::on, State::on);
  excluded.excludedAppInUse = AppIdentity{"com.bank.app", "Bank"};
  const std::vector<CaptureStatus> statuses = {
      status(Phase::listening, State::on, State::on),
      status(Phase::listening, State::on, State::off),
      status(Phase::listening, State::off, State::on),
      CaptureStatus::initial(),
      status(Phase::listening, State::off, State::off),
      status(Phase::recovering, State::on, State::noPermission, Pause::untilTime(tokyoTime(14, 30))),
      status(Phase::listening, State::on, State::on, Pause::manual()),
      excluded,
  };
  for (const CaptureStatus& s : statuses) {
    const StatusDisplay ja = s.display(tokyo);
    const StatusDisplay en = s.display(tokyo, NuvaroLanguage::en);
    EXPECT_NE(ja.headline, en.headline);
    EXPECT_EQ(ja.secondLine.has_value(), en.secondLine.has_value());
    if (ja.secondLine) {
      EXPECT_NE(*ja.secondLine, *en.secondLine);
    }
    EXPECT_EQ(ja.symbol, en.symbol);
    EXPECT_TRUE(en.spokenText(NuvaroLanguage::en).starts_with("Nuvaro: " + en.headline));
  }
  EXPECT_EQ(statuses[5].display(tokyo, NuvaroLanguage::en).secondLine, "Paused · Resumes at 14:30");
  EXPECT_EQ(excluded.display(tokyo, NuvaroLanguage::en).headline, "An app that is not recorded is in use (Bank)");
  for (const auto problem : {SettingsProblem::excludedAppsUnreadable, SettingsProblem::partlyUnreadable}) {
    EXPECT_TRUE(hasTranslation(message(problem)));
  }
}

}  // namespace
}  // namespace nuvaro::core
