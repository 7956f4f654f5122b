/*
 * Checks the float32 arithmetic on voice vectors: scaling to length one, averaging, comparing and
 * testing for unit length. Scaling and averaging report an input with no usable direction as an
 * empty optional rather than as a zero vector. Exact equality is used in most places, so a change
 * of precision or rounding would show up here.
 */
#include "worker/protocol/voice_vector.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace nuvaro::worker {
namespace {

using Vector = std::vector<float>;

TEST(VoiceVectorTest, UnitScalesToLengthOneOrGivesNothing) {
  // The length of (3, 4) is 5, giving 3/5 and 4/5.
  EXPECT_EQ(VoiceVector::unit(Vector{3, 4}), (Vector{0.6f, 0.8f}));
  EXPECT_EQ(VoiceVector::unit(Vector{0, 0}), std::nullopt);
  EXPECT_EQ(VoiceVector::unit(Vector{1e-30f}), std::nullopt);  // the square underflows in float32
  EXPECT_EQ(VoiceVector::unit(Vector{}), std::nullopt);
  // One non-finite component spoils the length, so the whole vector is refused.
  EXPECT_EQ(VoiceVector::unit(Vector{1, std::numeric_limits<float>::quiet_NaN()}), std::nullopt);
  EXPECT_EQ(VoiceVector::unit(Vector{1, std::numeric_limits<float>::infinity()}), std::nullopt);
}

TEST(VoiceVectorTest, MeanIsTheDirectionOfTheWeightedSum) {
  const std::vector<Vector> axes{{1, 0}, {0, 1}};
  EXPECT_EQ(VoiceVector::mean(axes), (Vector{0.70710677f, 0.70710677f}));
  // The weighted sum is 3·(1, 0) + 1·(0, 1) = (3, 1), whose length is the square root of 10.
  const Vector weights{3, 1};
  // Float32 throughout: 3 / sqrtf(10) is 0.94868326, one unit in the last
  // place below the correctly rounded 0.9486833 that a double division gives.
  const auto weighted = VoiceVector::mean(axes, weights);
  ASSERT_TRUE(weighted);
  EXPECT_EQ(*weighted, (Vector{3.0f / std::sqrt(10.0f), 0.31622776f}));
  EXPECT_NEAR((*weighted)[0], 0.9486833f, 1e-7f);
  // Opposite vectors add up to zero, which has no direction. The next case fails because the
  // lengths differ.
  EXPECT_EQ(VoiceVector::mean(std::vector<Vector>{{1, 0}, {-1, 0}}), std::nullopt);
  EXPECT_EQ(VoiceVector::mean(std::vector<Vector>{{1, 0}, {0, 1, 0}}), std::nullopt);
  EXPECT_EQ(VoiceVector::mean(std::vector<Vector>{{2, 7, 1}}), VoiceVector::unit(Vector{2, 7, 1}));
  EXPECT_EQ(VoiceVector::mean(std::vector<Vector>{}), std::nullopt);
  // Vectors past the last weight take no part, but still must have the first length.
  const Vector one{1};
  EXPECT_EQ(VoiceVector::mean(std::vector<Vector>{{1, 0}, {0, 1}}, one), (Vector{1, 0}));
  EXPECT_EQ(VoiceVector::mean(std::vector<Vector>{{1, 0}, {0}}, one), std::nullopt);
}

TEST(VoiceVectorTest, CosineIsTheDotProductOverTheShorterLength) {
  EXPECT_EQ(VoiceVector::cosine(Vector{0.6f, 0.8f}, Vector{0.6f, 0.8f}), 1.0f);
  EXPECT_EQ(VoiceVector::cosine(Vector{}, Vector{1, 2}), 0.0f);
  // 1·1 + 2·1 = 3: the third component is dropped and nothing is normalised, so the result is a
  // true cosine only for unit vectors.
  EXPECT_EQ(VoiceVector::cosine(Vector{1, 2, 3}, Vector{1, 1}), 3.0f);
}

TEST(VoiceVectorTest, IsUnitAllowsLessThanAThousandth) {
  // A deviation of 0.0005 passes, while 0.002 fails on either side of one.
  EXPECT_TRUE(VoiceVector::isUnit(Vector{1.0005f}));
  EXPECT_FALSE(VoiceVector::isUnit(Vector{1.002f}));
  EXPECT_FALSE(VoiceVector::isUnit(Vector{0.998f}));
  EXPECT_FALSE(VoiceVector::isUnit(Vector{}));
  EXPECT_FALSE(VoiceVector::isUnit(Vector{std::numeric_limits<float>::quiet_NaN()}));
}

}  // namespace
}  // namespace nuvaro::worker
