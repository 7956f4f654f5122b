// Text comparisons by user-perceived characters under canonical equivalence:
// prefixes and suffixes, cutting characters off either end, containment and
// the text order used to sort identifiers.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace nuvaro::core {

// True when the first characters of `text` are canonically equivalent to
// `prefix` (a prefix never ends inside a character of `text`).
bool hasCharacterPrefix(std::string_view text, std::string_view prefix);

// True when the last characters of `text` are canonically equivalent to
// `suffix`.
bool hasCharacterSuffix(std::string_view text, std::string_view suffix);

// The text without its first (or last) `count` characters; empty when it has
// no more than that.
std::string_view dropFirstCharacters(std::string_view text, std::size_t count);
std::string_view dropLastCharacters(std::string_view text, std::size_t count);

// True when `needle` occurs in `haystack` (case-sensitive, both compared in
// their canonical composition). The empty text occurs in every text.
bool containsText(std::string_view haystack, std::string_view needle);

// Text order: the Unicode scalar order of the canonical compositions.
bool textOrderLess(std::string_view a, std::string_view b);

// A negative limit given by a caller counts as 0, never as a huge size.
std::size_t clampedLimit(long long limit);

}  // namespace nuvaro::core
