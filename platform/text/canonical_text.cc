/*
 * Comparisons of optionals and lists rest on canonicallyEqual, while canonicalHash hashes exactly
 * the string canonicalKey returns, so texts with equal keys hash equally.
 */
#include "platform/text/canonical_text.h"

#include <functional>

#include "platform/text/normalization.h"
#include "platform/text/utf8.h"

namespace nuvaro::platform {

bool canonicallyEqualOptional(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  if (a.has_value() != b.has_value()) return false;
  // Presence already matches, so an empty a means both are empty and neither is dereferenced.
  return !a || canonicallyEqual(*a, *b);
}

bool canonicallyEqualLists(std::span<const std::string> a, std::span<const std::string> b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!canonicallyEqual(a[i], b[i])) return false;
  }
  return true;
}

std::string canonicalKey(std::string_view text) {
  if (isAscii(text)) return std::string(text);
  return nfc(text);
}

std::size_t canonicalHash(std::string_view text) { return std::hash<std::string>{}(canonicalKey(text)); }

}  // namespace nuvaro::platform
