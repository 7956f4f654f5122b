// Reading note body text into blocks.
#include <algorithm>
#include <string>
#include <vector>

#include "core/notes/markup_characters.h"
#include "core/notes/note_body_format.h"
#include "core/notes/note_text_rules.h"
#include "platform/text/graphemes.h"

namespace nuvaro::core {
namespace {

using markup::leadingRun;
using markup::startsWithMarker;

constexpr std::string_view kAttachmentScheme = "nuvaro-attachment:";

bool isBlank(std::string_view line) { return trimmedSpacesAndTabs(line).empty(); }

// Gives at least one line: empty text is one empty line, and a final newline adds an empty last
// line. For example "a\r\nb\n" becomes "a", "b" and "".
std::vector<std::string> splitLines(std::string_view text) {
  // CR LF becomes LF first; a lone CR stays part of its line.
  std::string normalized;
  normalized.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    normalized.push_back(text[i]);
  }
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = normalized.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(normalized.substr(start));
      break;
    }
    lines.push_back(normalized.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

bool isDivider(std::string_view line) {
  // Four leading spaces rule a divider out, while up to three are trimmed away: three spaces and
  // "---" make a divider, four spaces and "---" do not.
  if (line.starts_with("    ")) return false;
  const std::string_view trimmed = trimmedSpacesAndTabs(line);
  return trimmed == "---" || trimmed == "***" || trimmed == "___";
}

std::optional<int> headingLevel(std::string_view line) {
  const std::size_t run = leadingRun(line, '#');
  if (run == 0 || run > 3) return std::nullopt;
  // A run that fills the line is a heading with empty text; otherwise a space must follow. So "##"
  // and "## Plan" have level 2, while "##Plan" is no heading.
  if (run == line.size() || startsWithMarker(line.substr(run), " ")) return static_cast<int>(run);
  return std::nullopt;
}

std::optional<NoteBlock::Kind> attachmentLink(std::string_view line) {
  bool image;
  std::string_view rest;
  if (startsWithMarker(line, "![")) {
    image = true;
    rest = line.substr(2);
  } else if (startsWithMarker(line, "[")) {
    image = false;
    rest = line.substr(1);
  } else {
    return std::nullopt;
  }

  // The name, read character by character: a backslash takes the next
  // character literally, an unescaped "]" ends it.
  std::string name;
  std::size_t afterName = std::string_view::npos;
  const auto characters = platform::graphemes(rest);
  for (std::size_t i = 0; i < characters.size(); ++i) {
    const std::string_view character = characters[i];
    if (character == "\\") {
      // A backslash with nothing after it leaves the name unfinished, so the line is no link.
      if (++i == characters.size()) return std::nullopt;
      name += characters[i];
    } else if (character == "]") {
      // The characters are views into rest, so the pointer difference is the byte offset just
      // behind the closing bracket.
      afterName = static_cast<std::size_t>(character.data() + character.size() - rest.data());
      break;
    } else {
      name += character;
    }
  }
  if (afterName == std::string_view::npos) return std::nullopt;

  std::string_view target = rest.substr(afterName);
  constexpr std::string_view kOpening = "(nuvaro-attachment:";
  // The link has to reach the end of the line; even one space after the closing parenthesis makes
  // it ordinary text. Once this test passes, the target is at least one byte longer than the
  // opening, so the id length computed below cannot wrap under zero.
  if (!target.starts_with(kOpening) || target.size() <= kOpening.size() || !target.ends_with(")")) return std::nullopt;
  const std::size_t idStart = kOpening.size();
  const auto id = platform::UUID::parse(target.substr(idStart, target.size() - idStart - 1));
  if (!id) return std::nullopt;
  if (image) return NoteBlock::Image{*id, std::move(name)};
  return NoteBlock::File{*id, std::move(name)};
}

// A list item's kind and the offset where its text begins.
struct ListItem {
  NoteBlock::Kind kind;
  std::size_t textStart;
};

std::optional<ListItem> listItem(std::string_view line) {
  const std::size_t spaces = leadingRun(line, ' ');
  // Two spaces make one indent level, and no other depth is accepted: a line with 1, 3 or 4
  // leading spaces is not a list item.
  if (spaces != 0 && spaces != 2) return std::nullopt;
  const int indent = static_cast<int>(spaces / 2);
  const std::string_view rest = line.substr(spaces);

  struct Marker {
    std::string_view text;
    NoteBlock::Kind kind;
  };
  // The check markers come before "- " because it begins them as well. Tried first, it would read
  // "- [x] milk" as a bullet with the text "[x] milk".
  const Marker markers[] = {
      {"- [ ] ", NoteBlock::Check{false, indent}},
      {"- [x] ", NoteBlock::Check{true, indent}},
      {"- [X] ", NoteBlock::Check{true, indent}},
      {"- ", NoteBlock::Bullet{indent}},
      {"* ", NoteBlock::Bullet{indent}},
  };
  for (const auto& marker : markers) {
    if (startsWithMarker(rest, marker.text)) return ListItem{marker.kind, spaces + marker.text.size()};
  }

  // The digits are counted but not converted, so a number of any length is accepted and its value
  // is dropped. For "  12. tea" the text starts at 2 + 2 + 2 = 6.
  std::size_t digits = 0;
  while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
  if (digits > 0 && startsWithMarker(rest.substr(digits), ". ")) {
    return ListItem{NoteBlock::Numbered{indent}, spaces + digits + 2};
  }
  return std::nullopt;
}

// The backtick run of a code fence opening line; none for other lines.
std::optional<std::size_t> openingFence(std::string_view line) {
  const std::size_t run = leadingRun(line, '`');
  if (run < 3) return std::nullopt;
  // Another backtick later in the line means it is no fence, so a line such as ```x``` stays
  // paragraph text.
  if (line.substr(run).find('`') != std::string_view::npos) return std::nullopt;
  return run;
}

// Needs at least as many backticks as the opening and nothing else but spaces or tabs around them.
// A fence opened with four is not closed by three, which then belong to the code. As openingRun is
// 3 or more, a blank line fails the size test.
bool isClosingFence(std::string_view line, std::size_t openingRun) {
  const std::string_view trimmed = trimmedSpacesAndTabs(line);
  if (trimmed.size() < openingRun) return false;
  return trimmed.find_first_not_of('`') == std::string_view::npos;
}

bool startsQuote(std::string_view line) { return startsWithMarker(line, ">"); }

// Walks the lines once, appending one block per rule that applies.
class Reader {
 public:
  explicit Reader(std::vector<std::string> lines) : lines_(std::move(lines)) {}

  // Each branch moves cursor_ forward by at least one line, which is what ends the loop. The read
  // methods start with cursor_ on their first line and leave it on the first line they did not
  // take.
  std::vector<NoteBlock> run() {
    while (cursor_ < lines_.size()) {
      const std::string& line = lines_[cursor_];
      if (isBlank(line)) {
        ++cursor_;
      } else if (const auto run = openingFence(line)) {
        readCode(*run);
      } else if (auto kind = NoteBlocks::lineKind(line)) {
        readLineKind(std::move(*kind));
      } else if (startsQuote(line)) {
        readQuote();
      } else {
        readParagraph();
      }
    }
    // Hands the blocks over by move, so a Reader is good for one run.
    return std::move(blocks_);
  }

 private:
  void emit(NoteBlock::Kind kind, std::string text) { blocks_.push_back(NoteBlock::make(std::move(kind), std::move(text))); }

  void readCode(std::size_t openingRun) {
    const std::string language(trimmedSpacesAndTabs(std::string_view(lines_[cursor_]).substr(openingRun)));
    ++cursor_;
    std::string text;
    bool first = true;
    // A fence that is not closed takes all lines up to the end of the text.
    while (cursor_ < lines_.size()) {
      const std::string& line = lines_[cursor_++];
      if (isClosingFence(line, openingRun)) break;
      // The flag decides about the separator, not whether text is empty. Otherwise a blank first
      // line of code would be lost: the lines "" and "x" must give "\nx".
      if (!first) text += '\n';
      text += line;
      first = false;
    }
    emit(NoteBlock::Code{language}, std::move(text));
  }

  void readLineKind(NoteBlock::Kind kind) {
    const std::string_view line = lines_[cursor_++];
    if (const auto* heading = std::get_if<NoteBlock::Heading>(&kind)) {
      // Each "#" is one byte, so the level is also the number of bytes to skip. All spaces after
      // it go too: "##   Plan" gives "Plan".
      std::string_view text = line.substr(static_cast<std::size_t>(heading->level));
      while (startsWithMarker(text, " ")) text.remove_prefix(1);
      emit(std::move(kind), std::string(text));
      return;
    }
    const auto indent = listIndent(kind);
    if (!indent) {
      emit(std::move(kind), {});  // divider, image and file carry no text
      return;
    }
    // lineKind returns the kind without the text offset, so the line is matched again. The
    // dereference holds because only listItem produces kinds that have an indent.
    std::string text(line.substr(listItem(line)->textStart));
    // Continuation lines stand two spaces deeper than their item: two spaces under a top-level
    // item, four under a nested one.
    const std::string prefix(static_cast<std::size_t>(2 * *indent + 2), ' ');
    while (cursor_ < lines_.size()) {
      const std::string_view next = lines_[cursor_];
      // A line with a kind of its own ends the item even when it is indented, so "  - b" after "-
      // a" becomes a nested item, not more text. A line of just the prefix adds an empty text
      // line.
      if (!startsWithMarker(next, prefix) || NoteBlocks::lineKind(next)) break;
      text += '\n';
      text += next.substr(prefix.size());
      ++cursor_;
    }
    emit(std::move(kind), std::move(text));
  }

  void readQuote() {
    std::string text;
    bool first = true;
    while (cursor_ < lines_.size() && startsQuote(lines_[cursor_])) {
      // Removes the marker and at most one space; further spaces belong to the text, so ">  a"
      // gives " a".
      std::string_view line = std::string_view(lines_[cursor_++]).substr(1);
      if (startsWithMarker(line, " ")) line.remove_prefix(1);
      if (!first) text += '\n';
      text += line;
      first = false;
    }
    emit(NoteBlock::Quote{}, std::move(text));
  }

  void readParagraph() {
    std::string text;
    bool first = true;
    while (cursor_ < lines_.size()) {
      std::string_view line = lines_[cursor_];
      // The first line is taken untested, since run has already found that it starts no other
      // block. A later line that ends the paragraph is not consumed, so run looks at it next.
      if (!first && (isBlank(line) || NoteBlocks::startsBlock(line))) break;
      ++cursor_;
      if (startsWithMarker(line, "\\")) {
        const std::string_view rest = line.substr(1);
        // Drops the backslash only where the writer puts one: before text that would start a
        // block, or before another backslash. "\# x" becomes "# x", while "\abc" stays whole.
        if (NoteBlocks::startsBlock(rest) || startsWithMarker(rest, "\\")) line = rest;
      }
      if (!first) text += '\n';
      text += line;
      first = false;
    }
    emit(NoteBlock::Paragraph{}, std::move(text));
  }

  std::vector<std::string> lines_;
  std::size_t cursor_ = 0;
  std::vector<NoteBlock> blocks_;
};

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Whether the 36 bytes at `offset` have the 8-4-4-4-12 shape of hex digits.
bool hasUuidShape(std::string_view text, std::size_t offset) {
  // The offset is the end of a match in the text, so it is at most text.size() and the subtraction
  // cannot wrap.
  if (text.size() - offset < 36) return false;
  for (std::size_t i = 0; i < 36; ++i) {
    const char c = text[offset + i];
    const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen ? c != '-' : !isHexDigit(c)) return false;
  }
  return true;
}

}  // namespace

std::vector<NoteBlock> NoteBlocks::blocks(std::string_view text) { return Reader(splitLines(text)).run(); }

std::optional<NoteBlock::Kind> NoteBlocks::lineKind(std::string_view line) {
  if (isDivider(line)) return NoteBlock::Divider{};
  if (const auto level = headingLevel(line)) return NoteBlock::Heading{*level};
  if (auto link = attachmentLink(line)) return link;
  if (auto item = listItem(line)) return std::move(item->kind);
  return std::nullopt;
}

bool NoteBlocks::startsBlock(std::string_view line) {
  return openingFence(line).has_value() || lineKind(line).has_value() || startsQuote(line);
}

std::vector<platform::UUID> attachmentIDsInText(std::string_view text) {
  std::vector<platform::UUID> ids;
  std::size_t position = 0;
  while ((position = text.find(kAttachmentScheme, position)) != std::string_view::npos) {
    const std::size_t idStart = position + kAttachmentScheme.size();
    if (!hasUuidShape(text, idStart)) {
      ++position;
      continue;
    }
    const auto id = platform::UUID::parse(text.substr(idStart, 36));
    // Searching the result itself removes duplicates and keeps the order of first appearance.
    if (id && std::find(ids.begin(), ids.end(), *id) == ids.end()) ids.push_back(*id);
    // The search goes on behind the 36 bytes even when the id was a duplicate or was not parsed.
    position = idStart + 36;
  }
  return ids;
}

std::string dropFirstCharacters(std::string_view text, std::size_t count) {
  return std::string(platform::droppingFirstGraphemes(text, count));
}

}  // namespace nuvaro::core
