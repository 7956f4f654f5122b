// Why the settings could not be read, and the text the user is shown for it.
#pragma once

#include <string_view>

#include "core/localization/nuvaro_language.h"

namespace nuvaro::core {

enum class SettingsProblem {
  excludedAppsUnreadable,  // the excluded applications are unreadable, so exclusion is not in force
  partlyUnreadable,        // some other settings are unreadable
};

// The text shown for the problem, in `language`.
std::string_view message(SettingsProblem problem, NuvaroLanguage language = NuvaroLanguage::ja);

}  // namespace nuvaro::core
