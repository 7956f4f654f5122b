/*
 * Does the float32 arithmetic on speaker embeddings. unit is the gate that other results pass
 * through: mean only adds up and leaves scaling, and the refusal of non-finite or directionless
 * sums, to it. cosine divides by no lengths, so it equals the cosine only for vectors already of
 * unit length.
 */
#include "worker/protocol/voice_vector.h"

#include <cmath>

namespace nuvaro::worker {
namespace {

bool allFinite(std::span<const float> vector) {
  for (const float value : vector) {
    if (!std::isfinite(value)) return false;
  }
  return true;
}

float sumOfSquares(std::span<const float> vector) {
  float sum = 0.0f;
  for (const float value : vector) {
    const float square = value * value;
    sum += square;
  }
  return sum;
}

}  // namespace

std::optional<std::vector<float>> VoiceVector::unit(std::span<const float> vector) {
  if (vector.empty() || !allFinite(vector)) return std::nullopt;
  const float sum = sumOfSquares(vector);
  // Also catches non-zero vectors whose squares all underflow to 0. For {3, 4} the sum is 25, the
  // length 5 and the result {0.6, 0.8}.
  if (!(sum > 0.0f)) return std::nullopt;
  const float length = std::sqrt(sum);
  std::vector<float> result(vector.begin(), vector.end());
  for (float& value : result) value /= length;
  return result;
}

std::optional<std::vector<float>> VoiceVector::mean(std::span<const std::vector<float>> vectors,
                                                    std::optional<std::span<const float>> weights) {
  if (vectors.empty()) return std::nullopt;
  const std::size_t length = vectors.front().size();
  // Every vector is checked, even those past the last weight, which keeps the indexing below in
  // range.
  for (const auto& vector : vectors) {
    if (vector.size() != length) return std::nullopt;
  }
  const std::size_t taking = weights ? std::min(weights->size(), vectors.size()) : vectors.size();
  std::vector<float> sum(length, 0.0f);
  for (std::size_t v = 0; v < taking; ++v) {
    const float weight = weights ? (*weights)[v] : 1.0f;
    for (std::size_t i = 0; i < length; ++i) {
      const float weighted = vectors[v][i] * weight;
      sum[i] += weighted;
    }
  }
  // {1, 0} and {0, 1} sum to {1, 1} and give about {0.707, 0.707}; {1, 0} and {-1, 0} cancel and
  // give none, as does an empty weight list.
  return unit(sum);
}

float VoiceVector::cosine(std::span<const float> a, std::span<const float> b) {
  const std::size_t count = std::min(a.size(), b.size());
  float sum = 0.0f;
  for (std::size_t i = 0; i < count; ++i) {
    const float product = a[i] * b[i];
    sum += product;
  }
  return sum;
}

bool VoiceVector::isUnit(std::span<const float> vector) {
  if (vector.empty() || !allFinite(vector)) return false;
  return std::fabs(std::sqrt(sumOfSquares(vector)) - 1.0f) < 0.001f;
}

}  // namespace nuvaro::worker
