/*
 * Checks trimming by the White_Space property and by a caller's predicate. Both work on decoded
 * scalars while the result keeps the bytes of the input, so the tables concentrate on ill-formed
 * sequences at either end.
 */
#include "platform/text/trimming.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/text/utf8.h"

namespace nuvaro::platform {
namespace {

struct TrimCase {
  std::string text, expected;
};

TEST(Trimming, WhiteSpaceProperty) {
  const TrimCase cases[] = {
      {"", ""},
      {" \t\r\n", ""},
      {"\u3000 議事録\u3000", "議事録"},
      {"\u0085x y\u00A0\u2029", "x y"},
      {"\r\n a \r\n", "a"},
      {"\u200Bx\u200B", "\u200Bx\u200B"},  // ZERO WIDTH SPACE is not White_Space
      {"\u3000\xFF\u3000", "\xFF"},          // invalid bytes are U+FFFD, not trimmed
      {"a\xE3\x81", "a\xE3\x81"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(trimmedWhiteSpace(c.text), c.expected);
  }
}

bool isSpaceOrTab(char32_t c) { return c == U' ' || c == U'\t'; }
bool isReplacementOrSpace(char32_t c) { return c == kReplacementCharacter || c == U' '; }

TEST(Trimming, CustomPredicates) {
  // Trimming from the end has to find where the last unit starts. In "\xE3\x81\x82\x81" the first
  // three bytes form あ and only the stray fourth one is dropped, while in "a\xF0\x9F\x98" the
  // three truncated bytes go as one unit.
  const std::tuple<bool (*)(char32_t), std::string, std::string> cases[] = {
      {isSpaceOrTab, "\t a b \t", "a b"},
      {isSpaceOrTab, "\n a \n", "\n a \n"},
      {isSpaceOrTab, "\u3000a\u3000", "\u3000a\u3000"},
      {isReplacementOrSpace, "\xE3\x81 a \xE3\x81", "a"},
      {isReplacementOrSpace, "aあ\x82", "aあ"},           // a stray byte after a whole scalar
      {isReplacementOrSpace, "a\xF0\x9F\x98", "a"},       // a truncated emoji
      {isReplacementOrSpace, "\xE3\x81\x82\x81", "あ"},
      {isReplacementOrSpace, "\xFF\xFF", ""},
      {isReplacementOrSpace, "a\uFFFD", "a"},
  };
  for (const auto& [predicate, text, expected] : cases) {
    SCOPED_TRACE(text);
    const std::string_view result = trimmed(text, predicate);
    EXPECT_EQ(result, expected);
    // The result must not start before the text, even when everything is trimmed, as with
    // "\xFF\xFF".
    EXPECT_GE(result.data(), text.data());
  }
}

}  // namespace
}  // namespace nuvaro::platform
