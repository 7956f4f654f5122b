// NoteChunker: cuts a note's title and raw text into the chunks that note
// search stores and matches, at most 600 characters each.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace nuvaro::core {

struct NoteChunker {
  NoteChunker() = delete;

  // The most user-perceived characters a chunk holds; the first chunk may be
  // longer by the title and the two line feeds after it.
  static constexpr std::size_t limit = 600;

  // The chunks of a text, in text order. Paragraphs (separated by "\n\n") are
  // packed greedily; longer ones are cut at line feeds and then into slices
  // of 600 characters. The trimmed title, when not empty, leads the first
  // chunk (or is the only chunk when the text has none). Empty only when the
  // text has no non-blank paragraph and the title is blank. Never fails.
  static std::vector<std::string> chunks(std::string_view title, std::string_view text);
};

}  // namespace nuvaro::core
