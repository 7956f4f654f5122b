// The text order used to sort identifiers, and the clamp of caller limits.
// (Whole-character containment, prefixes and suffixes are in
// platform/text/text_search.h.)
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace nuvaro::core {

// Text order: the Unicode scalar order of the canonical compositions.
bool textOrderLess(std::string_view a, std::string_view b);

// A negative limit given by a caller counts as 0, never as a huge size.
std::size_t clampedLimit(long long limit);

}  // namespace nuvaro::core
