// Full Unicode case mapping in the root locale, the same on every machine
// whatever the user's or the process's locale ("I" always lower-cases to "i",
// "İ" to "i" + U+0307, "ß" upper-cases to "SS").
//
// Invalid UTF-8: each maximal ill-formed subsequence is replaced by U+FFFD
// (see utf8.h), so results are valid UTF-8. Safe to call from several threads.
#pragma once

#include <string>
#include <string_view>

namespace nuvaro::platform {

// The text lower-cased with the full, context-sensitive root-locale mappings
// (final sigma included).
std::string lowercased(std::string_view text);

// The text upper-cased with the full root-locale mappings (may grow: "ß" →
// "SS").
std::string uppercased(std::string_view text);

}  // namespace nuvaro::platform
