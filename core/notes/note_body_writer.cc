// Writing blocks as note body text.
#include <algorithm>
#include <string>

#include "core/notes/markup_characters.h"
#include "core/notes/note_body_format.h"

namespace nuvaro::core {
namespace {

// Callers may build levels and indents the editor never makes; a negative
// one is written as 0 rather than as a repeat count below zero.
std::size_t clampedCount(int value) { return value < 0 ? 0 : static_cast<std::size_t>(value); }

// Gives at least one entry, so a list item with empty text still gets its marker written. The
// views point into text and are valid only as long as it is.
std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> result;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      result.push_back(text.substr(start));
      return result;
    }
    result.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

// The longest run of backtick characters in the text.
std::size_t longestBacktickRun(std::string_view text) {
  std::size_t longest = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '`') {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && text[end] == '`') ++end;
    std::size_t run = end - i;
    if (!markup::characterEndsAt(text, end)) --run;  // the last one joins what follows
    longest = std::max(longest, run);
    i = end;
  }
  return longest;
}

// An unescaped "]" would end the name in the reader's scan, and a bare backslash would swallow the
// character after it. "a]b" is written as "a\]b" and read back as "a]b".
std::string escapedName(std::string_view name) {
  std::string out;
  for (char c : name) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '[': out += "\\["; break;
      case ']': out += "\\]"; break;
      // A link is recognised only on a single line, so a line feed becomes a space; reading does
      // not bring it back.
      case '\n': out += ' '; break;
      default: out += c;
    }
  }
  return out;
}

std::string listItem(std::string_view marker, int indent, std::string_view text) {
  const std::string indentation(2 * clampedCount(indent), ' ');
  std::string out;
  bool first = true;
  for (std::string_view line : lines(text)) {
    if (first) {
      out += indentation;
      out += marker;
    } else {
      // Later lines stand two spaces deeper than the marker, whatever its width. That is the
      // prefix the reader strips, four spaces at indent 1; without it the line would end the item.
      out += '\n';
      out += indentation;
      out += "  ";
    }
    out += line;
    first = false;
  }
  return out;
}

std::string attachmentLink(std::string_view opening, const platform::UUID& id, std::string_view name) {
  return std::string(opening) + escapedName(name) + "](nuvaro-attachment:" + id.text() + ")";
}

// The overloads take the text from block, so the visitor must be built from the same block whose
// kind is visited. A case added to Kind needs an overload here, or std::visit does not compile.
struct BlockWriter {
  const NoteBlock& block;
  int number;

  std::string operator()(const NoteBlock::Heading& heading) const {
    std::string out(clampedCount(heading.level), '#');
    out += ' ';
    // A heading is read from one line, so its line feeds are written as spaces.
    for (char c : block.text) out += c == '\n' ? ' ' : c;
    return out;
  }
  std::string operator()(const NoteBlock::Bullet& bullet) const { return listItem("- ", bullet.indent, block.text); }
  std::string operator()(const NoteBlock::Numbered& numbered) const {
    return listItem(std::to_string(number) + ". ", numbered.indent, block.text);
  }
  std::string operator()(const NoteBlock::Check& check) const {
    return listItem(check.isDone ? "- [x] " : "- [ ] ", check.indent, block.text);
  }
  std::string operator()(const NoteBlock::Code& code) const {
    // One backtick more than the longest run in the text, and at least three, so no line of the
    // code can close the fence early. A run of 4 gives a fence of 5; no run at all gives max(3, 1)
    // = 3.
    const std::string fence(std::max<std::size_t>(3, longestBacktickRun(block.text) + 1), '`');
    std::string out = fence + code.language + "\n";
    if (!block.text.empty()) out += block.text + "\n";
    return out + fence;
  }
  std::string operator()(const NoteBlock::Image& image) const {
    return attachmentLink("![", image.attachmentID, image.name);
  }
  std::string operator()(const NoteBlock::File& file) const { return attachmentLink("[", file.attachmentID, file.name); }
  std::string operator()(const NoteBlock::Paragraph&) const {
    std::string out;
    bool first = true;
    for (std::string_view line : lines(block.text)) {
      if (!first) out += '\n';
      // Without the backslash the line would be read back as a different block. A line that
      // already begins with one gets a second, because the reader takes one away.
      if (NoteBlocks::startsBlock(line) || markup::startsWithMarker(line, "\\")) out += '\\';
      out += line;
      first = false;
    }
    return out;
  }
  std::string operator()(const NoteBlock::Quote&) const {
    std::string out;
    bool first = true;
    for (std::string_view line : lines(block.text)) {
      if (!first) out += '\n';
      out += line.empty() ? ">" : "> ";
      out += line;
      first = false;
    }
    return out;
  }
  std::string operator()(const NoteBlock::Divider&) const { return "---"; }
};

}  // namespace

std::string NoteBlocks::writeBlock(const NoteBlock& block, int number) {
  return std::visit(BlockWriter{block, number}, block.kind);
}

std::string NoteBlocks::text(std::span<const NoteBlock> blocks) {
  std::string out;
  // The nested counter runs while the outer one waits: numbered items at indents 0, 1, 1, 0 are
  // written as 1, 1, 2, 2.
  int counters[2] = {0, 0};  // numbering at indent levels 0 and 1
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const NoteBlock& block = blocks[i];
    const auto indent = listIndent(block.kind);
    const bool previousIsList = i > 0 && isListKind(blocks[i - 1].kind);
    int number = 0;
    if (!indent) {
      counters[0] = counters[1] = 0;
    } else {
      if (!previousIsList) counters[0] = counters[1] = 0;
      // Keeps the index inside the two counters for any indent: -1 counts as level 0 and 5 as
      // level 1.
      const int level = std::clamp(*indent, 0, 1);
      if (level == 0) counters[1] = 0;
      if (std::holds_alternative<NoteBlock::Numbered>(block.kind)) {
        number = ++counters[level];
      } else {
        // A bullet or check item breaks the numbering of its level, so the next numbered item
        // there starts at 1 again.
        counters[level] = 0;
      }
    }
    if (i > 0) out += indent && previousIsList ? "\n" : "\n\n";
    out += writeBlock(block, number);
  }
  return out;
}

}  // namespace nuvaro::core
