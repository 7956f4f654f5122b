// Embedding vector arithmetic shared by the writer and the searches: stored
// vectors decoded from their little-endian bytes, the dot product of a query
// with a stored vector, and sums scaled to unit length. Single precision,
// plain loops.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace nuvaro::store {

// The dot product, in single precision, of `query` and the little-endian
// 32-bit floats stored in `stored`; minus infinity when `stored` does not
// hold exactly 4 bytes per query element. An empty query and an empty
// vector score 0.
float dotScore(std::span<const float> query, std::span<const std::uint8_t> stored);

// The floats of a stored vector: floor(size / 4) little-endian 32-bit
// floats; bytes past the last whole float are ignored.
std::vector<float> decodedVector(std::span<const std::uint8_t> stored);

// The stored form of a vector: each float as 4 little-endian bytes.
std::vector<std::uint8_t> storedVectorBytes(std::span<const float> vector);

// Adds `vector` to `sum` element by element: an empty sum takes the vector
// as it is, a vector of another length than a non-empty sum is skipped, an
// empty vector changes nothing.
void addToVectorSum(std::vector<float>& sum, std::span<const float> vector);

// `sum` divided by its Euclidean norm; none when the sum of its squares is
// not greater than 0 (empty, all zeros or not a number).
std::optional<std::vector<float>> unitVector(std::span<const float> sum);

}  // namespace nuvaro::store
