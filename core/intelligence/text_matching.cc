#include "core/intelligence/text_matching.h"

#include <algorithm>
#include <vector>

#include "platform/text/graphemes.h"
#include "platform/text/normalization.h"

namespace nuvaro::core {

bool hasCharacterPrefix(std::string_view text, std::string_view prefix) {
  const std::string_view head = platform::graphemePrefix(text, platform::graphemeCount(prefix));
  return platform::canonicallyEqual(head, prefix);
}

bool hasCharacterSuffix(std::string_view text, std::string_view suffix) {
  const std::string_view tail = platform::graphemeSuffix(text, platform::graphemeCount(suffix));
  return platform::canonicallyEqual(tail, suffix);
}

std::string_view dropFirstCharacters(std::string_view text, std::size_t count) {
  return text.substr(platform::graphemePrefix(text, count).size());
}

std::string_view dropLastCharacters(std::string_view text, std::size_t count) {
  return text.substr(0, text.size() - platform::graphemeSuffix(text, count).size());
}

bool containsText(std::string_view haystack, std::string_view needle) {
  const std::string h = platform::nfc(haystack);
  const std::string n = platform::nfc(needle);
  std::size_t at = h.find(n);
  if (at == std::string::npos) return false;
  // A match must cover whole characters: "a" does not occur in "a" + U+0332.
  const std::vector<std::size_t> boundaries = platform::graphemeBoundaries(h);
  auto isBoundary = [&](std::size_t offset) { return std::binary_search(boundaries.begin(), boundaries.end(), offset); };
  for (; at != std::string::npos; at = h.find(n, at + 1)) {
    if (isBoundary(at) && isBoundary(at + n.size())) return true;
  }
  return false;
}

bool textOrderLess(std::string_view a, std::string_view b) {
  // UTF-8 byte order is scalar order.
  return platform::nfc(a) < platform::nfc(b);
}

std::size_t clampedLimit(long long limit) { return limit < 0 ? 0 : static_cast<std::size_t>(limit); }

}  // namespace nuvaro::core
