/*
 * Maps each settings problem to its Japanese message and looks that up in the requested language;
 * a value outside the enum gives an empty text.
 */
#include "core/capture/settings_problem.h"

#include "core/localization/localized_text.h"

namespace nuvaro::core {

std::string_view message(SettingsProblem problem, NuvaroLanguage language) {
  switch (problem) {
    case SettingsProblem::excludedAppsUnreadable:
      return localized("設定を読み込めませんでした。記録しないアプリが効いていません", language);
    case SettingsProblem::partlyUnreadable:
      return localized("設定の一部を読み込めませんでした。設定を開いて確認してください", language);
  }
  return {};
}

}  // namespace nuvaro::core
