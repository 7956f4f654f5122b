/*
 * Checks UTF-8 validation, replacement of ill-formed bytes, counting, encoding, and the conversion
 * between byte and UTF-16 offsets. One table drives validation, replacement and counts together,
 * so that they must agree on where each ill-formed unit ends.
 */
#include "platform/text/utf8.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace nuvaro::platform {
namespace {

struct Utf8Case {
  std::string text;
  bool valid;
  std::string replaced;  // each maximal ill-formed subsequence as U+FFFD
  std::size_t scalars;
  // One unit per scalar, two above U+FFFF: "a😀b" has 3 scalars and 1 + 2 + 1 = 4 units.
  std::size_t utf16;
};

TEST(Utf8, ValidationReplacementAndCounts) {
  // Bytes that could begin a valid sequence are replaced together, so "\xF0\x9F\x98" gives one
  // U+FFFD. "\xED" cannot be followed by "\xA0", so there each of the three bytes is replaced
  // alone.
  const Utf8Case cases[] = {
      {"", true, "", 0, 0},
      {"abc", true, "abc", 3, 3},
      {"日本語", true, "日本語", 3, 3},
      {"a😀b", true, "a😀b", 3, 4},
      {"\xFF", false, "\uFFFD", 1, 1},
      {"a\xF0\x9F\x98", false, "a\uFFFD", 2, 2},            // truncated emoji: one replacement
      {"\xF0\x9F\x98" "b", false, "\uFFFD" "b", 2, 2},
      {"\xE3\x81\xE3\x81\x82", false, "\uFFFDあ", 2, 2},    // truncated kana, then a whole one
      {"\xC0\xAF", false, "\uFFFD\uFFFD", 2, 2},             // overlong "/"
      {"\xE0\x80\xAF", false, "\uFFFD\uFFFD\uFFFD", 3, 3},   // overlong three-byte form
      {"\xED\xA0\x80", false, "\uFFFD\uFFFD\uFFFD", 3, 3},   // encoded surrogate
      {"\xF4\x90\x80\x80", false, "\uFFFD\uFFFD\uFFFD\uFFFD", 4, 4},  // past U+10FFFF
      {"\x80\x80", false, "\uFFFD\uFFFD", 2, 2},             // stray continuation bytes
      {"abcdefgh\xFFijklmnop", false, "abcdefgh\uFFFDijklmnop", 17, 17},
  };
  for (const auto& c : cases) {
    // Traces the replaced text because, unlike the input, it is valid UTF-8.
    SCOPED_TRACE(c.replaced);
    EXPECT_EQ(isValidUtf8(c.text), c.valid);
    EXPECT_EQ(replacingInvalidUtf8(c.text), c.replaced);
    EXPECT_EQ(scalarCount(c.text), c.scalars);
    EXPECT_EQ(utf16Length(c.text), c.utf16);
    EXPECT_EQ(utf8(scalars(c.text)), c.replaced);
  }
}

TEST(Utf8, EncodingRefusesNonScalars) {
  EXPECT_EQ(utf8(U"a\U0001F600\u00E9"), "a😀é");
  // Built from numbers because a \U escape cannot name a surrogate or a value above 10FFFF.
  EXPECT_EQ(utf8(std::u32string{0xD800, U'x', 0x110000}), "\uFFFDx\uFFFD");
  std::string out = "<";
  appendUtf8(out, U'\U0010FFFF');
  EXPECT_EQ(out, "<\xF4\x8F\xBF\xBF");
}

TEST(Utf8, Utf16OffsetsAroundAstralScalars) {
  const std::string text = "a😀bé";  // bytes: a=0, 😀=1..4, b=5, é=6..7; UTF-16: a, 😀 (2), b, é
  ASSERT_EQ(utf16Length(text), 5u);

  // Offset 2 falls between the two halves of 😀 and has no byte offset; 5 is the end and maps to
  // the size, 8; 6 is past it.
  const std::pair<std::size_t, std::optional<std::size_t>> toBytes[] = {
      {0, 0}, {1, 1}, {2, std::nullopt}, {3, 5}, {4, 6}, {5, 8}, {6, std::nullopt},
  };
  for (const auto& [units, bytes] : toBytes) {
    SCOPED_TRACE(units);
    EXPECT_EQ(byteOffsetForUtf16Offset(text, units), bytes);
  }

  // This direction has an answer for every row: bytes inside a character go back to its start (3
  // to 1, 7 to 4), and 100 stops at the length, 5.
  const std::pair<std::size_t, std::size_t> toUnits[] = {
      {0, 0}, {1, 1}, {3, 1}, {5, 3}, {6, 4}, {7, 4}, {8, 5}, {100, 5},
  };
  for (const auto& [bytes, units] : toUnits) {
    SCOPED_TRACE(bytes);
    EXPECT_EQ(utf16OffsetForByteOffset(text, bytes), units);
  }
}

TEST(Utf8, Utf16OffsetsReadInvalidBytesAsOneUnitEach) {
  const std::string text = "a\xF0\x9F\x98" "b";  // a, U+FFFD (3 bytes), b
  EXPECT_EQ(byteOffsetForUtf16Offset(text, 2), 4u);
  EXPECT_EQ(utf16OffsetForByteOffset(text, 4), 2u);
  EXPECT_EQ(utf16OffsetForByteOffset(text, 2), 1u);
}

}  // namespace
}  // namespace nuvaro::platform
