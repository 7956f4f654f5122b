// What capture is doing right now (phase, the state of each audio source, a
// pause, an excluded application in use, a settings problem) and how that
// is shown and spoken.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/capture/segment.h"
#include "core/capture/settings_problem.h"
#include "core/localization/nuvaro_language.h"
#include "platform/time/calendar.h"
#include "platform/time/date.h"

namespace nuvaro::core {

// A pause until a time, or until the user resumes by hand.
struct Pause {
  std::optional<platform::Date> until;  // absent for a manual pause

  static Pause manual() { return {}; }
  static Pause untilTime(platform::Date time) { return {time}; }
  bool isManual() const { return !until.has_value(); }
  bool operator==(const Pause&) const = default;
};

// What the status shows: a headline, an optional second line (and one that
// replaces it when spoken), the name of a system symbol, and whether it
// reports a problem the user must fix. The texts are already localized.
struct StatusDisplay {
  std::string headline;
  std::optional<std::string> secondLine;
  std::optional<std::string> spokenSecondLine;
  std::string symbol;
  bool isWarning = false;
  bool operator==(const StatusDisplay&) const = default;

  // "Nuvaro: " and the headline, then "、" and the spoken second line (or
  // else the second line) when there is one.
  std::string spokenText(NuvaroLanguage language = NuvaroLanguage::ja) const;

  // True exactly for the symbol "waveform.slash": nothing is captured, by
  // the user's choice.
  bool isCaptureOff() const;
};

struct CaptureStatus {
  enum class Phase { listening, recovering };
  enum class SourceState { on, noPermission, off };

  Phase phase = Phase::recovering;
  SourceState mic = SourceState::noPermission;
  SourceState system = SourceState::noPermission;
  // The explicit initializers let callers give only the first three fields.
  std::optional<Pause> pause = std::nullopt;
  std::optional<AppIdentity> excludedAppInUse = std::nullopt;
  std::optional<SettingsProblem> settingsProblem = std::nullopt;

  bool operator==(const CaptureStatus&) const = default;

  // Recovering, both sources without permission, nothing else.
  static CaptureStatus initial() { return {}; }

  // The sources without permission, mic first.
  std::vector<AudioSource> missingPermissions() const;

  // The state of `source`.
  SourceState state(AudioSource source) const;
  SourceState& state(AudioSource source);

  // The display, naming the excluded application, with the settings
  // problem's message as second line when there is one. A pause's resume
  // time is written in `calendar`'s zone.
  StatusDisplay display(const platform::Calendar& calendar, NuvaroLanguage language = NuvaroLanguage::ja) const;

  // The headline of the display that does not name the excluded application.
  std::string plainHeadline(NuvaroLanguage language = NuvaroLanguage::ja) const;
};

}  // namespace nuvaro::core
