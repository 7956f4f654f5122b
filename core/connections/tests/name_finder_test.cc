#include "core/connections/name_finder.h"

#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace nuvaro::core {
namespace {

// The plain search the automaton must agree with: every non-empty pattern
// that occurs in the text once A to Z are read as a to z.
std::set<std::int32_t> plainSearch(const std::vector<std::string>& patterns, std::string text) {
  for (char& byte : text) {
    if (byte >= 'A' && byte <= 'Z') byte = static_cast<char>(byte | 0x20);
  }
  std::set<std::int32_t> found;
  for (std::size_t number = 0; number < patterns.size(); ++number) {
    if (!patterns[number].empty() && text.find(patterns[number]) != std::string::npos) {
      found.insert(static_cast<std::int32_t>(number));
    }
  }
  return found;
}

TEST(NameFinder, AgreesWithPlainSearchOnATableOfPatternsAndTexts) {
  const std::vector<std::string> patterns{
      "abc",  "bc", "c", "", "abcd", "bcd", "アクメ", "アクメの田中", "田中", "ｇｌｏｂｅｘ", "ＧＬＯＢＥＸ",
      "globex", "ab c", "bc",  // a repeat keeps its own number
      "Upper",                  // an ASCII capital is never matched: texts are read lower-cased
  };
  const NameFinder finder = NameFinder::build(patterns);
  const std::vector<std::string> texts{
      "",          "xabcx",     "XABCX",      "abcd",          "xbcdx",         "アクメの田中さん", "田中",
      "アクメ",    "Globex社",  "ｇｌｏｂｅｘ", "ＧＬＯＢＥＸ", "ｇＬｏｂｅｘ", "ab c",             "ab　c",
      "ababcabcd", "Upper",     "upper",      "cccc",          "アクメのアクメの田中",
  };
  for (const std::string& text : texts) {
    EXPECT_EQ(finder.find(text), plainSearch(patterns, text)) << text;
  }
}

TEST(NameFinder, AgreesWithPlainSearchOnRandomPatternsOverASmallAlphabet) {
  std::mt19937 random(20230401);
  const std::string alphabet = "abAB\xE3\x81";  // ASCII of both cases and bytes of multi-byte scalars
  auto draw = [&](std::size_t longest) {
    std::string text(std::uniform_int_distribution<std::size_t>(0, longest)(random), ' ');
    for (char& byte : text) byte = alphabet[std::uniform_int_distribution<std::size_t>(0, alphabet.size() - 1)(random)];
    return text;
  };
  for (int round = 0; round < 200; ++round) {
    std::vector<std::string> patterns;
    for (int index = 0; index < 12; ++index) patterns.push_back(draw(5));
    const NameFinder finder = NameFinder::build(patterns);
    for (int index = 0; index < 20; ++index) {
      const std::string text = draw(40);
      ASSERT_EQ(finder.find(text), plainSearch(patterns, text)) << round << ":" << index;
    }
  }
}

TEST(NameFinder, WithoutPatternsHasOnlyTheRootAndFindsNothing) {
  const NameFinder finder = NameFinder::build({"", ""});
  EXPECT_EQ(finder.stateCount(), 1u);
  EXPECT_TRUE(finder.find("anything").empty());
}

TEST(NameFinder, GrowsWithThePatternBytesNotWith256EntriesPerState) {
  std::vector<std::string> patterns;
  for (int index = 0; index < 3000; ++index) patterns.push_back("アクメ商事の" + std::to_string(index) + "さん");
  const NameFinder finder = NameFinder::build(patterns);
  // A dense table would take 1 KiB per state.
  EXPECT_LT(finder.byteSize(), finder.stateCount() * 40);
  EXPECT_EQ(finder.find("今日はアクメ商事の42さんと"), (std::set<std::int32_t>{42}));
}

TEST(FullWidthForms, ShiftPrintableAsciiAndKeepTheSpace) {
  EXPECT_EQ(fullWidthForm("ab C!~"), "ａｂ Ｃ！～");
  EXPECT_EQ(fullWidthCapitalForm("ab C!~"), "ＡＢ Ｃ！～");
  EXPECT_EQ(fullWidthForm("アクメ"), "アクメ");
  EXPECT_EQ(fullWidthCapitalForm("アクメ"), "アクメ");
}

}  // namespace
}  // namespace nuvaro::core
