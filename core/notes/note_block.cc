/*
 * Compares blocks and sorts their kinds by testing which case of the variant is held. Attachment
 * ids must match exactly, while languages, names and texts go through canonicallyEqual, so an
 * accented letter stored as one code point equals the same letter stored as two.
 */
#include "core/notes/note_block.h"

#include "platform/text/canonical_text.h"
#include "platform/text/normalization.h"

namespace nuvaro::core {

bool operator==(const NoteBlock::Code& a, const NoteBlock::Code& b) { return platform::canonicallyEqual(a.language, b.language); }

bool operator==(const NoteBlock::Image& a, const NoteBlock::Image& b) {
  return a.attachmentID == b.attachmentID && platform::canonicallyEqual(a.name, b.name);
}

bool operator==(const NoteBlock::File& a, const NoteBlock::File& b) {
  return a.attachmentID == b.attachmentID && platform::canonicallyEqual(a.name, b.name);
}

NoteBlock NoteBlock::make(Kind kind, std::string text) {
  return NoteBlock{platform::UUID::random(), std::move(kind), std::move(text)};
}

// Leaving the id out lets two parses of the same body compare equal, although make gives each
// block a new random id.
bool operator==(const NoteBlock& a, const NoteBlock& b) { return a.kind == b.kind && platform::canonicallyEqual(a.text, b.text); }

std::optional<int> listIndent(const NoteBlock::Kind& kind) {
  if (const auto* bullet = std::get_if<NoteBlock::Bullet>(&kind)) return bullet->indent;
  if (const auto* numbered = std::get_if<NoteBlock::Numbered>(&kind)) return numbered->indent;
  if (const auto* check = std::get_if<NoteBlock::Check>(&kind)) return check->indent;
  return std::nullopt;
}

// Rests on listIndent having a value for the three list kinds alone. The test is on presence, not
// on the number, so a top-level item with indent 0 counts as a list item too.
bool isListKind(const NoteBlock::Kind& kind) { return listIndent(kind).has_value(); }

bool isCode(const NoteBlock::Kind& kind) { return std::holds_alternative<NoteBlock::Code>(kind); }

bool hasText(const NoteBlock::Kind& kind) {
  return !std::holds_alternative<NoteBlock::Image>(kind) && !std::holds_alternative<NoteBlock::File>(kind) &&
         !std::holds_alternative<NoteBlock::Divider>(kind);
}

std::optional<platform::UUID> attachmentID(const NoteBlock::Kind& kind) {
  if (const auto* image = std::get_if<NoteBlock::Image>(&kind)) return image->attachmentID;
  if (const auto* file = std::get_if<NoteBlock::File>(&kind)) return file->attachmentID;
  return std::nullopt;
}

}  // namespace nuvaro::core
