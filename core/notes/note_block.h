// NoteBlock: one block of a note body (heading, list items, code, attachment
// links, paragraphs, quotes, dividers) and the derived properties of its kind.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "platform/uuid/uuid.h"

namespace nuvaro::core {

struct NoteBlock {
  // The cases of a block's kind, each with its attributes. `indent` is 0 (top
  // level) or 1 (nested once) in every block the parser and the editor make.
  struct Heading {
    int level = 1;  // 1 to 3 from the parser
    bool operator==(const Heading&) const = default;
  };
  struct Bullet {
    int indent = 0;
    bool operator==(const Bullet&) const = default;
  };
  struct Numbered {
    int indent = 0;  // the number itself is computed by the writer
    bool operator==(const Numbered&) const = default;
  };
  struct Check {
    bool isDone = false;
    int indent = 0;
    bool operator==(const Check&) const = default;
  };
  struct Code {
    std::string language;  // may be empty
    friend bool operator==(const Code& a, const Code& b);
  };
  struct Image {
    platform::UUID attachmentID;
    std::string name;
    friend bool operator==(const Image& a, const Image& b);
  };
  struct File {
    platform::UUID attachmentID;
    std::string name;
    friend bool operator==(const File& a, const File& b);
  };
  struct Paragraph {
    bool operator==(const Paragraph&) const = default;
  };
  struct Quote {
    bool operator==(const Quote&) const = default;
  };
  struct Divider {
    bool operator==(const Divider&) const = default;
  };

  // Two kinds are equal when they are the same case with equal values.
  using Kind = std::variant<Heading, Bullet, Numbered, Check, Code, Image, File, Paragraph, Quote, Divider>;

  platform::UUID id;  // identity while the note is edited; new on every parse
  Kind kind;
  std::string text;  // the block's text without markup; lines joined with "\n"

  // A block with a freshly generated random id.
  static NoteBlock make(Kind kind, std::string text = {});

  // Kind and text are compared (texts by canonical equivalence); the id is not.
  friend bool operator==(const NoteBlock& a, const NoteBlock& b);
};

// The indent of a bullet, numbered or check item; none for other kinds.
std::optional<int> listIndent(const NoteBlock::Kind& kind);

// True for the list kinds: bullet, numbered and check.
bool isListKind(const NoteBlock::Kind& kind);

// True for code blocks only.
bool isCode(const NoteBlock::Kind& kind);

// False for image, file and divider, which carry no text; true otherwise.
bool hasText(const NoteBlock::Kind& kind);

// The attachment of an image or file block; none for other kinds.
std::optional<platform::UUID> attachmentID(const NoteBlock::Kind& kind);

}  // namespace nuvaro::core
