// Splitting text into pieces short enough for ICU's 32-bit lengths.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>

namespace nuvaro::platform::detail {

inline constexpr std::size_t kIcuMaxLength = static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max());

// The end of the piece that starts at `start`: the text's end when the rest
// fits ICU's lengths, else a cut just before an ASCII byte (an ASCII
// character never joins what precedes it in normalisation and almost never in
// segmentation), else a cut before a lead byte so no scalar is split.
inline std::size_t icuChunkEnd(std::string_view text, std::size_t start) {
  if (text.size() - start <= kIcuMaxLength) return text.size();
  const std::size_t limit = start + kIcuMaxLength;
  const std::size_t floor = limit - (std::size_t{1} << 20);
  for (std::size_t cut = limit; cut > floor; --cut) {
    if (static_cast<unsigned char>(text[cut]) < 0x80 && text[cut] != '\n') return cut;
  }
  std::size_t cut = limit;
  while (cut > start && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return cut;
}

}  // namespace nuvaro::platform::detail
