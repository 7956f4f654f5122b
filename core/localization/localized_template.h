// Localized texts with one inserted value. The string table is keyed by the
// Japanese template, which holds a placeholder where the value goes: "%@" for
// a text, "%lld" for a 64-bit integer.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "core/localization/nuvaro_language.h"

namespace nuvaro::core {

inline constexpr std::string_view kTextPlaceholder = "%@";
inline constexpr std::string_view kIntegerPlaceholder = "%lld";

// The template looked up in `language`, with its first placeholder ("%@" or
// "%lld", whichever comes first) replaced by `value`. A template without a
// placeholder comes back as looked up.
std::string localizedFormat(std::string_view japaneseTemplate, std::string_view value, NuvaroLanguage language);

// The same with an integer value, written in decimal.
std::string localizedFormat(std::string_view japaneseTemplate, std::int64_t value, NuvaroLanguage language);

// The template looked up in `language`, with its "%@" placeholders replaced
// by `values` in order. Placeholders beyond the values stay as they are;
// inserted values are never scanned for placeholders themselves.
std::string localizedFormat(std::string_view japaneseTemplate, std::initializer_list<std::string_view> values,
                            NuvaroLanguage language);

}  // namespace nuvaro::core
