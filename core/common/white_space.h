// White space and line breaks as the capture and memory texts count them:
// general category Z (spaces, U+2028, U+2029) plus U+000A–U+000D and U+0085.
// Unlike the White_Space property, TAB is not one of them.
#pragma once

#include "platform/text/unicode_properties.h"

namespace nuvaro::core {

// True for a scalar of general category Z, U+000A–U+000D or U+0085.
inline bool isWhiteSpaceOrLineBreak(char32_t scalar) {
  return platform::isSeparator(scalar) || (scalar >= 0x0A && scalar <= 0x0D) || scalar == 0x85;
}

}  // namespace nuvaro::core
