/*
 * Replaces numbers too large for a double with 0 and records their places and signs, so that a
 * parser can read the text and its caller can put the numbers back.
 */
#include "platform/json/number_tokens.h"

#include <cmath>
#include <cstdlib>
#include <utility>

namespace nuvaro::platform {
namespace {

// Whether `token` is a number as JSON writes it: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
bool isJsonNumber(std::string_view token) {
  std::size_t at = 0;
  const auto digits = [&] {
    const std::size_t from = at;
    while (at < token.size() && token[at] >= '0' && token[at] <= '9') ++at;
    return at > from;
  };
  if (at < token.size() && token[at] == '-') ++at;
  // A leading zero stands alone: for 01 the scan stops at the 1, and the final length test refuses
  // it.
  if (at < token.size() && token[at] == '0') {
    ++at;
  } else if (!digits()) {
    return false;
  }
  if (at < token.size() && token[at] == '.' && (++at, !digits())) return false;
  if (at < token.size() && (token[at] == 'e' || token[at] == 'E')) {
    ++at;
    if (at < token.size() && (token[at] == '+' || token[at] == '-')) ++at;
    if (!digits()) return false;
  }
  return at == token.size();
}

}  // namespace

std::optional<WithoutHugeNumbers> withoutHugeNumbers(std::string_view text) {
  WithoutHugeNumbers kept;
  std::size_t ordinal = 0;
  std::size_t copied = 0;
  forEachNumberToken(text, [&](std::size_t offset, std::string_view token) {
    // Only an exponent or more digits than DBL_MAX has can reach past it.
    if ((token.size() > 308 || token.find_first_of("eE") != std::string_view::npos) && isJsonNumber(token) &&
        std::isinf(std::strtod(std::string(token).c_str(), nullptr))) {
      // For [1e400,2] this copies the bracket, writes 0 and moves copied to 6; the tail ,2]
      // follows after the loop, giving [0,2]. A minus sign is dropped from the text and kept in
      // the record.
      kept.text.append(text.substr(copied, offset - copied));
      kept.text.push_back('0');
      copied = offset + token.size();
      kept.numbers.push_back({ordinal, token.front() == '-'});
    }
    // Counts replaced and untouched numbers alike, so an ordinal matches the parser's own count.
    ++ordinal;
    return true;
  });
  if (kept.numbers.empty()) return std::nullopt;
  kept.text.append(text.substr(copied));
  return kept;
}

}  // namespace nuvaro::platform
