// The note body text format: the block parser, the block writer, the scan for
// attachment links, and dropFirstCharacters, which cuts markers off texts.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/notes/note_block.h"
#include "core/notes/note_editing.h"
#include "platform/uuid/uuid.h"

namespace nuvaro::core {

// The operations of the note body format; no state, no instances.
struct NoteBlocks {
  NoteBlocks() = delete;

  // The blocks of a note body, each with a new random id. Never fails: a line
  // that matches no rule is paragraph text; empty or blank text gives no blocks.
  static std::vector<NoteBlock> blocks(std::string_view text);

  // The body text of the blocks: list items joined by "\n", every other pair
  // of blocks by a blank line, no final newline; list numbers are computed.
  // Empty for no blocks. Negative levels and indents are written as 0.
  static std::string text(std::span<const NoteBlock> blocks);

  // The kind that one raw line has on its own: divider, heading, attachment
  // link or list item, tested in that order; none for any other line.
  static std::optional<NoteBlock::Kind> lineKind(std::string_view line);

  // True when the line would start a block after a paragraph line: a code
  // fence opening line, a line with a kind, or a line beginning with ">".
  static bool startsBlock(std::string_view line);

  // The text of one block on its own; `number` is the marker of a numbered
  // item and is ignored for other kinds.
  static std::string writeBlock(const NoteBlock& block, int number = 1);

  // What the whole text of a block turns into when it begins with a typed
  // marker: "---" a divider, three backticks a code block, one to three
  // "#" or "＃" and a space a heading, "[] ", "- ", "* ", "ー ", "> ",
  // "1. " and their full-width forms list items and quotes. None otherwise.
  static std::optional<TypedStart> typedStart(std::string_view text);
};

// The attachments that a text refers to with "nuvaro-attachment:" followed by
// a UUID, wherever it stands; each once, in order of first appearance.
std::vector<platform::UUID> attachmentIDsInText(std::string_view text);

// The text after its first `count` user-perceived characters; empty when the
// text has no more than `count` of them.
std::string dropFirstCharacters(std::string_view text, std::size_t count);

}  // namespace nuvaro::core
