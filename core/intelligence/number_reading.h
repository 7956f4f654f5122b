// Reading captured digit runs as numbers, the way every period form does.
#pragma once

#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>

namespace nuvaro::core {

// The base-10 value of a run of ASCII digits; none for an empty run, any
// other character (digits of other scripts included) or a value beyond int64.
inline std::optional<std::int64_t> readDecimal(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

}  // namespace nuvaro::core
