/*
 * Checks the arithmetic that decides which transcript lines go into a prompt and which of the
 * cited line numbers are kept. Many cases build lines with lineOf, where the size is a plain
 * number, and compare the line numbers that come back; numberedLines and sixLines serve where the
 * text or the speaker matters. The groupings build on one another: userLineWindows makes windows,
 * windowBatches packs them, and userAnchoredNumbers leads cited numbers back to the user's lines.
 * The last tests cover eventKind and speakerNames from the assembly step.
 */
#include "worker/engines/language/line_numbering.h"

#include <gtest/gtest.h>

#include "worker/engines/language/enrichment_assembly.h"

namespace nuvaro::worker {
namespace {

using Numbers = std::vector<std::int64_t>;

Numbers numbersOf(const LineList& lines) {
  Numbers numbers;
  for (const auto& line : lines) numbers.push_back(line.number);
  return numbers;
}

// A line whose prompt has exactly `characters` characters.
NumberedLine lineOf(std::int64_t number, std::int64_t characters, bool isUser = false) {
  // The prompt has no "[n] speaker:" prefix, so the size given here is the line's whole cost in
  // the budget cases.
  return {number, isUser, std::string(static_cast<std::size_t>(characters), 'x'), characters};
}

// Lines 1 to 6, of which 2, 3 and 6 are the user's.
LineList sixLines() {
  std::vector<EnrichmentRequest::Line> request;
  // numberedLines numbers by position from 1, so i is also the number the line ends up with.
  for (int i = 1; i <= 6; ++i) request.push_back({i == 2 || i == 3 || i == 6, "S", "t" + std::to_string(i)});
  return numberedLines(request);
}

TEST(LineNumberingTest, NumbersLinesWithTheirPrompts) {
  auto lines = numberedLines(std::vector<EnrichmentRequest::Line>{{false, "相手A", "来週送ります"}, {true, "自分", "e\u0301"}});
  ASSERT_EQ(lines.size(), 2u);
  // The size includes the prefix: "[1] 相手A: " is 9 characters and the text 6.
  EXPECT_EQ(lines[0], (NumberedLine{1, false, "[1] 相手A: 来週送ります", 15}));
  EXPECT_EQ(lines[1].prompt, "[2] 自分: e\u0301");
  EXPECT_EQ(lines[1].characters, 9);  // "e" + combining acute is one character
  EXPECT_TRUE(numberedLines({}).empty());
  EXPECT_EQ(joinedPrompts(lines), "[1] 相手A: 来週送ります\n[2] 自分: e\u0301");
  EXPECT_EQ(joinedPrompts({}), "");
}

TEST(LineNumberingTest, MentionedCounterpartsSearchTextsOnlyWithRepeats) {
  // B社 is found nowhere but in a speaker label, which does not count as a mention.
  std::vector<EnrichmentRequest::Line> request{{false, "B社", "A社の田中です"}, {true, "自分", "よろしく"}};
  EXPECT_EQ(mentionedCounterparts(std::vector<std::string>{"A社", "B社", "A社"}, request),
            (std::vector<std::string>{"A社", "A社"}));
  // Canonically equivalent spellings match; a match never ends inside a character.
  std::vector<EnrichmentRequest::Line> accented{{false, "x", "Caf\u00e9 Co"}, {false, "y", "Tokyo\u0301"}};
  // The name comes back in the caller's spelling, not the text's. Tokyo fails because its last "o"
  // and the combining accent form one character.
  EXPECT_EQ(mentionedCounterparts(std::vector<std::string>{"Cafe\u0301", "Tokyo"}, accented),
            (std::vector<std::string>{"Cafe\u0301"}));
}

TEST(LineNumberingTest, SummaryChunksKeepLongLinesAlone) {
  LineList lines{lineOf(1, 6), lineOf(2, 6), lineOf(3, 25)};
  auto chunks = summaryChunks(lines, 10);
  ASSERT_EQ(chunks.size(), 3u);
  EXPECT_EQ(numbersOf(chunks[2]), Numbers{3});
  // 5 + 5 = 10 fills the limit exactly. The newline that joinedPrompts puts between lines is not
  // counted, or the pair would cost 11 and split.
  auto together = summaryChunks(LineList{lineOf(1, 5), lineOf(2, 5), lineOf(3, 1)}, 10);
  ASSERT_EQ(together.size(), 2u);
  EXPECT_EQ(numbersOf(together[0]), (Numbers{1, 2}));
  EXPECT_TRUE(summaryChunks({}, 10).empty());
}

TEST(LineNumberingTest, ChosenLinesFollowTheChunk) {
  LineList chunk{lineOf(4, 1), lineOf(5, 1), lineOf(6, 1)};
  // The result has the chunk's order and one copy of each line, whatever the order and repeats of
  // the numbers; 99 is not in the chunk and drops out.
  EXPECT_EQ(numbersOf(chosenLines(chunk, Numbers{6, 4, 6, 99})), (Numbers{4, 6}));
  EXPECT_TRUE(chosenLines(chunk, Numbers{1, 2}).empty());
  EXPECT_TRUE(chosenLines(chunk, Numbers{}).empty());
}

TEST(LineNumberingTest, TrimmedKeyLinesShareTheBudget) {
  // 2000 over three selections: 666 each; a long first line is still kept.
  std::vector<LineList> selections{{lineOf(1, 600), lineOf(2, 66), lineOf(3, 1)},
                                   {lineOf(10, 700), lineOf(11, 1)},
                                   {},
                                   {lineOf(20, 300), lineOf(21, 200), lineOf(22, 1)}};
  EXPECT_EQ(numbersOf(trimmedKeyLines(selections, 2000)), (Numbers{1, 10, 20, 21}));  // share 500
  std::vector<LineList> three{{lineOf(1, 600), lineOf(2, 66), lineOf(3, 1)}, {lineOf(4, 1)}, {lineOf(5, 1)}};
  EXPECT_EQ(numbersOf(trimmedKeyLines(three, 2000)), (Numbers{1, 2, 4, 5}));  // 600 + 66 = 666 fits
  EXPECT_TRUE(trimmedKeyLines(std::vector<LineList>{{}, {}}, 2000).empty());
  EXPECT_TRUE(trimmedKeyLines({}, 2000).empty());
}

TEST(LineNumberingTest, UserLineWindowsAndBatches) {
  auto windows = userLineWindows(sixLines());
  ASSERT_EQ(windows.size(), 3u);
  EXPECT_EQ(numbersOf(windows[0]), (Numbers{1, 2}));
  EXPECT_EQ(numbersOf(windows[1]), Numbers{3});
  EXPECT_EQ(numbersOf(windows[2]), (Numbers{5, 6}));
  EXPECT_TRUE(userLineWindows(LineList{lineOf(1, 1), lineOf(2, 1)}).empty());
  EXPECT_EQ(numbersOf(userLineWindows(LineList{lineOf(1, 1, true)})[0]), Numbers{1});

  std::vector<LineList> sized{{lineOf(1, 1000), lineOf(2, 1000, true)},
                              {lineOf(3, 2500, true)},
                              {lineOf(5, 10), lineOf(6, 10, true)},
                              {lineOf(7, 10, true)}};
  // 1000 + 1000 = 2000 just fits. The 2500 window closes that batch and fills its own, then 20 +
  // 10 = 30 share the last.
  auto batches = windowBatches(sized, 2000);
  ASSERT_EQ(batches.size(), 3u);
  EXPECT_EQ(numbersOf(batches[0]), (Numbers{1, 2}));
  EXPECT_EQ(numbersOf(batches[1]), Numbers{3});  // never split, however long
  EXPECT_EQ(numbersOf(batches[2]), (Numbers{5, 6, 7}));
  EXPECT_TRUE(windowBatches({}, 2000).empty());
}

TEST(LineNumberingTest, SpeakerNameLinesTakeTheOpeningAndTheLinesAroundSan) {
  std::vector<EnrichmentRequest::Line> request;
  for (int i = 1; i <= 100; ++i) request.push_back({false, "相手A", i == 60 ? "田中さん、どうですか" : "はい"});
  auto lines = numberedLines(request);
  Numbers expected;
  for (int i = 1; i <= 40; ++i) expected.push_back(i);
  expected.insert(expected.end(), {59, 60, 61});
  EXPECT_EQ(numbersOf(speakerNameLines(lines, 100000)), expected);

  LineList thirty;
  for (int i = 1; i <= 30; ++i) thirty.push_back(lineOf(i, 10));
  EXPECT_EQ(speakerNameLines(thirty, 300).size(), 30u);
  EXPECT_EQ(speakerNameLines(thirty, 299).size(), 29u);  // the leading run that fits
  // Unlike summaryChunks and trimmedKeyLines, a first line over the budget is not kept.
  EXPECT_TRUE(speakerNameLines(LineList{lineOf(1, 50)}, 49).empty());
  // "さ" with a voicing mark is "ざ": no さん there.
  auto voiced = numberedLines(std::vector<EnrichmentRequest::Line>(45, {false, "A", "さ\u3099ん"}));
  // All 45 lines hold the code points さ and ん, so a match inside a character would return 45
  // instead of the opening 40.
  EXPECT_EQ(speakerNameLines(voiced, 100000).size(), 40u);
}

TEST(LineNumberingTest, KeptAndAnchoredNumbers) {
  LineList lines;
  for (int i = 1; i <= 10; ++i) lines.push_back(lineOf(i, 1));
  // Repeats survive here, unlike in chosenLines; unknown numbers are dropped.
  EXPECT_EQ(keptLineNumbers(Numbers{3, 99, 3}, lines), (Numbers{3, 3}));
  EXPECT_TRUE(keptLineNumbers(Numbers{1}, LineList{}).empty());

  // The batch of the windows [1, 2], [3], [5, 6].
  LineList batch;
  for (const auto& window : userLineWindows(sixLines())) batch.insert(batch.end(), window.begin(), window.end());
  struct Case {
    Numbers cited;
    Numbers anchored;
  };
  // A cited line of the other side leads to the user line after it, so 1 gives 2 and 5 gives 6.
  // Results are sorted without repeats. 4 is missing from the batch, so it gives nothing.
  for (const auto& [cited, anchored] : std::vector<Case>{
           {{1}, {2}}, {{5}, {6}}, {{2, 1, 2}, {2}}, {{6, 3}, {3, 6}}, {{4}, {}}, {{9}, {}}}) {
    EXPECT_EQ(userAnchoredNumbers(cited, batch), anchored) << ::testing::PrintToString(cited);
  }
}

TEST(EnrichmentAssemblyTest, KindWordsTranslateOnWholeText) {
  EXPECT_EQ(eventKind("決定"), "decision");
  EXPECT_EQ(eventKind("予定"), "plan");
  EXPECT_EQ(eventKind("事実"), "fact");
  EXPECT_EQ(eventKind("plan"), "plan");
  // A longer text that merely starts with a known word passes through unchanged.
  EXPECT_EQ(eventKind("決定事項"), "決定事項");
}

TEST(EnrichmentAssemblyTest, SpeakerNamesKeepOnlyShownLines) {
  LineList shown{lineOf(2, 1), lineOf(3, 1)};
  std::vector<SpeakerNameLine> names{{"相手A", "田中", 3}, {"相手B", "鈴木", 7}, {"相手A", "田中", 2}};
  auto kept = speakerNames(names, shown);
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0], (GeneratedSpeakerName{"相手A", "田中", 3}));
  EXPECT_EQ(kept[1].lineNumber, 2);
}

}  // namespace
}  // namespace nuvaro::worker
