/*
 * Checks how a drafted summary of a conversation is tied back to the transcript lines it cites.
 * Each test changes a small valid draft or the five fixture lines, runs the grounding, and
 * compares both what was kept and the counts of what was dropped. The counts matter as much as the
 * result, because they are returned even when there is no result.
 */
#include "core/intelligence/enrichment_grounding.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/intelligence/tests/calendar_fixtures.h"
#include "core/intelligence/tests/segment_fixtures.h"

namespace nuvaro::core {
namespace {

using testing::at;
using testing::segment;
using testing::zone;
using Ids = std::vector<std::string>;

ActionItemDraft commitment(std::string text, std::vector<std::int64_t> lines, ActionOwner owner,
                           std::string due = "") {
  return {std::move(text), std::move(lines), owner, std::move(due)};
}

// GoogleTest builds a new fixture for each test, so tests may alter `lines` without affecting one
// another.
class EnrichmentGroundingTest : public ::testing::Test {
 protected:
  platform::Calendar tokyo = zone("Asia/Tokyo");
  Date start = at(tokyo, 2025, 6, 18, 10);  // a Wednesday
  std::vector<Segment> lines{
      segment("s1", start, "A社の予算の資料を金曜までに送ります", SpeakerRole::user),
      segment("s2", start + 10, "資料、助かります。見積もりは来週出します", SpeakerRole::remote, "remote-1"),
      segment("s3", start + 20, "Could you send the deck?", SpeakerRole::remote, "remote-2"),
      segment("s4", start + 30, "見積もりは私から", SpeakerRole::remote, "remote-1"),
      segment("s5", start + 40, "了解です", SpeakerRole::unknown),
  };

  // The smallest draft that yields a result: a title that is not blank and one summary sentence
  // citing an existing line.
  EnrichmentDraft draft() const {
    EnrichmentDraft d;
    d.title = "  予算の打ち合わせ\n";
    d.summarySentences = {{"予算の資料を送る。", {1}}};
    return d;
  }
};

TEST_F(EnrichmentGroundingTest, NoTitleOrNoSummaryGivesNoResultButTheCounts) {
  auto d = draft();
  d.title = " \n\t ";
  d.summarySentences.push_back({"根拠なし", {}});
  d.commitments = {commitment("資料を送る", {9}, ActionOwner::me)};
  d.events = std::vector<EventDraft>{EventDraft{"x", "plan", {}, "", {}, {}, {}}};
  d.speakerNames = std::vector<SpeakerNameDraft>{{"remote-1", "鈴木", 99}};  // not looked at
  const auto none = d.grounded(lines, tokyo);
  EXPECT_FALSE(none.result);
  EXPECT_EQ(none.counts, DroppedCounts(1, 0, 1, 0, 0, 0, 0, 0));

  auto noSummary = draft();
  // Line numbers start at 1, so 0 is out of range. That drops the only sentence, and without a
  // summary there is no result.
  noSummary.summarySentences = {{"予算", {0}}};
  const auto dropped = noSummary.grounded(lines, tokyo);
  EXPECT_FALSE(dropped.result);
  EXPECT_EQ(dropped.counts.outOfRange, 1);
}

TEST_F(EnrichmentGroundingTest, SummarySentences) {
  std::vector<DraftText> sentences;
  for (int i = 1; i <= 9; ++i) sentences.push_back({"文" + std::to_string(i) + "。", {1}});
  sentences.insert(sentences.begin() + 1, DraftText{"文1。 [1]", {1}});  // repeats the first once cleaned
  sentences.push_back({"範囲外", {7, 3, 3}});
  sentences.push_back({"順番", {5, 1, 3, 2}});
  DroppedCounts counts;
  // The limit of 8 is reached before the out-of-range sentence, yet that sentence is still
  // counted.
  const auto kept = groundSummarySentences(sentences, 8, counts, lines);
  ASSERT_EQ(kept.size(), 8u);
  EXPECT_EQ(kept[0].text, "文1。");
  EXPECT_EQ(kept[1].text, "文2。");
  EXPECT_EQ(counts.outOfRange, 1);

  const auto all = groundSummarySentences(sentences, 100, counts, lines);
  EXPECT_EQ(all.back(), (GroundedText{"順番", {"s1", "s2", "s3"}}));
  // Fresh counts, so that the 1 below comes from this call alone.
  DroppedCounts negative;
  EXPECT_TRUE(groundSummarySentences(sentences, -5, negative, lines).empty());
  EXPECT_EQ(negative.outOfRange, 1);  // every sentence is still checked and counted
}

TEST_F(EnrichmentGroundingTest, CommitmentChecksAndTheirCounts) {
  auto d = draft();
  d.commitments = {
      commitment("資料を送る", {}, ActionOwner::me),                 // noEvidence
      commitment("資料を送る", {0, 1}, ActionOwner::me),             // outOfRange
      commitment("資料を送る", {1, 5}, ActionOwner::me),             // notUser (role unknown)
      commitment("見積もりを出す", {1, 2}, ActionOwner::them),       // mixedSpeakers: a line of the user
      commitment("見積もりを出す", {2, 3}, ActionOwner::them),       // mixedSpeakers: remote-1 and remote-2
      commitment("Send the deck", {3}, ActionOwner::them),           // notAPromise
      commitment("OK", {5}, ActionOwner::them),                      // unsupported
      commitment("おくる", {1}, ActionOwner::me),                    // unsupported: hiragana only
      commitment("（根拠：1行目）", {1}, ActionOwner::me),           // cleans to nothing: unsupported
      commitment("資料を送る", {1}, ActionOwner::me, " 金曜までに "),
      commitment("資料を送る", {1}, ActionOwner::me),                // same key: dropped, not counted
      commitment("見積もりを出す", {2, 4}, ActionOwner::them, "来週"),
  };
  const auto out = d.grounded(lines, tokyo);
  ASSERT_TRUE(out.result);
  // In argument order these are one each of outOfRange, notUser and noEvidence, three unsupported,
  // two zeros, two mixedSpeakers and one notAPromise.
  EXPECT_EQ(out.counts, DroppedCounts(1, 1, 1, 3, 0, 0, 2, 1));
  const auto& items = out.result->actionItems;
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].text, "資料を送る");
  EXPECT_EQ(items[0].segmentIDs, Ids{"s1"});
  EXPECT_EQ(items[0].ownerSpeakerKey, std::nullopt);
  EXPECT_EQ(items[0].dueText, "金曜までに");
  EXPECT_EQ(items[0].dueAt, at(tokyo, 2025, 6, 21));  // the end of Friday 20 June
  EXPECT_EQ(items[1].ownerSpeakerKey, "remote-1");
  EXPECT_EQ(items[1].segmentIDs, (Ids{"s2", "s4"}));
  // Next week runs from Monday 23 June, so its end is 00:00 on Monday the 30th.
  EXPECT_EQ(items[1].dueAt, at(tokyo, 2025, 6, 30));
}

TEST_F(EnrichmentGroundingTest, OwnerKeysAndPhrasesOnlyForOthers) {
  lines[2].speakerID.reset();
  lines[2].text = "Could you send the deck? 資料";
  lines[0].text = "Could you send the deck? 資料";
  auto d = draft();
  d.commitments = {commitment("資料", {3}, ActionOwner::them), commitment("資料", {1}, ActionOwner::me)};
  d.commitments.push_back(commitment("見積もり", {4}, ActionOwner::them, std::string(40, 'x')));
  lines[1].text = "資料";
  d.commitments.push_back(commitment("資料", {2}, ActionOwner::them));
  const auto out = d.grounded(lines, tokyo);
  ASSERT_TRUE(out.result);
  EXPECT_EQ(out.counts.notAPromise, 1);
  const auto& items = out.result->actionItems;
  // 資料 appears twice, once for the user and once for remote-1: equal text under different owners
  // is no duplicate.
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].owner, ActionOwner::me);
  // The due text is cut from 40 to 30 characters, and a text that names no date leaves `dueAt`
  // empty without dropping the item.
  EXPECT_EQ(items[1].dueText, std::string(30, 'x'));
  EXPECT_EQ(items[1].dueAt, std::nullopt);
  EXPECT_EQ(items[2].ownerSpeakerKey, "remote-1");

  // Without a speaker key a remote line's key is its role name.
  lines[2].text = "資料";
  auto plain = draft();
  plain.commitments = {commitment("資料", {3}, ActionOwner::them)};
  EXPECT_EQ(plain.grounded(lines, tokyo).result->actionItems.at(0).ownerSpeakerKey, "remote");
}

TEST_F(EnrichmentGroundingTest, KeepsTenCommitments) {
  auto d = draft();
  // The number in each text keeps the items distinct; equal ones would be merged and never reach
  // the limit of ten.
  for (int i = 0; i < 11; ++i) d.commitments.push_back(commitment("資料" + std::to_string(i), {1}, ActionOwner::me));
  d.commitments.push_back(commitment("資料", {}, ActionOwner::me));
  const auto out = d.grounded(lines, tokyo);
  EXPECT_EQ(out.result->actionItems.size(), 10u);
  EXPECT_EQ(out.counts.noEvidence, 1);  // checked even past the tenth
}

TEST_F(EnrichmentGroundingTest, TitleTopicsAndCounterpart) {
  auto d = draft();
  d.title = std::string(70, 't');
  // Topics are trimmed, deduplicated and must occur in the lines, which 人事 does not. 来週 does
  // occur, but five topics are already kept by then.
  d.topics = {"A社", " A社 ", "予算", std::string(31, 'x'), "人事", "", "資料", "見積もり", "金曜", "来週"};
  d.counterpart = " A社 ";
  d.theirsWereMade = true;
  const auto out = d.grounded(lines, tokyo);
  ASSERT_TRUE(out.result);
  EXPECT_EQ(out.result->title, std::string(60, 't'));
  EXPECT_EQ(out.result->topics, (Ids{"A社", "予算", "資料", "見積もり", "金曜"}));
  EXPECT_EQ(out.result->counterpart, "A社");
  EXPECT_TRUE(out.result->theirsWereMade);
  EXPECT_EQ(out.result->events, std::nullopt);

  // The words for "none" and "unknown", blank text and a company that the lines never mention all
  // leave the counterpart empty.
  for (const char* none : {"なし", "不明", "  ", "B社"}) {
    d.counterpart = none;
    EXPECT_EQ(d.grounded(lines, tokyo).result->counterpart, std::nullopt) << none;
  }
}

TEST_F(EnrichmentGroundingTest, EventsAreGroundedWhenTheDraftHasThem) {
  auto d = draft();
  d.events = std::vector<EventDraft>{};
  // A draft with an empty event list gives an empty list, while a draft without one gives no
  // value, so callers can tell the two apart.
  EXPECT_EQ(d.grounded(lines, tokyo).result->events, std::vector<Event>{});
  d.events = std::vector<EventDraft>{EventDraft{"資料を送る", "plan", {1}, "金曜", {}, {"A社", "Z社"}, {}},
                                     EventDraft{"OK", "plan", {5}, "", {}, {}, {}}};
  const auto out = d.grounded(lines, tokyo);
  ASSERT_TRUE(out.result->events);
  ASSERT_EQ(out.result->events->size(), 1u);
  EXPECT_EQ(out.result->events->at(0).entities, (std::vector<EventEntity>{{EntityKind::company, "A社"}}));
  EXPECT_EQ(out.counts.unsupported, 1);
  EXPECT_EQ(out.counts.unusableName, 1);
}

TEST_F(EnrichmentGroundingTest, SpeakerNamesAreResolvedWhenTheDraftHasThem) {
  auto d = draft();
  EXPECT_EQ(d.grounded(lines, tokyo).result->speakerNames, std::nullopt);
  d.speakerNames = std::vector<SpeakerNameDraft>{};
  // As with events, an empty list of names stays distinct from none at all.
  EXPECT_EQ(d.grounded(lines, tokyo).result->speakerNames, std::vector<AcceptedSpeakerName>{});

  lines[3].text = "鈴木です";  // remote-1's second line
  d.speakerNames = std::vector<SpeakerNameDraft>{
      {"remote-1", "佐藤", 9},       // past the last line
      {"remote-2", "田中", 3},       // line 3 does not say it
      {"remote-1", "鈴木さん", 4},
      {"remote-1", "鈴木", 4},       // the key is named already
  };
  d.commitments = {commitment("資料を送る", {}, ActionOwner::me)};
  const auto out = d.grounded(lines, tokyo);
  ASSERT_TRUE(out.result);
  EXPECT_EQ(out.result->speakerNames,
            (std::vector<AcceptedSpeakerName>{{"remote-1", "鈴木", SpeakerNameSource::introduction, "s4"}}));
  // The constructor's eight counts do not include speaker names, so that count is set on its own.
  // The single noEvidence comes from the commitment without lines.
  DroppedCounts expected(0, 0, 1, 0, 0, 0, 0, 0);
  expected.unusableSpeakerName = 3;
  EXPECT_EQ(out.counts, expected);
}

}  // namespace
}  // namespace nuvaro::core
