/*
 * Checks that patterns work on whole user-perceived characters and canonical equivalence, while
 * results keep the input's own bytes.
 */
#include "core/intelligence/grapheme_pattern.h"

#include <gtest/gtest.h>

namespace nuvaro::core {
namespace {

TEST(GraphemePatternTest, MatchesUserPerceivedCharacters) {
  // The dot takes one character however long it is: the five code points of the family emoji
  // match, the two letters "ab" do not.
  const GraphemePattern one(".曜");
  EXPECT_TRUE(one.wholeMatch("👨‍👩‍👧曜"));
  EXPECT_TRUE(one.wholeMatch("e\u0301曜"));
  EXPECT_FALSE(one.wholeMatch("ab曜"));
  // A decomposed "が" is the literal "が"; "a" + U+0332 is not "a".
  EXPECT_TRUE(GraphemePattern("が").wholeMatch("か\u3099"));
  EXPECT_FALSE(GraphemePattern("a").firstMatch("a\u0332"));
  // CR LF is one line break.
  EXPECT_TRUE(GraphemePattern("x[\\p{White_Space}]y").wholeMatch("x\r\ny"));
  EXPECT_FALSE(GraphemePattern("x.y").wholeMatch("x\r\ny"));
}

TEST(GraphemePatternTest, CapturesAndReplacementsKeepTheOriginalBytes) {
  const GraphemePattern pattern("(\\d+)(日)?");
  const auto match = pattern.wholeMatch("١٢");
  ASSERT_TRUE(match);
  EXPECT_EQ(match->groups[1], "١٢");
  EXPECT_EQ(match->groups[2], std::nullopt);
  // Each match shrinks to its first group, which is empty at the start of the text; the decomposed
  // が between matches is copied unchanged.
  EXPECT_EQ(GraphemePattern("(^|。)x").replacingAllWithGroup("x。xか\u3099。x", 1), "。か\u3099。");
  EXPECT_EQ(GraphemePattern("[\\p{White_Space}]+").replacingAll("a \u3000\n b\u0085", " "), "a b ");
}

}  // namespace
}  // namespace nuvaro::core
