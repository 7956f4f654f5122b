#include "store/search/dot_score.h"

#include <bit>

namespace nuvaro::store {

float dotScore(std::span<const float> query, std::span<const std::uint8_t> stored) {
  if (stored.size() != query.size() * sizeof(float)) return -std::numeric_limits<float>::infinity();
  float sum = 0;
  const std::uint8_t* bytes = stored.data();
  for (std::size_t i = 0; i < query.size(); ++i, bytes += 4) {
    // Assembled byte by byte: the stored order is little-endian whatever the
    // machine's, and the bytes need not be aligned for a float.
    std::uint32_t bits = static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
                         static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
    sum += query[i] * std::bit_cast<float>(bits);
  }
  return sum;
}

}  // namespace nuvaro::store
