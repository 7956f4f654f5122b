/*
 * Looks up a template by its Japanese text and splices values into the result. The integer
 * overload writes its number as text and uses the single-value one, while the list overload fills
 * only text placeholders, from left to right.
 */
#include "core/localization/localized_template.h"

#include <algorithm>

#include "core/localization/localized_text.h"

namespace nuvaro::core {

std::string localizedFormat(std::string_view japaneseTemplate, std::string_view value, NuvaroLanguage language) {
  const std::string_view resolved = localized(japaneseTemplate, language);
  const std::size_t text = resolved.find(kTextPlaceholder);
  const std::size_t integer = resolved.find(kIntegerPlaceholder);
  // npos is the largest size, so the minimum is the earlier placeholder, or npos when both are
  // missing.
  const std::size_t at = std::min(text, integer);
  if (at == std::string_view::npos) return std::string(resolved);
  const std::size_t length = at == text ? kTextPlaceholder.size() : kIntegerPlaceholder.size();
  std::string result(resolved.substr(0, at));
  result += value;
  result += resolved.substr(at + length);
  return result;
}

std::string localizedFormat(std::string_view japaneseTemplate, std::int64_t value, NuvaroLanguage language) {
  return localizedFormat(japaneseTemplate, std::to_string(value), language);
}

std::string localizedFormat(std::string_view japaneseTemplate, std::initializer_list<std::string_view> values,
                            NuvaroLanguage language) {
  std::string_view rest = localized(japaneseTemplate, language);
  std::string result;
  for (const std::string_view value : values) {
    const std::size_t at = rest.find(kTextPlaceholder);
    // Values left over once the placeholders run out are dropped.
    if (at == std::string_view::npos) break;
    result += rest.substr(0, at);
    result += value;
    // Moving past the placeholder keeps the search in the template, out of inserted text.
    rest.remove_prefix(at + kTextPlaceholder.size());
  }
  result += rest;
  return result;
}

}  // namespace nuvaro::core
