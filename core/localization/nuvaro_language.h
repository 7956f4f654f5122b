// NuvaroLanguage: the two languages of transcription and of user-facing texts.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/text/raw_values.h"

namespace nuvaro::core {

enum class NuvaroLanguage { ja, en };

inline constexpr platform::RawValueTable<NuvaroLanguage, 2> kNuvaroLanguageRawValues{{
    {NuvaroLanguage::ja, "ja"},
    {NuvaroLanguage::en, "en"},
}};

// The raw value: "ja" or "en".
std::string_view rawValue(NuvaroLanguage language);

// The language whose raw value is exactly `text`; none for any other text.
std::optional<NuvaroLanguage> nuvaroLanguageFromRawValue(std::string_view text);

// The locale identifier: "ja_JP" for ja, "en_US" for en.
std::string_view localeIdentifier(NuvaroLanguage language);

// en when the locale identifier's language code is "en", otherwise ja (also
// when the identifier has no language code).
NuvaroLanguage nuvaroLanguageForLocale(std::string_view localeIdentifier);

// False when the language was already chosen or the list is empty; otherwise
// true exactly when the first preferred language does not begin with "ja".
bool prefersNonJapanese(bool alreadyChosen, std::span<const std::string> preferredLanguages);

}  // namespace nuvaro::core
