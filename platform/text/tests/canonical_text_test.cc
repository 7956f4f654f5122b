/*
 * Checks that equality, key and hash treat a precomposed letter and its base plus combining mark
 * spelling as one text.
 */
#include "platform/text/canonical_text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace nuvaro::platform {
namespace {

// The same word in different bytes: 5 here, where é takes two, against 6 below, where e is
// followed by a two-byte mark.
const std::string kComposed = "caf\u00e9";
const std::string kDecomposed = "cafe\u0301";

TEST(CanonicalText, OptionalsAndListsCompareByEquivalence) {
  EXPECT_TRUE(canonicallyEqualOptional(kComposed, kDecomposed));
  EXPECT_TRUE(canonicallyEqualOptional(std::nullopt, std::nullopt));
  // No value and an empty text stay distinct.
  EXPECT_FALSE(canonicallyEqualOptional(std::nullopt, std::string()));

  const std::vector<std::string> a{kComposed, "x"};
  const std::vector<std::string> b{kDecomposed, "x"};
  const std::vector<std::string> shorter{kDecomposed};
  EXPECT_TRUE(canonicallyEqualLists(a, b));
  EXPECT_FALSE(canonicallyEqualLists(a, shorter));
}

TEST(CanonicalText, KeyAndHashAgreeWithEquality) {
  EXPECT_EQ(canonicalKey(kDecomposed), kComposed);
  EXPECT_EQ(canonicalHash(kDecomposed), canonicalHash(kComposed));
  EXPECT_EQ(canonicalKey("plain"), "plain");
}

}  // namespace
}  // namespace nuvaro::platform
