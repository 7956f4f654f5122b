// Cleaning a language model's text of its evidence notes and line citations,
// and the test that a text shares content with the lines it cites.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace nuvaro::core {

// True when every scalar of the character (a grapheme cluster, taken in its
// canonical composition) is a CJK unified ideograph (U+4E00–U+9FFF), a
// katakana letter (U+30A1–U+30FA) or a letter, mark or number at or below
// U+303F. Hiragana, "ー", "・", punctuation, symbols and spaces are not
// content.
bool isContentCharacter(std::string_view character);

// The model's text without parenthesised "根拠" notes, bracketed line numbers
// and empty parentheses, with a final parenthesised line citation removed when
// every number it cites is in `lines`, white space runs made single spaces,
// trimmed and cut to `limit` characters. Only the first 4 × `limit`
// characters are looked at. A negative limit counts as 0 (giving "").
std::string cleanModelText(std::string_view text, std::span<const std::int64_t> lines, std::int64_t limit);

// True when some content character of `text` occurs as an equal character
// (canonical equivalence) in one of the evidence texts; false for an empty
// text and a text without content characters.
bool isSupportedByEvidence(std::string_view text, std::span<const std::string> evidence);

}  // namespace nuvaro::core
