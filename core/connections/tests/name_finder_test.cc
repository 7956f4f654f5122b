#include "core/connections/name_finder.h"

#include <algorithm>
#include <cctype>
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

// Every occurrence as addFound lists them: by the place where it ends, and at
// one place the longer pattern first, equal ones by number.
std::vector<std::int32_t> plainOccurrences(const std::vector<std::string>& patterns, std::string text) {
  for (char& byte : text) {
    if (byte >= 'A' && byte <= 'Z') byte = static_cast<char>(byte | 0x20);
  }
  std::vector<std::int32_t> order;
  for (std::size_t number = 0; number < patterns.size(); ++number) {
    if (!patterns[number].empty()) order.push_back(static_cast<std::int32_t>(number));
  }
  std::ranges::stable_sort(order, [&](std::int32_t a, std::int32_t b) {
    return patterns[static_cast<std::size_t>(a)].size() > patterns[static_cast<std::size_t>(b)].size();
  });
  std::vector<std::int32_t> found;
  for (std::size_t end = 1; end <= text.size(); ++end) {
    for (const std::int32_t number : order) {
      const std::string& pattern = patterns[static_cast<std::size_t>(number)];
      if (pattern.size() <= end && text.compare(end - pattern.size(), pattern.size(), pattern) == 0) {
        found.push_back(number);
      }
    }
  }
  return found;
}

TEST(NameFinder, ListsEveryOccurrenceInTheOrderOfAPlainSearchOnRandomTexts) {
  std::mt19937 random(20261229);
  // Pieces of ASCII of both cases (and the bytes beside A to Z), of Japanese
  // names and of full-width letters, and bytes that are no UTF-8 on their own.
  const std::vector<std::string> pieces{"a", "b", "z", "A", "B", "Z", "@", "[", " ", "の", "ア", "ク", "メ", "三",
                                        "和", "商", "ａ", "Ａ", "ｂ", "\xE3", "\x81", "\x82", "\xFF"};
  auto below = [&](std::size_t count) { return std::uniform_int_distribution<std::size_t>(0, count - 1)(random); };
  auto draw = [&](std::size_t longest) {
    std::string text;
    for (std::size_t count = below(longest + 1); count > 0; --count) text += pieces[below(pieces.size())];
    return text;
  };
  for (int round = 0; round < 400; ++round) {
    std::vector<std::string> patterns;
    for (std::size_t count = 1 + below(16); count > 0; --count) {
      const std::size_t kind = patterns.empty() ? 0 : below(6);
      if (kind == 4) {
        patterns.push_back(patterns[below(patterns.size())]);  // the same under another number
      } else if (kind == 5) {
        const std::string& outer = patterns[below(patterns.size())];  // one nested in another
        const std::size_t from = below(outer.size() + 1);
        patterns.push_back(outer.substr(from, below(outer.size() - from + 1)));
      } else {
        // Mostly two pieces or more: a one-byte pattern may begin anywhere.
        std::string pattern = draw(4);
        if (pattern.size() < 2 && below(4) != 0) pattern += pieces[below(pieces.size())];
        patterns.push_back(pattern);
      }
    }
    // Every other round has no pattern shorter than 3 to 6 bytes (those left
    // empty), so that the search tests several places at once.
    if (round % 2 == 1) {
      const std::size_t shortest = 3 + below(4);
      for (std::string& pattern : patterns) {
        if (pattern.size() < shortest) pattern.clear();
      }
    }
    const NameFinder finder = NameFinder::build(patterns);
    for (int index = 0; index < 10; ++index) {
      // Random pieces around patterns, some in capitals.
      std::string text = draw(30);
      for (std::size_t count = below(4); count > 0; --count) {
        std::string pattern = patterns[below(patterns.size())];
        if (below(2) == 0) {
          std::ranges::transform(pattern, pattern.begin(), [](char byte) { return std::toupper(byte); });
        }
        text += pattern + draw(12);
      }
      std::vector<std::int32_t> found;
      finder.addFound(text, found);
      ASSERT_EQ(found, plainOccurrences(patterns, text)) << round << ":" << index;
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
