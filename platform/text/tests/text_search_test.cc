/*
 * Checks that searching and matching work on whole characters, whichever canonical spelling either
 * side uses. The first two tests cover the free functions, which take texts in any form; the last
 * covers the searchable text, whose offsets and needles refer to the composed form.
 */
#include "platform/text/text_search.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace nuvaro::platform {
namespace {

TEST(TextSearch, ContainsTextMatchesWholeCharactersUnderCanonicalEquivalence) {
  struct Case {
    std::string haystack, needle;
    bool contained;
  };
  const Case cases[] = {
      {"abc", "", true},
      {"", "", true},
      {"", "a", false},
      {"Tokyo", "tokyo", false},                     // letter case counts
      {"caf\u00E9 au lait", "cafe\u0301", true},     // decomposed needle, precomposed text
      {"cafe\u0301 au lait", "caf\u00E9", true},     // and the other way round
      {"a\u0332", "a", false},                       // would end inside a character
      {"xa\u0332 a", "a", true},                     // a later whole match counts
      {"\U0001F44D\U0001F3FD", "\U0001F44D", false},  // the tone belongs to the character
      {"田中て\u3099す", "田中て", false},           // composes to "田中です"
      {"田中て\u3099す", "田中で", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(containsText(c.haystack, c.needle), c.contained) << c.haystack << " / " << c.needle;
  }
}

TEST(TextSearch, PrefixesAndSuffixesCompareWholeCharacters) {
  EXPECT_TRUE(hasCharacterPrefix("e\u0301tude", "\u00E9"));
  EXPECT_FALSE(hasCharacterPrefix("e\u0301tude", "e"));
  EXPECT_TRUE(hasCharacterPrefix("abc", ""));
  EXPECT_FALSE(hasCharacterPrefix("a", "ab"));
  EXPECT_TRUE(hasCharacterSuffix("田中さん", "さん"));
  EXPECT_TRUE(hasCharacterSuffix("cafe\u0301", "\u00E9"));
  EXPECT_FALSE(hasCharacterSuffix("xa\u0332", "\u0332"));
  EXPECT_TRUE(hasCharacterSuffix("abc", ""));
}

TEST(TextSearch, CharacterTextFindsAndLooksAround) {
  // "か" + U+3099 composes to "が"; offsets refer to the composed text.
  const CharacterText text("か\u3099、田中さん、田中さんって");
  EXPECT_EQ(text.text(), "が、田中さん、田中さんって");
  const std::string needle = "田中さん";
  const auto first = text.find(needle);
  ASSERT_TRUE(first);
  // 6 bytes in the composed text; in the text as given the name starts at byte 9.
  EXPECT_EQ(*first, std::string("が、").size());
  EXPECT_EQ(text.characterBefore(*first), "、");
  EXPECT_TRUE(text.hasPrefixAt(*first + needle.size(), "、"));

  const auto second = text.find(needle, *first + needle.size());
  ASSERT_TRUE(second);
  EXPECT_EQ(text.characterBefore(*second), "、");
  EXPECT_TRUE(text.hasPrefixAt(*second + needle.size(), "って"));
  // The search may start inside a character: one byte into the second match, no further one is
  // left.
  EXPECT_EQ(text.find(needle, *second + 1), std::nullopt);

  const CharacterText marked("a\u0332xa");
  // The "a" at 0 is skipped because its end, 1, is no boundary; the match is at 4.
  EXPECT_EQ(marked.find("a"), std::string("a\u0332x").size());
  EXPECT_FALSE(CharacterText("a\u0332").hasPrefixAt(0, "a"));
}

}  // namespace
}  // namespace nuvaro::platform
