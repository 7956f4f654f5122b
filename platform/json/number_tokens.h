// The numbers of a JSON text found by scanning its characters, for what a
// parsed tree cannot say about them: where each stands, and which ones no
// double holds.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nuvaro::platform {

// Calls `visit(offset, part)` for each stretch of `text` outside string
// literals (a literal's quotes belong to it), in order, until `visit`
// returns false. Exact for well-formed JSON; for malformed input the parser
// fails anyway.
template <class Visit>
void forEachPartOutsideStrings(std::string_view text, Visit visit) {
  std::size_t from = 0;
  bool inString = false;
  bool escaped = false;
  for (std::size_t at = 0; at < text.size(); ++at) {
    const char c = text[at];
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
        from = at + 1;
      }
    } else if (c == '"') {
      if (!visit(from, text.substr(from, at - from))) return;
      inString = true;
    }
  }
  if (!inString) visit(from, text.substr(from));
}

// Calls `visit(offset, token)` for each number of `text`, in text order,
// until `visit` returns false. A number is a run of number characters
// outside strings that starts with a digit or a minus sign: in well-formed
// JSON nothing else starts so, and these are exactly the numbers a parser
// meets, in the order it meets them.
template <class Visit>
void forEachNumberToken(std::string_view text, Visit visit) {
  constexpr std::string_view kNumberCharacters = "0123456789+-.eE";
  forEachPartOutsideStrings(text, [&](std::size_t offset, std::string_view part) {
    for (std::size_t at = 0; at < part.size(); ++at) {
      const char c = part[at];
      if (c != '-' && (c < '0' || c > '9')) continue;
      std::size_t end = at;
      while (end < part.size() && kNumberCharacters.find(part[end]) != std::string_view::npos) ++end;
      if (!visit(offset + at, part.substr(at, end - at))) return false;
      at = end - 1;
    }
    return true;
  });
}

// A well-formed number of a text that no double holds: its place among the
// text's numbers (0 for the first) and its sign.
struct HugeNumber {
  std::size_t ordinal;
  bool negative;
};

// `text` with each number too large for a double (1e400, an integer of 400
// digits) written as 0, and those numbers in text order; none when there is
// none. Only well-formed numbers are replaced, so a malformed text stays
// malformed.
struct WithoutHugeNumbers {
  std::string text;
  std::vector<HugeNumber> numbers;
};
std::optional<WithoutHugeNumbers> withoutHugeNumbers(std::string_view text);

}  // namespace nuvaro::platform
