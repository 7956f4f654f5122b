// Raw-value tables: one constexpr table of (case, text) per enumeration, and
// the two exact, case-sensitive look-ups every enumeration shares.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>

namespace nuvaro::platform {

template <class Enum, std::size_t N>
using RawValueTable = std::array<std::pair<Enum, std::string_view>, N>;

// The text of `value`; empty only when the table misses the case (a bug).
template <class Enum, std::size_t N>
constexpr std::string_view rawValue(const RawValueTable<Enum, N>& table, Enum value) {
  for (const auto& [item, text] : table) {
    if (item == value) return text;
  }
  return {};
}

// The case whose text is exactly `text`; none for any other text.
template <class Enum, std::size_t N>
constexpr std::optional<Enum> caseForRawValue(const RawValueTable<Enum, N>& table, std::string_view text) {
  for (const auto& [item, raw] : table) {
    if (raw == text) return item;
  }
  return std::nullopt;
}

}  // namespace nuvaro::platform
