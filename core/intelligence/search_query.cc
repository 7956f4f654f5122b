#include "core/intelligence/search_query.h"

namespace nuvaro::core {
namespace {

// The language code: the part of the identifier before its first "_", "-"
// or "@" (empty for "_US").
std::string_view languageCode(std::string_view identifier) {
  return identifier.substr(0, identifier.find_first_of("_-@"));
}

}  // namespace

std::string appDisplayLocale(std::span<const std::string> preferredLocalizations, std::string_view currentLocale) {
  const std::string localization = preferredLocalizations.empty() ? std::string("ja") : preferredLocalizations.front();
  const std::string_view code = languageCode(currentLocale);
  if (!code.empty() && code == localization) return std::string(currentLocale);
  return localization;
}

bool isJapaneseLocale(std::string_view localeIdentifier) { return languageCode(localeIdentifier) == "ja"; }

}  // namespace nuvaro::core
