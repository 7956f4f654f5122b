// Character-exact tests for ASCII markup at the start of a line, shared by the
// note body reader and writer. Markers are counted in user-perceived
// characters, so a marker whose last character takes a combining mark (or any
// other extending scalar) is no marker.
#pragma once

#include <cstddef>
#include <string_view>

namespace nuvaro::core::markup {

// True when a character ends at `offset`, given that the byte before it is an
// ASCII character other than a carriage return.
bool characterEndsAt(std::string_view text, std::size_t offset);

// True when `text` begins with the ASCII characters of `marker` as whole
// characters.
bool startsWithMarker(std::string_view text, std::string_view marker);

// The number of leading characters equal to `c` (an ASCII character).
std::size_t leadingRun(std::string_view text, char c);

}  // namespace nuvaro::core::markup
