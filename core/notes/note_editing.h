// The note editor's block operations: splitting at the caret, joining with
// the block before, typed line starts ("- ", "## ", "1. "), kind changes,
// indenting, moving and deleting. Pure functions over the blocks of a note.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/notes/note_block.h"

namespace nuvaro::core {

// The blocks after an edit, with the block that takes the focus and the
// caret in it (UTF-16 code units from the start of its text). Equal when the
// blocks are equal (kind and text, not ids) and focus and caret are equal.
struct NoteEdit {
  std::vector<NoteBlock> blocks;
  std::size_t focus = 0;
  std::int64_t caret = 0;
  bool operator==(const NoteEdit&) const = default;
};

// What a typed line start turns a block into: its new kind and its new text,
// what followed the marker.
struct TypedStart {
  NoteBlock::Kind kind;
  std::string rest;
  bool operator==(const TypedStart&) const = default;
};

// The editing operations. Blocks that stay keep their ids; blocks an edit
// adds get new random ids. Every operation gives nothing when `index` names
// no block.
struct NoteEditing {
  NoteEditing() = delete;

  // Splits the block at `caret`, rounded down to a character boundary; the
  // second part becomes a new block after it (a list item of the same kind
  // and indent, an open check item, or a paragraph) with the focus. An empty
  // list item or quote becomes an empty paragraph instead. Nothing for code,
  // image, file and divider blocks.
  static std::optional<NoteEdit> splitBlock(std::span<const NoteBlock> blocks, std::size_t index, std::int64_t caret);

  // Turns a block that is not a paragraph into one; joins a paragraph to
  // the block before it (caret at the joint), or removes an image, file or
  // divider before it. Nothing for the first paragraph.
  static std::optional<NoteEdit> mergeWithPrevious(std::span<const NoteBlock> blocks, std::size_t index);

  // Applies the typed start of the block's text (see NoteBlocks::typedStart):
  // a divider is followed by an empty paragraph with the focus, any other
  // kind replaces the block's whole kind with the caret at the end. Nothing
  // for code, image, file and divider blocks or a text without a marker.
  static std::optional<NoteEdit> applyTypedStart(std::span<const NoteBlock> blocks, std::size_t index);

  // Gives the block `kind` and `text` (its own text when none); a divider
  // gets no text and is followed by a new paragraph holding it, with the
  // focus.
  static std::optional<NoteEdit> setKind(std::span<const NoteBlock> blocks, std::size_t index, NoteBlock::Kind kind,
                                         std::optional<std::string> text = std::nullopt);

  // The blocks with the list item's indent moved by `delta`, kept within 0
  // and 1. Nothing for other kinds or when the indent stays.
  static std::optional<std::vector<NoteBlock>> changeIndent(std::span<const NoteBlock> blocks, std::size_t index,
                                                            std::int64_t delta);

  // Exchanges the block with the one `delta` places away, which takes the
  // focus. Nothing when that place is outside the blocks.
  static std::optional<NoteEdit> moveBlock(std::span<const NoteBlock> blocks, std::size_t index, std::int64_t delta);

  // Removes the block; the focus goes to the one before (or the first). A
  // note left without blocks gets one empty paragraph.
  static std::optional<NoteEdit> deleteBlock(std::span<const NoteBlock> blocks, std::size_t index);
};

// When `text` begins with `prefix`, the rest after as many characters as the
// prefix has, with line breaks (U+000A to U+000D, U+0085, U+2028, U+2029)
// trimmed at both ends; none otherwise.
std::optional<std::string> textAfterPrefix(std::string_view text, std::string_view prefix);

}  // namespace nuvaro::core
