/*
 * Checks how UTF-8 text is split into user-perceived characters: hand-written cluster tables,
 * invalid bytes, the prefix, suffix and slice functions, and random text. The tables hold clusters
 * or byte offsets, and boundaries, counts and views are compared with them. For random text the
 * expected boundaries come from a separate ICU iterator run over the same bytes, so a disagreement
 * with ICU shows up even for mixtures nobody listed. The last test counts the same text on four
 * threads at once.
 */
#include "platform/text/graphemes.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <unicode/brkiter.h>
#include <unicode/utext.h>

namespace nuvaro::platform {
namespace {

// Used to show that the clusters cover a text in order, with no gap and no overlap.
std::string join(const std::vector<std::string_view>& parts) {
  std::string out;
  for (const auto part : parts) out += part;
  return out;
}

struct ClusterCase {
  std::vector<std::string> clusters;
};

TEST(Graphemes, ClustersOfTrickySequences) {
  const ClusterCase cases[] = {
      {{}},
      {{"a", "b", "c"}},
      {{"\r\n"}},
      {{"a", "\r\n", "b"}},
      {{"\n", "\r"}},
      {{"\r", "\r\n", "\n"}},
      {{"e\u0301", "x"}},                                       // combining acute
      {{"a\u0323\u0301"}},                                      // two combining marks
      {{"\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466"}},  // family ZWJ sequence
      {{"\U0001F3F3\uFE0F\u200D\U0001F308", "!"}},              // rainbow flag
      {{"\U0001F1EF\U0001F1F5", "\U0001F1FA\U0001F1F8"}},       // two flags
      {{"\U0001F1EF\U0001F1F5", "\U0001F1FA"}},                 // a flag and a lone indicator
      {{"x", "\U0001F44D\U0001F3FD"}},                          // skin-tone modifier
      {{"1\uFE0F\u20E3"}},                                      // keycap on an ASCII digit
      {{"a\u200D", "b"}},                                       // ZWJ extends the letter before it
      {{"x", "\u06001", "y"}},                                  // prepended number sign
      {{"\u1100\u1161\u11A8", "한"}},                           // conjoining jamo, precomposed
      {{"ｶﾞ", "ｱ"}},                                            // half-width voiced mark joins
      {{"今", "日", "は", "M", "T", "G", "で", "し", "た"}},
      {{"\r\n", "\u0301"}},                                     // marks never attach to LF
      {{"\x01", "\u0301"}},                                     // nor to other controls
      {{"\u0915\u093E", "\u0915\u094D\u0937", "a"}},           // spacing mark; virama conjunct
      {{"\U0001F600\u0301", "\U0001F600"}},                     // a mark after an emoji
  };
  for (const auto& c : cases) {
    std::string text;
    std::vector<std::size_t> boundaries{0};
    for (const auto& cluster : c.clusters) {
      text += cluster;
      boundaries.push_back(text.size());
    }
    SCOPED_TRACE(text);
    EXPECT_EQ(graphemeCount(text), c.clusters.size());
    EXPECT_EQ(graphemeBoundaries(text), boundaries);
    const auto views = graphemes(text);
    EXPECT_EQ(std::vector<std::string>(views.begin(), views.end()), c.clusters);
  }
}

TEST(Graphemes, InvalidBytesReadAsReplacementCharacters) {
  // Offsets count the bytes of the input, not the 3 bytes of U+FFFD: in "\xFF\xCC\x81" the bad
  // byte takes 1 and the mark 2, so the cluster ends at 3. Literals are split before "b" because a
  // hex escape would take it as one more digit.
  const std::pair<std::string, std::vector<std::size_t>> cases[] = {
      {"a\xFF" "b", {0, 1, 2, 3}},
      {"\xE3\x81" "b", {0, 2, 3}},             // a truncated sequence is one unit
      {"\xFF\xCC\x81", {0, 3}},                // a mark attaches to the replacement
      {"a\x80\x80", {0, 1, 2, 3}},
  };
  for (const auto& [text, boundaries] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(graphemeBoundaries(text), boundaries);
    // The list holds both the start and the end of the text, hence one entry more than there are
    // clusters.
    EXPECT_EQ(graphemeCount(text), boundaries.size() - 1);
  }
}

TEST(Graphemes, PrefixSliceAndSuffixKeepClustersWhole) {
  // Clusters: "é" (decomposed), a flag, CR LF, "x", a thumbs-up with a skin tone.
  const std::string text = "e\u0301\U0001F1EF\U0001F1F5\r\nx\U0001F44D\U0001F3FD";
  // The largest size_t. In the slice that starts at 3, start + count would wrap round to 2, so the
  // end cannot be found by a plain sum.
  constexpr std::size_t kAll = static_cast<std::size_t>(-1);

  const std::pair<std::size_t, std::string> prefixes[] = {
      {0, ""}, {1, "e\u0301"}, {3, "e\u0301\U0001F1EF\U0001F1F5\r\n"}, {5, text}, {kAll, text}};
  for (const auto& [count, expected] : prefixes) {
    EXPECT_EQ(graphemePrefix(text, count), expected) << count;
    // The prefix and what is left after dropping it must rebuild the text exactly, also for a
    // count of 0 and for counts past the end.
    EXPECT_EQ(expected + std::string(droppingFirstGraphemes(text, count)), text) << count;
  }

  const std::pair<std::size_t, std::string> suffixes[] = {
      {0, ""}, {1, "\U0001F44D\U0001F3FD"}, {3, "\r\nx\U0001F44D\U0001F3FD"}, {5, text}, {kAll, text}};
  for (const auto& [count, expected] : suffixes) {
    EXPECT_EQ(graphemeSuffix(text, count), expected) << count;
    EXPECT_EQ(std::string(droppingLastGraphemes(text, count)) + expected, text) << count;
  }

  struct SliceCase {
    std::size_t start, count;
    std::string expected;
  };
  const SliceCase slices[] = {
      {0, 2, "e\u0301\U0001F1EF\U0001F1F5"},
      {1, 2, "\U0001F1EF\U0001F1F5\r\n"},
      {2, 1, "\r\n"},
      {3, kAll, "x\U0001F44D\U0001F3FD"},
      {4, 9, "\U0001F44D\U0001F3FD"},
      {2, 0, ""},
      {5, 1, ""},
      {9, 1, ""},
  };
  for (const auto& s : slices) {
    SCOPED_TRACE(testing::Message() << s.start << "+" << s.count);
    const std::string_view slice = graphemeSlice(text, s.start, s.count);
    EXPECT_EQ(slice, s.expected);
    // Empty slices, such as those starting at 5 or 9, must also point into the text or at its end.
    EXPECT_GE(slice.data(), text.data());
    EXPECT_LE(slice.data() + slice.size(), text.data() + text.size());
  }

  // The comparison is strict: 5 clusters exceed 4 but not 5.
  EXPECT_TRUE(graphemeCountExceeds(text, 4));
  EXPECT_FALSE(graphemeCountExceeds(text, 5));
  EXPECT_FALSE(graphemeCountExceeds("", 0));
}

// Boundaries from one ICU iterator over the whole text, without shortcuts.
std::vector<std::size_t> referenceBoundaries(const std::string& text) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> iterator(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  UText utext = UTEXT_INITIALIZER;
  // The iterator reads the UTF-8 bytes through the UText, so the positions it returns are byte
  // offsets and can be compared directly with those of graphemeBoundaries.
  utext_openUTF8(&utext, text.data(), static_cast<std::int64_t>(text.size()), &status);
  iterator->setText(&utext, status);
  std::vector<std::size_t> boundaries;
  // first() gives 0 even for an empty text, so the list is not empty and the caller can subtract 1
  // from its size.
  for (auto b = iterator->first(); b != icu::BreakIterator::DONE; b = iterator->next()) {
    boundaries.push_back(static_cast<std::size_t>(b));
  }
  utext_close(&utext);
  // ICU functions leave an earlier failure in status as it is, so this one check also covers
  // opening the text and handing it to the iterator.
  EXPECT_TRUE(U_SUCCESS(status));
  return boundaries;
}

TEST(Graphemes, PairwiseShortcutAgreesWithIcuOnMixedText) {
  // Random runs reach cases that a look at two neighbours cannot settle. Three regional indicators
  // in a row split as 2 + 1, so whether there is a break between two of them depends on how many
  // stand before.
  const std::vector<std::string> pieces = {
      "a", "Z", " ", "1", "#", "\r", "\n", "\t", "\u0301", "\u200D", "\uFE0F", "\u20E3", "\U0001F44D",
      "\U0001F3FD", "\U0001F1EF", "\U0001F1F5", "\u0600", "\u1100", "\u1161", "\u11A8", "日", "ｶ", "ﾞ",
      "\u0915", "\u094D", "\u0937", "\u093E", "\u200C", "\u00AD", "\x01", "\U0001F600", "\u3099", "か",
      "\xFF", "\xE3\x81", "\U0001F468",
  };
  // The fixed seed makes a failing text come up again on the next run with the same standard
  // library.
  std::mt19937 random(20261221);
  std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
  // A length of 0 is included, so some rounds test the empty text.
  std::uniform_int_distribution<int> length(0, 24);
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    for (int n = length(random); n > 0; --n) text += pieces[pick(random)];
    SCOPED_TRACE(text);
    const auto expected = referenceBoundaries(text);
    // ASSERT ends the test at the first bad text instead of reporting up to 3000 of them.
    ASSERT_EQ(graphemeBoundaries(text), expected);
    ASSERT_EQ(graphemeCount(text), expected.size() - 1);
    ASSERT_EQ(join(graphemes(text)), text);
  }
}

TEST(Graphemes, EachThreadGetsItsOwnIterator) {
  const std::string text = "ｶﾞｲﾄﾞ \U0001F44D\U0001F3FD and e\u0301 \U0001F1EF\U0001F1F5\r\n";
  const std::size_t expected = graphemeCount(text);
  // Each thread writes only its own element, and the elements are read after the joins, so no lock
  // is needed.
  std::vector<std::size_t> mismatches(4, 0);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < mismatches.size(); ++t) {
    // t is captured by value because the loop goes on changing it while the threads run.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i) mismatches[t] += graphemeCount(text) != expected;
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(mismatches, std::vector<std::size_t>(4, 0));
}

}  // namespace
}  // namespace nuvaro::platform
