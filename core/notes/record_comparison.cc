/*
 * Comparison and hashing that agree with each other: texts are equal when canonically equivalent,
 * and their hash is taken from the NFC key. Changing the equivalence on one side means changing
 * the other, or equal texts could land in different hash buckets.
 */
#include "core/notes/record_comparison.h"

#include <functional>

#include "platform/text/normalization.h"
#include "platform/text/utf8.h"

namespace nuvaro::core {

bool sameText(std::string_view a, std::string_view b) {
  // Byte-equal texts are equivalent; the normalising comparison is only
  // needed when the spellings differ.
  if (a == b) return true;
  return platform::canonicallyEqual(a, b);
}

bool sameOptionalText(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  if (a.has_value() != b.has_value()) return false;
  // Presence already matches here, so b holds a text whenever a does.
  return !a || sameText(*a, *b);
}

bool sameTexts(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!sameText(a[i], b[i])) return false;
  }
  return true;
}

std::string canonicalTextKey(std::string_view text) {
  // ASCII is its own NFC form.
  if (platform::isAscii(text)) return std::string(text);
  return platform::nfc(text);
}

std::size_t uuidHash(const platform::UUID& id) {
  const auto& bytes = id.bytes();
  // The length is passed explicitly, so zero bytes inside the id do not cut it short.
  return std::hash<std::string_view>{}(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::size_t canonicalTextHash(std::string_view text) { return std::hash<std::string>{}(canonicalTextKey(text)); }

}  // namespace nuvaro::core
