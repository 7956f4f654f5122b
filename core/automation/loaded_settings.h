// Reading the settings rows back into the record: the values that could not
// be used, and the problem the user is told about.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/automation/user_settings.h"
#include "core/capture/settings_problem.h"

namespace nuvaro::core {

struct LoadedSettings {
  UserSettings settings;
  // Keys of UserSettings::checkedKeys whose stored value could not be used;
  // those fields keep their defaults.
  std::set<std::string> unreadableKeys;
  bool isRetentionChosen = false;  // a "retention_days" row exists, readable or not

  // Reads all rows of the settings table (key to value). Never fails: a bad
  // value falls back to its default, and for the checked keys is listed in
  // `unreadableKeys`.
  static LoadedSettings fromValues(const std::map<std::string, std::string>& values);

  // What to use when the table itself cannot be read: the defaults with
  // onboarding completed, every checked key unreadable, retention chosen.
  static const LoadedSettings& unreadable();

  bool isFullyRead() const { return unreadableKeys.empty(); }

  // excludedAppsUnreadable when "excluded_apps" is unreadable, else
  // partlyUnreadable when any key is, else none.
  std::optional<SettingsProblem> problem() const;

  bool operator==(const LoadedSettings&) const = default;
};

}  // namespace nuvaro::core
