/*
 * Turns raw engine output into bounded numbers, yes-or-no draws and UUID text; the number of
 * engine calls per draw matters, since an extra one shifts the data that follows.
 */
#include "bench/generator/seeded_random.h"

#include "platform/uuid/uuid.h"

namespace nuvaro::bench {

std::uint64_t SeededRandom::below(std::uint64_t bound) {
  // The modulo bias is far below anything the data's realism depends on.
  return bound == 0 ? 0 : engine_() % bound;
}

std::int64_t SeededRandom::between(std::int64_t low, std::int64_t high) {
  // The + 1 makes `high` reachable: between(2, 500) adds below(499), so 0 to 498, to 2.
  return low + static_cast<std::int64_t>(below(static_cast<std::uint64_t>(high - low) + 1));
}

bool SeededRandom::chance(int perMille) { return static_cast<int>(below(1000)) < perMille; }

std::string SeededRandom::uuid() {
  platform::UUID::Bytes bytes{};
  // Shifting out the bytes keeps the text independent of the machine's byte order.
  const std::uint64_t high = engine_();
  const std::uint64_t low = engine_();
  for (int i = 0; i < 8; ++i) {
    bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(high >> (8 * i));
    bytes[static_cast<std::size_t>(i + 8)] = static_cast<std::uint8_t>(low >> (8 * i));
  }
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  return platform::UUID(bytes).text();
}

}  // namespace nuvaro::bench
