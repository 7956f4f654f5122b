// Searching and matching text by whole user-perceived characters under
// canonical equivalence: containment, prefixes and suffixes, and a searchable
// text for finding a word and looking at what stands around it.
//
// Texts are compared in their canonical composition (NFC), case-sensitively,
// and a match never starts or ends inside an extended grapheme cluster: "a"
// does not occur in "a" + U+0332, and "田中て" does not occur in "田中て" +
// U+3099, which composes to "田中で". Safe to call from several threads.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nuvaro::platform {

// True when `needle` occurs in `haystack` by whole characters. The empty text
// occurs in every text.
bool containsText(std::string_view haystack, std::string_view needle);

// True when the first characters of `text` are canonically equivalent to
// `prefix` (a prefix never ends inside a character of `text`).
bool hasCharacterPrefix(std::string_view text, std::string_view prefix);

// True when the last characters of `text` are canonically equivalent to
// `suffix`.
bool hasCharacterSuffix(std::string_view text, std::string_view suffix);

// A text kept in its canonical composition with its character boundaries,
// for several searches over the same text. Offsets are byte offsets into
// `text()`; needles and prefixes must already be in canonical composition.
class CharacterText {
 public:
  explicit CharacterText(std::string_view text);

  // The canonical composition of the text given at construction.
  const std::string& text() const { return text_; }

  // The offset of the first occurrence of `needle` by whole characters at or
  // after `from`; none when there is none.
  std::optional<std::size_t> find(std::string_view needle, std::size_t from = 0) const;

  // True when the characters from `offset` begin with `prefix`, which ends on
  // a character boundary.
  bool hasPrefixAt(std::size_t offset, std::string_view prefix) const;

  // The character that ends at `offset` (a boundary above 0).
  std::string_view characterBefore(std::size_t offset) const;

 private:
  bool isBoundary(std::size_t offset) const;

  std::string text_;
  std::vector<std::size_t> boundaries_;
};

}  // namespace nuvaro::platform
