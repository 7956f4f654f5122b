#include "store/search/segment_trigrams.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "platform/text/utf8.h"
#include "store/search/chunk_character_pairs.h"
#include "store/search/tests/search_fixtures.h"
#include "store/search/transcript_search.h"

namespace nuvaro::store::testing {
namespace {

TEST(SegmentTrigramsTest, RunsHoldingAWordAtEitherPlaceAndTheTextsTheyCannotFind) {
  SegmentTrigrams trigrams;
  trigrams.add(1, "予算案");
  trigrams.add(2, "の予算");
  trigrams.add(3, "予算");           // two scalars: no run
  trigrams.add(4, "AbC");           // ASCII letters as LIKE folds them
  trigrams.add(5, "bad \xFF text");  // not UTF-8: a candidate of every word
  trigrams.add(6, "ab");
  trigrams.add(7, "予算案");         // a run already there
  trigrams.seal();
  trigrams.add(8, "abab");  // added, not sealed: not found yet
  struct Case {
    std::string word;
    std::optional<TrigramCandidates> expected;
  };
  const std::vector<Case> cases = {
      {"予算", TrigramCandidates{{"の予算", "予算案"}, {3, 5}}},
      {"AB", TrigramCandidates{{"abc"}, {5, 6}}},
      {"bc", TrigramCandidates{{"abc"}, {5}}},
      {"ba", TrigramCandidates{{"bad"}, {5}}},
      {"xz", TrigramCandidates{{}, {5}}},
      {"予", std::nullopt},
      {"予算案", std::nullopt},
      {"\xFF" "a", std::nullopt},
  };
  for (const auto& [word, expected] : cases) {
    SCOPED_TRACE(word);
    EXPECT_EQ(trigrams.candidates(word), expected);
  }
  trigrams.seal();
  EXPECT_EQ(trigrams.candidates("ba"), (TrigramCandidates{{"aba", "bab", "bad"}, {5}}));
  EXPECT_EQ(trigrams.lastKey(), 8);
}

// Rows of every kind, some added one by one and the rest made in batches of
// their own and taken in order, as a long read makes them on its threads.
std::vector<std::pair<std::int64_t, std::string>> mixedRows() {
  const std::vector<std::string> texts = {"予算案の件", "AbC の予算", "予算", "bad \xFF text", "ab", "会議の予算案",
                                          "abab",      "xyz",          "予算案", "",            "Q", "見積を出す"};
  std::vector<std::pair<std::int64_t, std::string>> rows;
  for (std::int64_t key = 1; key <= 60; ++key) rows.emplace_back(key * 3, texts[static_cast<std::size_t>(key) % texts.size()]);
  return rows;
}

const std::vector<std::string> kPairWords = {"予算", "算案", "AB", "bc", "ba", "xz", "見積", "の予", "yz", "Q"};

// Many rows far apart (gaps of several bytes), every one holding a pair
// that all hold and a few pairs of its own, some ill-formed, row 0 first:
// a batch of them outgrows whatever room it started with.
std::vector<std::pair<std::int64_t, std::string>> manyRows() {
  std::vector<std::pair<std::int64_t, std::string>> rows = {{0, "見積の件"}};
  for (std::int64_t index = 1; index <= 300; ++index) {
    std::string text = "見積";
    for (char32_t scalar = U'\u4E00' + static_cast<char32_t>(index % 97); scalar < U'\u4E00' + 200; scalar += 37) {
      platform::appendUtf8(text, scalar);
    }
    text += index % 2 == 0 ? "AB見積" : "ab";
    if (index % 50 == 0) text += "\xFF";
    rows.emplace_back(index * 1000 + index % 7, text);
  }
  return rows;
}

const std::vector<std::string> kManyPairWords = {"見積", "積一", "AB", "ab", "b見", "乀乥", "乀乁", "zz"};

// The same rows into one copy one by one, and into another (empty, or
// holding the first few) in batches of copies made apart: the candidates of
// every word are the same.
template <class Copy>
void expectBatchesGiveWhatOneByOneGives(const std::vector<std::pair<std::int64_t, std::string>>& rows,
                                        const std::vector<std::string>& words, std::size_t batchRows) {
  Copy oneByOne;
  for (const auto& [key, text] : rows) oneByOne.add(key, text);
  oneByOne.finish(rows.size());
  for (const std::size_t kept : {std::size_t{0}, std::size_t{7}}) {
    SCOPED_TRACE(kept);
    Copy batched;
    for (std::size_t index = 0; index < kept; ++index) batched.add(rows[index].first, rows[index].second);
    for (std::size_t start = kept; start < rows.size(); start += batchRows) {
      KeptRowBatch batch;
      for (std::size_t index = start; index < std::min(rows.size(), start + batchRows); ++index) {
        batch.add(rows[index].first, rows[index].second);
      }
      batched.addCopy(Copy::of(batch));
    }
    batched.finish(rows.size());
    EXPECT_EQ(batched.lastKey(), oneByOne.lastKey());
    for (const std::string& word : words) {
      SCOPED_TRACE(word);
      EXPECT_EQ(batched.candidates(word), oneByOne.candidates(word));
    }
  }
}

TEST(SegmentTrigramsTest, BatchesMadeApartAndTakenInOrderGiveWhatAddingOneByOneGives) {
  expectBatchesGiveWhatOneByOneGives<SegmentTrigrams>(mixedRows(), kPairWords, 11);
  expectBatchesGiveWhatOneByOneGives<SegmentTrigrams>(manyRows(), kManyPairWords, 120);
}

TEST(ChunkCharacterPairsTest, BatchesMadeApartAndTakenInOrderGiveWhatAddingOneByOneGives) {
  expectBatchesGiveWhatOneByOneGives<ChunkCharacterPairs>(mixedRows(), kPairWords, 11);
  expectBatchesGiveWhatOneByOneGives<ChunkCharacterPairs>(manyRows(), kManyPairWords, 120);
}

// Every search through runs kept from one call to the next, against the
// same search without them, after each kind of write.
class KeptTrigramSearchTest : public SearchTest {
 protected:
  void expectFreshPages(const std::string& after) {
    SCOPED_TRACE("after " + after);
    const std::vector<SegmentMatch> matches = {
        {.terms = {"予算"}},                                // common, anywhere in the text
        {.terms = {"予算"}, .limit = 2},                    // a page boundary
        {.terms = {"予算"}, .limit = -1},                   // no page at all
        {.terms = {"会議", "予算"}},                        // two two-character words
        {.terms = {"スケジュール", "予算"}},                // with a full-text word
        {.terms = {"スケジュール", "予算"}, .limit = 1},
        {.terms = {"葵商"}},                                // rare
        {.terms = {"ok"}},                                  // ASCII in other case
        {.terms = {"予算"}, .interval = intervalBetween(3, 7)},
        {.terms = {"予算"}, .interval = intervalBetween(100, 200)},  // no segment in the period
        {.terms = {"無し"}},                                // no segment
        {.terms = {"予算"}, .byRelevance = true},
    };
    for (const SegmentMatch& match : matches) {
      SCOPED_TRACE(match.terms.front() + (match.terms.size() > 1 ? " " + match.terms.back() : ""));
      SegmentMatch paged = match;
      if (paged.limit == 0) paged.limit = 100;
      // Page after page, up to the end.
      for (int page = 0; page < 8; ++page) {
        auto fresh = searchSegments(openReader(), paged, core::RetrievalScope::all());
        auto kept = searchSegments(openReader(), paged, core::RetrievalScope::all(), &trigrams_);
        // Before any runs are kept: the newest three segments read first.
        KeptSegmentTrigrams unkept(3);
        auto first = searchSegments(openReader(), paged, core::RetrievalScope::all(), &unkept);
        ASSERT_TRUE(fresh.has_value());
        ASSERT_TRUE(kept.has_value());
        ASSERT_TRUE(first.has_value());
        EXPECT_EQ(kept->items, fresh->items);
        EXPECT_EQ(first->items, fresh->items);
        if (fresh->items.empty() || paged.byRelevance) break;
        paged.after = fresh->items.back().position;
      }
    }
  }

  KeptSegmentTrigrams trigrams_{0};  // no segment read before the runs are kept
};

TEST_F(KeptTrigramSearchTest, PagesAreTheFreshPagesThroughAppendsReplacementsAndDeletions) {
  addSession({.id = "S1", .startedAt = 1000});
  addSession({.id = "S2", .startedAt = 2000});
  addSegment({.id = "start", .sessionID = "S1", .startedAt = 1, .text = "予算の話"});
  addSegment({.id = "middle", .sessionID = "S1", .startedAt = 2, .text = "来期の予算案と会議"});
  addSegment({.id = "end", .sessionID = "S2", .startedAt = 3, .text = "スケジュールと予算"});
  addSegment({.id = "whole", .sessionID = "S2", .startedAt = 4, .text = "予算"});
  addSegment({.id = "short", .sessionID = "S2", .startedAt = 5, .text = "予"});
  addSegment({.id = "ascii", .sessionID = "S1", .startedAt = 6, .text = "It is OK"});
  addSegment({.id = "ascii-whole", .sessionID = "S1", .startedAt = 7, .text = "Ok"});
  addSegment({.id = "rare", .sessionID = "S2", .startedAt = 8, .text = "葵商事さん"});
  addSegment({.id = "loose", .startedAt = 9, .text = "予算だけ"});  // no session: never a hit
  expectFreshPages("the first read");

  addSegment({.id = "appended", .sessionID = "S2", .startedAt = 10, .text = "新しい予算"});
  addSegment({.id = "appended-whole", .sessionID = "S2", .startedAt = 11, .text = "予算"});
  addSegment({.id = "appended-ascii", .sessionID = "S2", .startedAt = 12, .text = "BOOK"});
  expectFreshPages("appended segments");

  // A text changed as the store changes it: the old segment goes, the new
  // one comes under a new seq; the last one again under its own id.
  run("DELETE FROM transcript_segments WHERE id = 'middle'");
  addSegment({.id = "middle-again", .sessionID = "S1", .startedAt = 2, .text = "会議で葵商の話"});
  expectFreshPages("a text changed");
  run("DELETE FROM transcript_segments WHERE id = 'middle-again'");
  addSegment({.id = "middle-again", .sessionID = "S1", .startedAt = 2, .text = "会議のスケジュールの予算"});
  expectFreshPages("the last text changed under its id");

  run("DELETE FROM transcript_segments WHERE id IN ('start', 'whole')");
  expectFreshPages("older segments deleted");
  run("DELETE FROM transcript_segments WHERE seq = (SELECT max(seq) FROM transcript_segments)");
  expectFreshPages("the last segment deleted");
  addSegment({.id = "after-deletion", .sessionID = "S1", .startedAt = 13, .text = "ok、予算は"});
  expectFreshPages("a segment under a seq used before");
  run("DELETE FROM transcript_segments");
  expectFreshPages("every segment deleted");
}

TEST_F(KeptTrigramSearchTest, AFirstSearchTakesAPageFoundAmongTheNewestAndLeavesTheRunsToBeMadeAfter) {
  addSession({.id = "S1", .startedAt = 1000});
  addSegment({.id = "rare", .sessionID = "S1", .startedAt = 1, .text = "葵商事さん"});
  for (int index = 0; index < 6; ++index) {
    addSegment({.id = "g" + std::to_string(index), .sessionID = "S1", .startedAt = 2 + index, .text = "予算の話"});
  }
  const StoreReader reader = openReader();
  const auto all = core::RetrievalScope::all();
  // Columns: the match, and whether the page lies among the newest four.
  const std::vector<std::pair<SegmentMatch, bool>> cases{
      {{.terms = {"予算"}, .limit = 3}, true},
      {{.terms = {"予算"}, .limit = 5}, false},
      {{.terms = {"葵商"}, .limit = 10}, false},
      {{.terms = {"無し"}, .limit = 10}, false},
      {{.terms = {"予算"}, .interval = intervalBetween(5, 7), .limit = 10}, true},  // the whole period
  };
  for (const auto& [match, amongNewest] : cases) {
    SCOPED_TRACE(match.terms.front() + " " + std::to_string(match.limit));
    KeptSegmentTrigrams kept(4);
    EXPECT_EQ(valueOf(searchSegments(reader, match, all, &kept)).items, valueOf(searchSegments(reader, match, all)).items);
    EXPECT_EQ(kept.holds(), !amongNewest);
    EXPECT_EQ(kept.awaited(), amongNewest);
    // As the upkeep makes them, off the call's path.
    EXPECT_EQ(valueOf(reader.read([&](platform::Connection& db) { return kept.bringUpToDate(db); })), true);
    EXPECT_TRUE(kept.holds());
    EXPECT_FALSE(kept.awaited());
  }
}

TEST_F(KeptTrigramSearchTest, AReadOfEveryRowLeavesTheConnectionsPageCacheAsItWas) {
  addSession({.id = "S1", .startedAt = 1000});
  addSegment({.id = "g", .sessionID = "S1", .startedAt = 1, .text = "予算の話"});
  const StoreReader reader = openReader();
  auto size = reader.read([&](platform::Connection& db) -> std::expected<std::int64_t, platform::SqlError> {
    if (auto set = db.execute("PRAGMA cache_size = -32768"); !set) return std::unexpected(set.error());
    if (auto made = trigrams_.current(db); !made) return std::unexpected(made.error());
    auto read = db.prepare("PRAGMA cache_size");
    if (!read) return std::unexpected(read.error());
    auto pages = read->fetchOne([](platform::Statement& row) { return row.int64(0); });
    if (!pages) return std::unexpected(pages.error());
    return pages->value_or(0);
  });
  EXPECT_EQ(valueOf(size), -32768);
  EXPECT_TRUE(trigrams_.holds());
}

}  // namespace
}  // namespace nuvaro::store::testing
