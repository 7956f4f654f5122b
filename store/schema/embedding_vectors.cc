/*
 * Converts embedding vectors between floats and their stored bytes, four per component, and
 * scores, sums and normalises them. Vectors of unequal length are never combined.
 */
#include "store/schema/embedding_vectors.h"

#include <bit>
#include <cmath>
#include <limits>

namespace nuvaro::store {
namespace {

// Assembled byte by byte: the stored order is little-endian whatever the
// machine's, and the bytes need not be aligned for a float.
float littleEndianFloat(const std::uint8_t* bytes) {
  // Widening before the shift keeps the top byte out of the sign bit of a promoted int.
  std::uint32_t bits = static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
                       static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
  return std::bit_cast<float>(bits);
}

}  // namespace

float dotScore(std::span<const float> query, std::span<const std::uint8_t> stored) {
  // A query of 3 floats needs exactly 12 bytes. Any other size scores below every finite result.
  if (stored.size() != query.size() * sizeof(float)) return -std::numeric_limits<float>::infinity();
  float sum = 0;
  const std::uint8_t* bytes = stored.data();
  for (std::size_t i = 0; i < query.size(); ++i, bytes += 4) sum += query[i] * littleEndianFloat(bytes);
  return sum;
}

std::vector<float> decodedVector(std::span<const std::uint8_t> stored) {
  // Whole floats only: 10 bytes give 2 values, and the last 2 bytes are ignored.
  std::vector<float> values(stored.size() / sizeof(float));
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = littleEndianFloat(stored.data() + i * sizeof(float));
  return values;
}

std::vector<std::uint8_t> storedVectorBytes(std::span<const float> vector) {
  static_assert(sizeof(float) == 4 && std::numeric_limits<float>::is_iec559);
  std::vector<std::uint8_t> bytes;
  bytes.reserve(vector.size() * 4);
  for (float component : vector) {
    const auto bits = std::bit_cast<std::uint32_t>(component);
    // Lowest byte first, so 1.0, with bits 0x3F800000, becomes 00 00 80 3F.
    for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<std::uint8_t>(bits >> shift));
  }
  return bytes;
}

// The first non-empty vector fixes the length; later ones of another length are skipped.
void addToVectorSum(std::vector<float>& sum, std::span<const float> vector) {
  if (vector.empty()) return;
  if (sum.empty()) {
    sum.assign(vector.begin(), vector.end());
    return;
  }
  if (vector.size() != sum.size()) return;
  for (std::size_t i = 0; i < sum.size(); ++i) sum[i] += vector[i];
}

// For {3, 4} the squares sum to 25, the norm is 5 and the result {0.6, 0.8}. An empty or all-zero
// sum has no direction and gives none.
std::optional<std::vector<float>> unitVector(std::span<const float> sum) {
  float squares = 0;
  for (float value : sum) squares += value * value;
  // Written so that a NaN sum of squares also gives none.
  if (!(squares > 0)) return std::nullopt;
  const float norm = std::sqrt(squares);
  std::vector<float> unit(sum.size());
  for (std::size_t i = 0; i < sum.size(); ++i) unit[i] = sum[i] / norm;
  return unit;
}

}  // namespace nuvaro::store
