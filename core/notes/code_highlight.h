// Code highlighting for the note editor's code blocks: the stretches that are
// keywords, strings, numbers and comments, with comment syntax chosen by the
// block's language.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace nuvaro::core {

// One coloured stretch of a code text; `range` is half-open, in UTF-8 byte
// offsets, always on character boundaries.
struct CodeToken {
  enum class Kind { keyword, string, number, comment };
  struct Range {
    std::size_t start = 0;
    std::size_t end = 0;
    bool operator==(const Range&) const = default;
  };

  Kind kind = Kind::keyword;
  Range range;
  bool operator==(const CodeToken&) const = default;
};

struct CodeHighlight {
  CodeHighlight() = delete;

  // How comments and keywords look in a language.
  struct Profile {
    std::vector<std::string_view> lineCommentPrefixes;  // tried in order
    bool hasBlockComments = false;                      // "/*" to "*/"
    bool keywordsIgnoreCase = false;                    // the word is lower-cased before the lookup
    bool operator==(const Profile&) const = default;
  };

  // The tokens of `code`, in text order and never overlapping. Only the
  // first space-separated word of `language`, lower-cased, counts; plain
  // languages ("text", "md", ...) give none. Never fails.
  static std::vector<CodeToken> tokens(std::string_view code, std::string_view language);

  // The profile of a lower-cased language word: "#" comments for the
  // scripting and configuration languages, "--" for SQL, Lua and Haskell
  // (SQL keywords in any case), "//" and block comments for any other word,
  // and "//" then "#" with block comments for no word at all.
  static Profile profile(std::string_view languageWord);
};

}  // namespace nuvaro::core
