// Voice vectors (float32 speaker embeddings of unit length): normalising,
// combining, comparing and the unit-length test.
#pragma once

#include <optional>
#include <span>
#include <vector>

namespace nuvaro::worker {

// All arithmetic is in float32: each product is rounded to float before it is
// added, and every sum runs from the first index to the last, starting at 0.
struct VoiceVector {
  VoiceVector() = delete;

  // `vector` scaled to unit length; none when it is empty, holds a value
  // that is not finite, or its sum of squares is not above zero.
  static std::optional<std::vector<float>> unit(std::span<const float> vector);

  // The direction of the weighted sum of `vectors` (weight 1 each without
  // `weights`; vectors past the last weight take no part), as a unit vector.
  // None for an empty list, vectors of different lengths, or a sum without
  // direction.
  static std::optional<std::vector<float>> mean(std::span<const std::vector<float>> vectors,
                                                std::optional<std::span<const float>> weights = std::nullopt);

  // The dot product over the shorter length; 0 when `a` is empty.
  static float cosine(std::span<const float> a, std::span<const float> b);

  // True when `vector` is not empty, all finite, and its length is within
  // 0.001 of 1 (strictly).
  static bool isUnit(std::span<const float> vector);
};

}  // namespace nuvaro::worker
