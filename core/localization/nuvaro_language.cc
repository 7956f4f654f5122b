/*
 * Maps languages to raw values and locale identifiers through one shared table and simple prefix
 * checks; an unrecognised locale ends up as Japanese.
 */
#include "core/localization/nuvaro_language.h"

namespace nuvaro::core {

std::string_view rawValue(NuvaroLanguage language) { return platform::rawValue(kNuvaroLanguageRawValues, language); }

std::optional<NuvaroLanguage> nuvaroLanguageFromRawValue(std::string_view text) {
  return platform::caseForRawValue(kNuvaroLanguageRawValues, text);
}

std::string_view localeIdentifier(NuvaroLanguage language) {
  return language == NuvaroLanguage::en ? "en_US" : "ja_JP";
}

NuvaroLanguage nuvaroLanguageForLocale(std::string_view identifier) {
  // The language code is the part before the first "_", "-" or "@".
  const auto end = identifier.find_first_of("_-@");
  // Without a separator `end` is npos, so the whole identifier is the code: "en" matches, "eng"
  // does not.
  const std::string_view code = identifier.substr(0, end);
  return code == "en" ? NuvaroLanguage::en : NuvaroLanguage::ja;
}

bool prefersNonJapanese(bool alreadyChosen, std::span<const std::string> preferredLanguages) {
  // The empty check guards front(), which is undefined on an empty span.
  if (alreadyChosen || preferredLanguages.empty()) return false;
  return !preferredLanguages.front().starts_with("ja");
}

}  // namespace nuvaro::core
