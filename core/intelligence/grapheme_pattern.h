// Regular expressions that match user-perceived characters: every extended
// grapheme cluster of the searched text counts as one character.
//
// Patterns use ICU's syntax. Before matching, each cluster is stood in for by
// one scalar: its canonical composition when that is a single scalar (so a
// decomposed "が" matches the literal "が"), a line feed for CR LF, and a
// private-use scalar for any other cluster, which then matches only "." and
// negated classes. Positions and captured texts refer to the original bytes.
// Write "\z" for the end of the text (ICU's "$" also matches before a final
// line break) and "[\p{White_Space}]" for white space (ICU's "\s" leaves out
// VT and U+0085). A compiled pattern may be shared by several threads.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nuvaro::core {

// One match: its byte range in the searched text and each capture group's
// text (none for a group that took no part in the match); groups[0] is the
// whole match.
struct PatternMatch {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::vector<std::optional<std::string>> groups;
};

class GraphemePattern {
 public:
  // Compiles `pattern` (UTF-8). A pattern that does not compile is a bug in
  // this library and stops the process.
  explicit GraphemePattern(std::string_view pattern);
  ~GraphemePattern();
  GraphemePattern(const GraphemePattern&) = delete;
  GraphemePattern& operator=(const GraphemePattern&) = delete;

  // The captures when the pattern matches the whole text; none otherwise.
  std::optional<PatternMatch> wholeMatch(std::string_view text) const;

  // The first match, scanning from the start; none when there is no match.
  std::optional<PatternMatch> firstMatch(std::string_view text) const;

  // The text with every non-overlapping match, scanning from the start,
  // replaced by `replacement`.
  std::string replacingAll(std::string_view text, std::string_view replacement) const;

  // The text with every match replaced by the text of capture group `group`
  // (nothing when that group took no part in the match).
  std::string replacingAllWithGroup(std::string_view text, int group) const;

 private:
  struct Compiled;
  std::string replacing(std::string_view text, std::string_view replacement, int group) const;
  std::unique_ptr<Compiled> compiled_;
};

}  // namespace nuvaro::core
