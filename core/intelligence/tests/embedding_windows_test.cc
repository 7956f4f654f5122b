/*
 * Checks how transcript lines are cut into overlapping windows of text under a dated header, and
 * how several ranked id lists are merged into one. The window tests build numbered lines and
 * compare the first and last sequence numbers, then look at the full text separately.
 */
#include "core/intelligence/embedding_windows.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/intelligence/tests/calendar_fixtures.h"

namespace nuvaro::core {
namespace {

using testing::at;
using testing::zone;

// Sequence numbers start at 101, so a window that reported list positions instead of them would
// fail.
std::vector<EmbeddingWindow::Line> lines(int count) {
  std::vector<EmbeddingWindow::Line> out;
  for (int i = 1; i <= count; ++i) out.push_back({100 + i, "l" + std::to_string(i)});
  return out;
}

std::vector<std::pair<std::int64_t, std::int64_t>> spans(const std::vector<EmbeddingWindow>& windows) {
  std::vector<std::pair<std::int64_t, std::int64_t>> out;
  for (const auto& w : windows) out.emplace_back(w.firstSeq, w.lastSeq);
  return out;
}

// A window holds up to five lines and the next one starts three lines further on. Eight lines give
// 101 to 105 and 104 to 108, and since the second reaches the last line, no third window of mere
// overlap follows. A ninth line opens one at 107.
TEST(EmbeddingWindowTest, WindowsOverlapByTwoLines) {
  const auto tokyo = zone("Asia/Tokyo");
  const EmbeddingWindow::Context context{"S1", at(tokyo, 2025, 6, 18, 10), std::nullopt, std::nullopt, std::nullopt};
  using Spans = std::vector<std::pair<std::int64_t, std::int64_t>>;
  EXPECT_TRUE(EmbeddingWindow::windows({}, context, tokyo).empty());
  EXPECT_EQ(spans(EmbeddingWindow::windows(lines(1), context, tokyo)), (Spans{{101, 101}}));
  EXPECT_EQ(spans(EmbeddingWindow::windows(lines(5), context, tokyo)), (Spans{{101, 105}}));
  EXPECT_EQ(spans(EmbeddingWindow::windows(lines(6), context, tokyo)), (Spans{{101, 105}, {104, 106}}));
  EXPECT_EQ(spans(EmbeddingWindow::windows(lines(8), context, tokyo)), (Spans{{101, 105}, {104, 108}}));
  EXPECT_EQ(spans(EmbeddingWindow::windows(lines(9), context, tokyo)), (Spans{{101, 105}, {104, 108}, {107, 109}}));
  // The windows start at 101, 104, 107 and 110.
  EXPECT_EQ(EmbeddingWindow::windows(lines(12), context, tokyo).size(), 4u);
  const auto six = EmbeddingWindow::windows(lines(6), context, tokyo);
  EXPECT_EQ(six[1], (EmbeddingWindow{"S1", 104, 106, "2025-06-18\nl4\nl5\nl6"}));
}

TEST(EmbeddingWindowTest, HeaderNamesTheDayInTheCalendarsZone) {
  const auto tokyo = zone("Asia/Tokyo");
  const auto utc = platform::Calendar::utc();
  // 20:00 UTC is 05:00 on the next day in Tokyo, so the header date depends on the calendar passed
  // in.
  const Date lateUTC = at(utc, 2025, 6, 18, 20);
  const std::vector<EmbeddingWindow::Line> one{{7, ""}};
  // The empty string adds no separator, just like the absent fields. The header still ends in a
  // newline although the line's text is empty.
  const EmbeddingWindow::Context bare{"S", lateUTC, "", std::nullopt, std::nullopt};
  EXPECT_EQ(EmbeddingWindow::windows(one, bare, tokyo)[0].text, "2025-06-19\n");
  EXPECT_EQ(EmbeddingWindow::windows(one, bare, utc)[0].text, "2025-06-18\n");
  // A field of one space is not treated as empty: it keeps its place between two separators, which
  // makes three spaces in the header.
  const EmbeddingWindow::Context full{"S", lateUTC, "Zoom", " ", "週次定例"};
  EXPECT_EQ(EmbeddingWindow::windows(one, full, utc)[0].text, "2025-06-18 Zoom   週次定例\n");
}

TEST(RankFusionTest, SumsReciprocalRanks) {
  using Lists = std::vector<std::vector<std::string>>;
  using Ids = std::vector<std::string>;
  EXPECT_TRUE(reciprocalRankFusion(Lists{}, 60).empty());
  EXPECT_TRUE(reciprocalRankFusion(Lists{{}, {}}, 60).empty());
  EXPECT_EQ(reciprocalRankFusion(Lists{{"c", "a", "b"}}, 60), (Ids{"c", "a", "b"}));
  // a: 1/61 + 1/62 ties exactly with b: 1/62 + 1/61; a was seen first.
  EXPECT_EQ(reciprocalRankFusion(Lists{{"a", "b"}, {"b", "a"}}, 60), (Ids{"a", "b"}));
  // The mirrored lists tie as well, so the order comes from first appearance and not from the ids'
  // text order.
  EXPECT_EQ(reciprocalRankFusion(Lists{{"b", "a"}, {"a", "b"}}, 60), (Ids{"b", "a"}));
  // Only in the second list at 0 (1/61) beats only in the first list at 1 (1/62).
  EXPECT_EQ(reciprocalRankFusion(Lists{{"x", "y"}, {"z"}}, 60), (Ids{"x", "z", "y"}));
  // Repeats inside one list count each time.
  EXPECT_EQ(reciprocalRankFusion(Lists{{"p", "q", "q"}}, 60), (Ids{"q", "p"}));
}

}  // namespace
}  // namespace nuvaro::core
