// Trimming leading and trailing scalars. Formats differ in which characters
// they trim, so each caller passes the set its format names.
//
// Invalid UTF-8: the predicate sees each maximal ill-formed subsequence as
// U+FFFD (see utf8.h); the returned view always covers the original bytes and
// never starts or ends inside a scalar or an ill-formed subsequence.
#pragma once

#include <string_view>

namespace nuvaro::platform {

// The text without its leading and trailing scalars that `isTrimmed` accepts.
std::string_view trimmed(std::string_view text, bool (*isTrimmed)(char32_t));

// The text without leading and trailing White_Space (see isWhiteSpace in
// unicode_properties.h: includes TAB, CR, LF, U+0085, U+00A0 and U+3000).
std::string_view trimmedWhiteSpace(std::string_view text);

}  // namespace nuvaro::platform
