/*
 * Matches text by bringing both sides to NFC and accepting a byte match only where it fits the
 * grapheme cluster boundaries. The free functions take texts in any form, while CharacterText
 * composes its own text once and keeps the boundary offsets beside it for repeated searches.
 */
#include "platform/text/text_search.h"

#include <algorithm>

#include "platform/text/graphemes.h"
#include "platform/text/normalization.h"

namespace nuvaro::platform {

bool containsText(std::string_view haystack, std::string_view needle) {
  const std::string canonicalNeedle = nfc(needle);
  const std::string canonicalHaystack = nfc(haystack);
  // The character boundaries are only worth finding once the bytes occur.
  if (canonicalHaystack.find(canonicalNeedle) == std::string::npos) return false;
  return CharacterText(canonicalHaystack).find(canonicalNeedle).has_value();
}

bool hasCharacterPrefix(std::string_view text, std::string_view prefix) {
  return canonicallyEqual(graphemePrefix(text, graphemeCount(prefix)), prefix);
}

bool hasCharacterSuffix(std::string_view text, std::string_view suffix) {
  return canonicallyEqual(graphemeSuffix(text, graphemeCount(suffix)), suffix);
}

// Boundaries are taken from text_, not from the argument, so text_ has to stay declared before
// boundaries_.
CharacterText::CharacterText(std::string_view text) : text_(nfc(text)), boundaries_(graphemeBoundaries(text_)) {}

std::optional<std::size_t> CharacterText::find(std::string_view needle, std::size_t from) const {
  // Steps on by one byte, not by the needle's length, so a rejected match cannot hide one that
  // overlaps it.
  for (std::size_t at = text_.find(needle, from); at != std::string::npos; at = text_.find(needle, at + 1)) {
    if (isBoundary(at) && isBoundary(at + needle.size())) return at;
  }
  return std::nullopt;
}

bool CharacterText::hasPrefixAt(std::size_t offset, std::string_view prefix) const {
  // The start is not checked against the boundaries, and an offset beyond the size makes compare
  // throw.
  return text_.compare(offset, prefix.size(), prefix) == 0 && isBoundary(offset + prefix.size());
}

std::string_view CharacterText::characterBefore(std::size_t offset) const {
  const auto end = std::lower_bound(boundaries_.begin(), boundaries_.end(), offset);
  // For a boundary, end points at offset itself and the entry before it is the character's start;
  // offset 0 has no such entry.
  const std::size_t start = *(end - 1);
  return std::string_view(text_).substr(start, offset - start);
}

bool CharacterText::isBoundary(std::size_t offset) const {
  return std::binary_search(boundaries_.begin(), boundaries_.end(), offset);
}

}  // namespace nuvaro::platform
