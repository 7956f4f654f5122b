/*
 * Turns code into coloured byte ranges in one forward pass. The first word of the language picks a
 * comment profile, or ends the work at once for plain text. The scanner splits the code into
 * grapheme clusters, asks what starts at the current position, stores a token if there is one and
 * jumps to its end. Positions stay cluster indexes until a token is stored, when they become byte
 * offsets. The scanner keeps views into the code and a reference to the profile, so both must
 * outlive it.
 */
#include "core/notes/code_highlight.h"

#include <optional>
#include <string>
#include <unordered_set>

#include "platform/text/case_mapping.h"
#include "platform/text/graphemes.h"
#include "platform/text/unicode_properties.h"
#include "platform/text/utf8.h"

namespace nuvaro::core {
namespace {

using WordSet = std::unordered_set<std::string_view>;

const WordSet& plainLanguages() {
  static const WordSet words{"text", "txt", "plaintext", "plain", "md", "markdown"};
  return words;
}

const WordSet& hashCommentLanguages() {
  static const WordSet words{"python", "py",   "sh",   "bash", "zsh",        "shell",    "ruby", "rb",  "yaml",
                             "yml",    "toml", "r",    "perl", "dockerfile", "makefile", "ini",  "conf"};
  return words;
}

const WordSet& dashCommentLanguages() {
  static const WordSet words{"sql", "lua", "haskell", "hs"};
  return words;
}

// One list serves all languages, so `select` is coloured outside SQL too. All entries but `None`,
// `True` and `False` are lower case, and a lookup that lower-cases the word first cannot reach
// those three.
const WordSet& keywords() {
  static const WordSet words{
      "if",     "else",     "elif",      "for",     "while",   "do",      "return",    "func",     "function",
      "def",    "fn",       "class",     "struct",  "enum",    "protocol", "interface", "type",    "let",
      "var",    "const",    "import",    "from",    "export",  "package", "public",    "private",  "static",
      "true",   "false",    "nil",       "null",    "None",    "True",    "False",     "self",     "this",
      "new",    "try",      "catch",     "throw",   "throws",  "async",   "await",     "in",       "case",
      "switch", "break",    "continue",  "default", "guard",   "extends", "implements", "where",   "select",
      "insert", "update",   "delete",    "join",    "on",      "as",      "and",       "or",       "not",
      "is",     "lambda",   "yield",     "with",    "impl",    "mut",     "use",       "mod",      "pub",
      "match",  "loop",     "then",      "fi",      "done",    "end",     "echo",      "set",      "values",
      "into",   "create",   "table",     "order",   "by",      "group",   "limit",     "having"};
  return words;
}

// The code as characters, with the scanning steps over them. Positions are
// character indexes; `offset` turns one into a byte offset.
class Scanner {
 public:
  Scanner(std::string_view code, const CodeHighlight::Profile& profile)
      : code_(code), characters_(platform::graphemes(code)), profile_(profile) {}

  std::vector<CodeToken> tokens() {
    std::vector<CodeToken> found;
    std::size_t position = 0;
    while (position < characters_.size()) {
      const Next next = nextToken(position);
      if (next.kind) found.push_back(CodeToken{*next.kind, {offset(position), offset(next.end)}});
      // Where nothing starts, `end` equals the position and the scan moves on by one character,
      // which guarantees progress. In `x1 = 12` the word `x1` is skipped whole, so its digit gives
      // no number; the blanks and the sign go one by one, and `12` becomes a number with range 5
      // to 7.
      position = next.end > position ? next.end : position + 1;
    }
    return found;
  }

 private:
  // What starts at a position: a token with its end, a word without a token
  // (only its end), or nothing (end == the position).
  struct Next {
    std::optional<CodeToken::Kind> kind;
    std::size_t end = 0;
  };

  // The subtraction relies on each character being a view into `code_` itself, not into a copy. A
  // position past the last character maps to the byte length, which gives a token at the end of
  // the text its open end.
  std::size_t offset(std::size_t position) const {
    return position < characters_.size() ? static_cast<std::size_t>(characters_[position].data() - code_.data())
                                         : code_.size();
  }

  // Compares whole clusters, so a "/" or "*" that carries a combining mark does not match a
  // comment marker.
  bool startsWith(std::size_t position, std::string_view text) const {
    std::size_t at = position;
    for (std::string_view character : platform::graphemes(text)) {
      if (at >= characters_.size() || characters_[at] != character) return false;
      ++at;
    }
    return true;
  }

  static char32_t firstScalar(std::string_view character) { return platform::decodeScalar(character, 0).scalar; }

  // The first scalar decides for the whole cluster, so a letter followed by a combining mark still
  // counts as a letter. Underscore and dot must be the entire cluster.
  bool isWordCharacter(std::string_view character, bool allowsDot) const {
    const char32_t first = firstScalar(character);
    return platform::isAlphabetic(first) || platform::hasNumericType(first) || character == "_" ||
           (allowsDot && character == ".");
  }

  // With dots allowed, a number takes in letters and dots as well: `3.14` and `0xFF` are one token
  // each, while `1e-5` stops at the sign and gives `1e` and `5`.
  std::size_t wordEnd(std::size_t position, bool allowsDot) const {
    while (position < characters_.size() && isWordCharacter(characters_[position], allowsDot)) ++position;
    return position;
  }

  // `position` must be at the opening quote, and only the same quote closes the string. In
  // `"a\"b"` the backslash at 2 skips the quote at 3, the quote at 5 closes, and the end is 6. An
  // unclosed string stops before a line feed, but a backtick string runs on across it, as does any
  // string whose line feed is escaped. With no end found, the string reaches the end of the code.
  std::size_t stringEnd(std::size_t position) const {
    const std::string_view quote = characters_[position];
    for (std::size_t at = position + 1; at < characters_.size(); ++at) {
      const std::string_view character = characters_[at];
      if (character == "\\") {
        ++at;  // the escaped character, whatever it is
        continue;
      }
      if (character == quote) return at + 1;
      if (character == "\n" && quote != "`") return at;
    }
    return characters_.size();
  }

  // The position just after the first "*/" from `from` on. Once a search has
  // failed, every later one would too: a text with many unclosed "/*" is
  // then not searched again and again to its end.
  std::optional<std::size_t> blockCommentEnd(std::size_t from) {
    // The scan only moves forward, so a failed search from one position answers for all later
    // ones.
    if (noCloseFrom_ && from >= *noCloseFrom_) return std::nullopt;
    for (std::size_t at = from; at + 1 < characters_.size(); ++at) {
      if (characters_[at] == "*" && characters_[at + 1] == "/") return at + 2;
    }
    noCloseFrom_ = from;
    return std::nullopt;
  }

  // The order of the tests matters: comments come before strings and words, so a quote inside a
  // comment opens no string. A word is returned with its end even when it is no keyword, which
  // keeps the `for` in `format` from being found.
  Next nextToken(std::size_t position) {
    using Kind = CodeToken::Kind;
    if (profile_.hasBlockComments && startsWith(position, "/*")) {
      if (auto end = blockCommentEnd(position + 2)) return {Kind::comment, *end};
    }
    for (std::string_view prefix : profile_.lineCommentPrefixes) {
      if (!startsWith(position, prefix)) continue;
      std::size_t end = position;
      while (end < characters_.size() && characters_[end] != "\n") ++end;
      return {Kind::comment, end};
    }
    const std::string_view character = characters_[position];
    if (character == "\"" || character == "'" || character == "`") return {Kind::string, stringEnd(position)};
    // Only a bare ASCII digit starts a number; other numeric characters can continue a word or
    // number but not begin one.
    if (character.size() == 1 && character[0] >= '0' && character[0] <= '9') {
      return {Kind::number, wordEnd(position, true)};
    }
    if (platform::isAlphabetic(firstScalar(character)) || character == "_") {
      const std::size_t end = wordEnd(position, false);
      const std::string_view word = code_.substr(offset(position), offset(end) - offset(position));
      // With case ignored, `SELECT` is looked up as `select`; otherwise the spelling must match
      // exactly.
      const bool isKeyword = profile_.keywordsIgnoreCase ? keywords().contains(platform::lowercased(word))
                                                          : keywords().contains(word);
      return {isKeyword ? std::optional(Kind::keyword) : std::nullopt, end};
    }
    return {std::nullopt, position};
  }

  std::string_view code_;
  std::vector<std::string_view> characters_;
  const CodeHighlight::Profile& profile_;
  std::optional<std::size_t> noCloseFrom_;
};

// The first piece of `language` split at U+0020, lower-cased; empty when none.
std::string languageWord(std::string_view language) {
  // "  Swift 5" gives "swift". Only U+0020 separates, so a tab stays part of the word.
  const std::size_t start = language.find_first_not_of(' ');
  if (start == std::string_view::npos) return {};
  const std::size_t end = language.find(' ', start);
  return platform::lowercased(language.substr(start, end == std::string_view::npos ? end : end - start));
}

}  // namespace

// Expects a word already lower-cased, since the set lookups are exact. Plain languages get the
// "//" profile when asked for here; it is the token function that filters them out beforehand.
CodeHighlight::Profile CodeHighlight::profile(std::string_view word) {
  if (hashCommentLanguages().contains(word)) return {{"#"}, false, false};
  if (dashCommentLanguages().contains(word)) return {{"--"}, false, word == "sql"};
  if (!word.empty()) return {{"//"}, true, false};
  return {{"//", "#"}, true, false};
}

std::vector<CodeToken> CodeHighlight::tokens(std::string_view code, std::string_view language) {
  const std::string word = languageWord(language);
  if (plainLanguages().contains(word)) return {};
  const Profile chosen = profile(word);
  return Scanner(code, chosen).tokens();
}

}  // namespace nuvaro::core
