// The user-visible texts of the core library, keyed by their Japanese source.
#pragma once

#include <string_view>

#include "core/localization/nuvaro_language.h"

namespace nuvaro::core {

// The text for `japanese` in `language`: the Japanese text itself for ja, its
// English translation for en. A text missing from the table comes back as it
// was given (tests check that every text the code uses has its entry).
std::string_view localized(std::string_view japanese, NuvaroLanguage language = NuvaroLanguage::ja);

// True when the table holds an English translation of `japanese`.
bool hasTranslation(std::string_view japanese);

}  // namespace nuvaro::core
