/*
 * Computes the result of editing actions on a list of blocks. The operations read the caller's
 * blocks through a span, change a copy and return it, mostly with the index of a block and a caret
 * position in it; when an action does not apply they return nothing. Carets count UTF-16 units,
 * while texts are cut between whole user-perceived characters. applyTypedStart asks typedStart
 * what a marker means and leaves dividers to setKind, which adds the paragraph to go on writing
 * in.
 */
#include "core/notes/note_editing.h"

#include <array>
#include <utility>

#include "core/notes/note_body_format.h"
#include "platform/text/normalization.h"
#include "platform/text/graphemes.h"
#include "platform/text/trimming.h"
#include "platform/text/unicode_properties.h"
#include "platform/text/utf8.h"

namespace nuvaro::core {
namespace {

using Blocks = std::span<const NoteBlock>;

// The two separators a typed marker may be followed by.
bool isSeparator(std::string_view character) { return character == " " || character == "\u3000"; }

bool isHeadingMark(std::string_view character) { return character == "#" || character == "\uFF03"; }

struct Marker {
  std::string_view text;
  NoteBlock::Kind kind;
  // When true, the marker counts only with a separator behind it, so "-5" and "1.5 kg" stay text.
  // When false, a separator is optional, and one that is there is dropped.
  bool needsSeparator;
};

// Tried in this order; the first that applies wins.
const std::array<Marker, 10>& markers() {
  static const std::array<Marker, 10> table{{
      {"[]", NoteBlock::Check{false, 0}, false},
      {"\uFF3B\uFF3D", NoteBlock::Check{false, 0}, false},
      {"-", NoteBlock::Bullet{0}, true},
      {"*", NoteBlock::Bullet{0}, true},
      {"\u30FC", NoteBlock::Bullet{0}, true},
      {"\uFF0D", NoteBlock::Bullet{0}, true},
      {">", NoteBlock::Quote{}, true},
      {"\uFF1E", NoteBlock::Quote{}, true},
      {"\uFF11\uFF0E", NoteBlock::Numbered{0}, false},
      {"1.", NoteBlock::Numbered{0}, true},
  }};
  return table;
}

// The characters of `text` from `start` on, joined again.
std::string_view charactersFrom(std::string_view text, const std::vector<std::string_view>& characters,
                                std::size_t start) {
  if (start >= characters.size()) return {};
  // The entries of characters must be views into this same text, since the offset is a pointer
  // difference.
  return text.substr(static_cast<std::size_t>(characters[start].data() - text.data()));
}

// The number of characters of `marker` when `characters` begin with them.
std::optional<std::size_t> leadingMarker(const std::vector<std::string_view>& characters, std::string_view marker) {
  const std::vector<std::string_view> markerCharacters = platform::graphemes(marker);
  if (markerCharacters.size() > characters.size()) return std::nullopt;
  for (std::size_t i = 0; i < markerCharacters.size(); ++i) {
    // Whole characters are compared, so a "-" that carries a combining mark is not taken for the
    // marker.
    if (characters[i] != markerCharacters[i]) return std::nullopt;
  }
  return markerCharacters.size();
}

std::optional<TypedStart> headingStart(std::string_view text, const std::vector<std::string_view>& characters) {
  std::size_t run = 0;
  while (run < characters.size() && isHeadingMark(characters[run])) ++run;
  // The marks alone are not enough: "##" stays text until a separator follows, and "## Plan" then
  // gives level 2 with the rest "Plan". Four marks or more give no heading.
  if (run < 1 || run > 3 || run >= characters.size() || !isSeparator(characters[run])) return std::nullopt;
  return TypedStart{NoteBlock::Heading{static_cast<int>(run)}, std::string(charactersFrom(text, characters, run + 1))};
}

std::int64_t utf16Length(std::string_view text) { return static_cast<std::int64_t>(platform::utf16Length(text)); }

std::vector<NoteBlock> copied(Blocks blocks) { return std::vector<NoteBlock>(blocks.begin(), blocks.end()); }

bool isOneOf(const NoteBlock::Kind& kind, bool code, bool image, bool file, bool divider) {
  return (code && std::holds_alternative<NoteBlock::Code>(kind)) ||
         (image && std::holds_alternative<NoteBlock::Image>(kind)) ||
         (file && std::holds_alternative<NoteBlock::File>(kind)) ||
         (divider && std::holds_alternative<NoteBlock::Divider>(kind));
}

// Code, image, file and divider blocks are not split and take no typed start.
bool isUnsplittable(const NoteBlock::Kind& kind) { return isOneOf(kind, true, true, true, true); }

// The kind of the block a split adds after a block of `kind`.
NoteBlock::Kind kindAfterSplit(const NoteBlock::Kind& kind) {
  // The new item starts undone even when the one before it is done. Headings and quotes are
  // followed by a plain paragraph.
  if (const auto* check = std::get_if<NoteBlock::Check>(&kind)) return NoteBlock::Check{false, check->indent};
  if (const auto* numbered = std::get_if<NoteBlock::Numbered>(&kind)) return *numbered;
  if (const auto* bullet = std::get_if<NoteBlock::Bullet>(&kind)) return *bullet;
  return NoteBlock::Paragraph{};
}

// `kind` with its list indent set to `indent`; the caller knows it is a list kind.
NoteBlock::Kind withIndent(NoteBlock::Kind kind, int indent) {
  if (auto* bullet = std::get_if<NoteBlock::Bullet>(&kind)) bullet->indent = indent;
  if (auto* numbered = std::get_if<NoteBlock::Numbered>(&kind)) numbered->indent = indent;
  if (auto* check = std::get_if<NoteBlock::Check>(&kind)) check->indent = indent;
  return kind;
}

}  // namespace

std::optional<TypedStart> NoteBlocks::typedStart(std::string_view text) {
  // Dividers and code fences must be the whole text, so "--- x" is neither.
  for (std::string_view divider : {"---", "***", "\u30FC\u30FC\u30FC", "\uFF0D\uFF0D\uFF0D"}) {
    if (text == divider) return TypedStart{NoteBlock::Divider{}, ""};
  }
  if (text == "```" || text == "\uFF40\uFF40\uFF40") return TypedStart{NoteBlock::Code{""}, ""};

  const std::vector<std::string_view> characters = platform::graphemes(text);
  if (auto heading = headingStart(text, characters)) return heading;

  for (const Marker& marker : markers()) {
    const auto length = leadingMarker(characters, marker.text);
    if (!length) continue;
    // Exactly one separator is dropped; a second one stays at the start of the rest.
    if (*length < characters.size() && isSeparator(characters[*length])) {
      return TypedStart{marker.kind, std::string(charactersFrom(text, characters, *length + 1))};
    }
    if (!marker.needsSeparator) return TypedStart{marker.kind, std::string(charactersFrom(text, characters, *length))};
  }
  return std::nullopt;
}

// A caret at or below 0 moves the whole text into the new block; one past the end leaves the new
// block empty.
std::optional<NoteEdit> NoteEditing::splitBlock(Blocks blocks, std::size_t index, std::int64_t caret) {
  if (index >= blocks.size()) return std::nullopt;
  const NoteBlock& block = blocks[index];
  if (isUnsplittable(block.kind)) return std::nullopt;

  std::vector<NoteBlock> edited = copied(blocks);
  const bool endsList = isListKind(block.kind) || std::holds_alternative<NoteBlock::Quote>(block.kind);
  if (block.text.empty() && endsList) {
    // Splitting an empty list item or quote ends the list or quote: the block becomes a paragraph
    // in place and no block is added.
    edited[index].kind = NoteBlock::Paragraph{};
    return NoteEdit{std::move(edited), index, 0};
  }

  // The first part is the longest run of whole characters that fits in the
  // caret's UTF-16 units.
  std::size_t cut = 0;
  std::int64_t units = 0;
  for (std::string_view character : platform::graphemes(block.text)) {
    units += utf16Length(character);
    // A caret inside a character cuts before it. If the text begins with an emoji of 2 units and
    // the caret is 1, units reaches 2, which is over 1, and cut stays 0.
    if (units > caret) break;
    cut += character.size();
  }
  std::string second = block.text.substr(cut);
  edited[index].text.resize(cut);
  edited.insert(edited.begin() + static_cast<std::ptrdiff_t>(index) + 1,
                NoteBlock::make(kindAfterSplit(block.kind), std::move(second)));
  return NoteEdit{std::move(edited), index + 1, 0};
}

std::optional<NoteEdit> NoteEditing::mergeWithPrevious(Blocks blocks, std::size_t index) {
  if (index >= blocks.size()) return std::nullopt;
  std::vector<NoteBlock> edited = copied(blocks);
  // A block of another kind first becomes a paragraph, keeping its text and place, even at index
  // 0. Only a further call, now on a paragraph, joins it to the block before.
  if (!std::holds_alternative<NoteBlock::Paragraph>(blocks[index].kind)) {
    edited[index].kind = NoteBlock::Paragraph{};
    return NoteEdit{std::move(edited), index, 0};
  }
  if (index == 0) return std::nullopt;
  const NoteBlock& previous = blocks[index - 1];
  // These kinds carry no text to join, so the previous block is removed and the paragraph moves up
  // to its index. Code is left out of the test: there the paragraph's text is appended to the
  // code.
  if (isOneOf(previous.kind, false, true, true, true)) {
    edited.erase(edited.begin() + static_cast<std::ptrdiff_t>(index) - 1);
    return NoteEdit{std::move(edited), index - 1, 0};
  }
  // The caret goes to the seam: joining "ab" and "cd" puts it at 2.
  const std::int64_t joint = utf16Length(previous.text);
  edited[index - 1].text += blocks[index].text;
  edited.erase(edited.begin() + static_cast<std::ptrdiff_t>(index));
  return NoteEdit{std::move(edited), index - 1, joint};
}

std::optional<NoteEdit> NoteEditing::applyTypedStart(Blocks blocks, std::size_t index) {
  if (index >= blocks.size() || isUnsplittable(blocks[index].kind)) return std::nullopt;
  auto typed = NoteBlocks::typedStart(blocks[index].text);
  if (!typed) return std::nullopt;
  if (std::holds_alternative<NoteBlock::Divider>(typed->kind)) {
    // The empty text is passed on purpose. With none, setKind would carry the typed "---" over
    // into the new paragraph.
    return setKind(blocks, index, NoteBlock::Divider{}, std::string());
  }
  std::vector<NoteBlock> edited = copied(blocks);
  // Measured before the rest is moved into the block, after which its content is unspecified.
  const std::int64_t caret = utf16Length(typed->rest);
  edited[index].kind = std::move(typed->kind);
  edited[index].text = std::move(typed->rest);
  return NoteEdit{std::move(edited), index, caret};
}

std::optional<NoteEdit> NoteEditing::setKind(Blocks blocks, std::size_t index, NoteBlock::Kind kind,
                                             std::optional<std::string> text) {
  if (index >= blocks.size()) return std::nullopt;
  // A given text replaces the block's own, even when it is empty; only an absent one keeps it.
  std::string newText = text ? std::move(*text) : blocks[index].text;
  std::vector<NoteBlock> edited = copied(blocks);
  if (!std::holds_alternative<NoteBlock::Divider>(kind)) {
    const std::int64_t caret = utf16Length(newText);
    edited[index].kind = std::move(kind);
    edited[index].text = std::move(newText);
    return NoteEdit{std::move(edited), index, caret};
  }
  // A divider has no text, so the text moves into a new paragraph below it and the caret goes to
  // that paragraph's start.
  edited[index].kind = NoteBlock::Divider{};
  edited[index].text.clear();
  edited.insert(edited.begin() + static_cast<std::ptrdiff_t>(index) + 1,
                NoteBlock::make(NoteBlock::Paragraph{}, std::move(newText)));
  return NoteEdit{std::move(edited), index + 1, 0};
}

std::optional<std::vector<NoteBlock>> NoteEditing::changeIndent(Blocks blocks, std::size_t index, std::int64_t delta) {
  if (index >= blocks.size()) return std::nullopt;
  const auto current = listIndent(blocks[index].kind);
  if (!current) return std::nullopt;
  // current + delta >= 1, compared without adding (delta may be extreme).
  const int indent = delta >= 1 - static_cast<std::int64_t>(*current) ? 1 : 0;
  // The indent stays within 0 and 1, and a step that changes nothing returns none. From 1, a delta
  // of 1 gives 1 again and so none; a delta of -1 gives 0.
  if (indent == *current) return std::nullopt;
  std::vector<NoteBlock> edited = copied(blocks);
  edited[index].kind = withIndent(edited[index].kind, indent);
  return edited;
}

std::optional<NoteEdit> NoteEditing::moveBlock(Blocks blocks, std::size_t index, std::int64_t delta) {
  if (index >= blocks.size()) return std::nullopt;
  // The target must lie in [0, size): checked without overflow.
  const auto position = static_cast<std::int64_t>(index);
  // With 3 blocks and index 1, deltas from -1 to 1 pass. The limits are built from the position,
  // so delta itself is neither negated nor added before it is known to be in range.
  if (delta < -position || delta >= static_cast<std::int64_t>(blocks.size()) - position) return std::nullopt;
  const auto target = static_cast<std::size_t>(position + delta);
  std::vector<NoteBlock> edited = copied(blocks);
  // The two blocks change places and those between them stay put. A delta of 0 returns an
  // unchanged copy.
  std::swap(edited[index], edited[target]);
  return NoteEdit{std::move(edited), target, 0};
}

std::optional<NoteEdit> NoteEditing::deleteBlock(Blocks blocks, std::size_t index) {
  if (index >= blocks.size()) return std::nullopt;
  std::vector<NoteBlock> edited = copied(blocks);
  edited.erase(edited.begin() + static_cast<std::ptrdiff_t>(index));
  // The result keeps at least one block: deleting the only one leaves an empty paragraph.
  if (edited.empty()) edited.push_back(NoteBlock::make(NoteBlock::Paragraph{}));
  // After deleting block 0, index 0 is the block that followed it, or the new paragraph.
  return NoteEdit{std::move(edited), index == 0 ? 0 : index - 1, 0};
}

std::optional<std::string> textAfterPrefix(std::string_view text, std::string_view prefix) {
  const std::size_t count = platform::graphemeCount(prefix);
  const std::string_view head = platform::graphemePrefix(text, count);
  // The count test turns down a text shorter than the prefix; the comparison then accepts the same
  // characters in another canonical form.
  if (platform::graphemeCount(head) < count || !platform::canonicallyEqual(head, prefix)) return std::nullopt;
  // Cuts by the size of head, not of prefix, because equal texts can differ in bytes: a composed
  // "é" takes 2 bytes in UTF-8, a decomposed one 3.
  return std::string(platform::trimmed(text.substr(head.size()), platform::isNewline));
}

}  // namespace nuvaro::core
