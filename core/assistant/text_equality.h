// Text equality of the assistant and workflow records: canonical
// equivalence, so a precomposed accent equals its decomposed spelling.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text/normalization.h"

namespace nuvaro::core::text_equality {

inline bool equalText(std::string_view a, std::string_view b) { return platform::canonicallyEqual(a, b); }

// Both absent, or both present and equivalent; absent never equals empty.
inline bool equalOptionalText(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || platform::canonicallyEqual(*a, *b);
}

// Same length and equivalent texts in order.
inline bool equalTexts(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!platform::canonicallyEqual(a[i], b[i])) return false;
  }
  return true;
}

}  // namespace nuvaro::core::text_equality
