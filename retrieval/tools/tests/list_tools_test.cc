/*
 * Runs the action item, event and count tools against a small store and checks their filters,
 * paging and refusals. Each test adds its own rows to the two sessions of the fixture, then calls
 * a tool made by tools(budget, limit, scope), where the budget is spent on text and the limit on
 * items. A page that stops early returns a cursor, which is passed back to read on. Much of the
 * checking rests on dates: kDayOne falls on 2026-03-02 and the second session on the day after.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "retrieval/tools/budgeted_paging.h"
#include "retrieval/tools/tests/tool_fixtures.h"

namespace nuvaro::retrieval {
namespace {

using Kind = ToolError::Kind;
using testing::kDayOne;
using testing::kMinute;

// 1,440 minutes in the unit of kMinute, so it can be added to kDayOne directly.
constexpr std::int64_t kDay = 24 * 60 * kMinute;

class ListToolTest : public testing::ToolTest {
 protected:
  // An override replaces the base SetUp, so that one has to be called by hand, before the sessions
  // are added.
  void SetUp() override {
    ToolTest::SetUp();
    addSession({.id = "S1", .startedAt = kDayOne, .counterpart = "A社"});
    addSession({.id = "S2", .startedAt = kDayOne + kDay, .counterpart = "B社"});
  }
};

TEST_F(ListToolTest, ActionItemsNeverShowDismissedOnesAndPageByCursor) {
  addActionItem({.id = "A1", .sessionID = "S1", .text = "見積もりを送る", .dueAt = kDayOne + kDay});
  addActionItem({.id = "A2", .sessionID = "S1", .text = "返事を待つ", .owner = "them"});
  addActionItem({.id = "A3", .sessionID = "S1", .text = "取り下げ", .status = "dismissed"});
  addActionItem({.id = "A4", .sessionID = "S2", .text = "確認", .status = "done"});

  // Reduces a call to the ids it lists, in order. The default limit of 50 and budget of 5,000 are
  // far above what these rows need, so paging doesn't disturb the filter checks.
  const auto ids = [&](ActionItemArguments arguments, std::int64_t limit = 50) {
    return testing::idsOf(testing::pageOf(this->tools(5000, limit).listActionItems(arguments)).items,
                          &ActionItemRecord::actionItemID);
  };
  // With no owner given, the item owned by "them" is listed too; A3 is left out because it is
  // dismissed.
  EXPECT_EQ(ids({}), (std::vector<std::string>{"A1", "A2", "A4"}));
  EXPECT_EQ(ids({.owner = core::ActionOwner::them}), (std::vector<std::string>{"A2"}));
  // Asking for dismissed items by name gives an empty page, not an error and not A3.
  EXPECT_EQ(ids({.status = core::ActionStatus::dismissed}), (std::vector<std::string>{}));
  // Part of the name is enough: "B" finds the session whose counterpart is "B社".
  EXPECT_EQ(ids({.counterpart = "B"}), (std::vector<std::string>{"A4"}));
  // A1 is due on 3 March but isn't listed, so the period doesn't go by the due date. A4 belongs to
  // the session held that day.
  EXPECT_EQ(ids({.period = "2026-03-03"}), (std::vector<std::string>{"A4"}));

  // With a limit of 2 the first page holds A1 and A2, and its cursor leads to a second page with
  // A4 alone and no further cursor.
  auto page = testing::pageOf(this->tools(5000, 2).listActionItems({}));
  ASSERT_EQ(page.items.size(), 2u);
  EXPECT_EQ(page.items[0], (ActionItemRecord{"A1", "見積もりを送る", "open", "S1", testing::dateAt(kDayOne), {}, "me",
                                             std::nullopt, testing::dateAt(kDayOne + kDay)}));
  ASSERT_TRUE(page.nextCursor);
  auto next = testing::pageOf(this->tools(5000, 2).listActionItems({.cursor = page.nextCursor}));
  EXPECT_EQ(testing::idsOf(next.items, &ActionItemRecord::actionItemID), (std::vector<std::string>{"A4"}));
  EXPECT_FALSE(next.nextCursor);

  // A cursor is tied to the list that issued it. One from the action items is refused by
  // listEvents instead of being read as a position among events.
  auto crossed = this->tools().listEvents({.cursor = page.nextCursor});
  ASSERT_FALSE(crossed.has_value());
  EXPECT_EQ(crossed.error(), toolError(Kind::cursor));
}

TEST_F(ListToolTest, EventsFilterBySaidOrTargetDatesAndSupersession) {
  addEvent({.id = "E1", .sessionID = "S1", .text = "納期は10日", .saidAt = kDayOne + kMinute, .kind = "plan",
            .targetStart = kDayOne + 8 * kDay, .targetEnd = kDayOne + 9 * kDay});
  addEvent({.id = "E2", .sessionID = "S2", .text = "納期は12日", .saidAt = kDayOne + kDay + kMinute, .kind = "plan",
            .targetStart = kDayOne + 10 * kDay, .targetEnd = kDayOne + 11 * kDay, .supersedes = "E1"});
  addEvent({.id = "E3", .sessionID = "S2", .text = "担当は佐藤", .saidAt = kDayOne + kDay + 2 * kMinute, .kind = "fact"});
  addEventEntity("E3", "person", "佐藤");

  const auto ids = [&](EventArguments arguments) {
    return testing::idsOf(testing::pageOf(this->tools().listEvents(arguments)).items, &EventRecord::eventID);
  };
  // E2 supersedes E1, so E1 is hidden unless includeSuperseded is set.
  EXPECT_EQ(ids({}), (std::vector<std::string>{"E2", "E3"}));
  EXPECT_EQ(ids({.includeSuperseded = true}), (std::vector<std::string>{"E1", "E2", "E3"}));
  // Without periodOf the period is held against the day something was said, which for E1 is 2
  // March, not its target of 10 March.
  EXPECT_EQ(ids({.period = "2026-03-02", .includeSuperseded = true}), (std::vector<std::string>{"E1"}));
  // E2 was said on 3 March but its target starts ten days after 2 March, on the 12th. The next
  // check asks for the 3rd by target and finds nothing, though two events were said that day.
  EXPECT_EQ(ids({.period = "2026-03-12", .periodOf = EventDateBasis::target}), (std::vector<std::string>{"E2"}));
  EXPECT_EQ(ids({.period = "2026-03-03", .periodOf = EventDateBasis::target}), (std::vector<std::string>{}));
  // entityKind has no effect without a name: E3 mentions a person and E2 has no entity, yet both
  // are listed. Given with a name, as in the next check, it narrows the match.
  EXPECT_EQ(ids({.entityKind = core::EntityKind::company}), (std::vector<std::string>{"E2", "E3"}));
  EXPECT_EQ(ids({.name = "佐藤", .entityKind = core::EntityKind::company}), (std::vector<std::string>{}));
  EXPECT_EQ(ids({.name = "佐藤"}), (std::vector<std::string>{"E3"}));
  EXPECT_EQ(ids({.kind = core::EventKind::fact}), (std::vector<std::string>{"E3"}));
  // E1 contains the word as well, but stays hidden as superseded.
  EXPECT_EQ(ids({.term = "納期"}), (std::vector<std::string>{"E2"}));

  auto both = testing::pageOf(this->tools().listEvents({.includeSuperseded = true}));
  // The rows store the link on E2 alone; the tool fills in the opposite direction on E1.
  EXPECT_EQ(both.items[0].supersededBy, "E2");
  EXPECT_EQ(both.items[1].supersedes, "E1");
  EXPECT_EQ(both.items[1].targetInterval,
            (core::DateInterval{testing::dateAt(kDayOne + 10 * kDay), testing::dateAt(kDayOne + 11 * kDay)}));

  // Budgeted by text: "納期は10日" (6 characters) fills a budget of 6.
  auto page = testing::pageOf(this->tools(6, 50).listEvents({.includeSuperseded = true}));
  // E2 also has 6 characters and would bring the total to 12, so it moves to the next page, where
  // it fills the budget again and leaves E3 out.
  EXPECT_EQ(testing::idsOf(page.items, &EventRecord::eventID), (std::vector<std::string>{"E1"}));
  ASSERT_TRUE(page.nextCursor);
  page = testing::pageOf(this->tools(6, 50).listEvents({.includeSuperseded = true, .cursor = page.nextCursor}));
  EXPECT_EQ(testing::idsOf(page.items, &EventRecord::eventID), (std::vector<std::string>{"E2"}));
}

TEST_F(ListToolTest, CountNeedsAPeriodForShortWordsOnly) {
  addSegment({.id = "G1", .sessionID = "S1", .startedAt = kDayOne + kMinute, .text = "AI の予算"});
  addSegment({.id = "G2", .sessionID = "S1", .startedAt = kDayOne + 2 * kMinute, .text = "AI 会議"});
  addSegment({.id = "G3", .sessionID = "S2", .startedAt = kDayOne + kDay + kMinute, .text = "予算会議の日程"});
  const std::vector<std::string> eleven{"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k"};
  struct Case {
    std::vector<std::string> terms;
    std::optional<std::string> period;
    std::optional<Kind> failure;
    // Utterances first, then conversations. Left at its default in rows that expect a failure,
    // where it isn't read.
    CountRecord counts;
  };
  // One word of three scalars is enough to do without a period, as "の予算" shows beside "AI". Every
  // term must occur in the same utterance: "AI" is in G1 and G2, "の予算" only in G1, giving {1, 1}.
  // Blank terms are dropped, leaving a count of everything. An empty period is an error in its own
  // right, and with eleven terms the term check comes before the unreadable period.
  const std::vector<Case> cases{
      {{"AI"}, std::nullopt, Kind::countNeedsPeriod, {}},
      {{"AI", "予算"}, std::nullopt, Kind::countNeedsPeriod, {}},
      {{"AI"}, "2026-03-02", std::nullopt, {2, 1}},
      {{"AI", "の予算"}, std::nullopt, std::nullopt, {1, 1}},
      {{"予算会議"}, std::nullopt, std::nullopt, {1, 1}},
      // One character of three scalars is not a short word: scalars count here.
      {{"e\xCC\x81\xCC\x81"}, std::nullopt, std::nullopt, {0, 0}},
      {{}, std::nullopt, std::nullopt, {3, 2}},
      {{"  ", "\n"}, std::nullopt, std::nullopt, {3, 2}},
      {{"AI"}, "", Kind::period, {}},
      {eleven, "いつか", Kind::terms, {}},
      {{"存在しない語"}, std::nullopt, std::nullopt, {0, 0}},
  };
  for (const auto& test : cases) {
    auto page = this->tools().count({.terms = test.terms, .period = test.period});
    if (test.failure) {
      ASSERT_FALSE(page.has_value());
      EXPECT_EQ(page.error(), toolError(*test.failure));
    } else {
      // The text after << is evaluated only when the assertion fails, so error() isn't called on a
      // result that holds a page.
      ASSERT_TRUE(page.has_value()) << page.error().message;
      ASSERT_EQ(page->items.size(), 1u);
      EXPECT_EQ(page->items.front(), test.counts) << (test.terms.empty() ? "" : test.terms.front());
      EXPECT_FALSE(page->nextCursor);
    }
  }
  auto scoped = testing::pageOf(this->tools(5000, 50, core::RetrievalScope::counterpart("B社")).count({}));
  EXPECT_EQ(scoped.items.front(), (CountRecord{1, 1}));
  auto mine = testing::pageOf(this->tools().count({.speaker = ToolSpeaker::remote}));
  // No match still gives one record of zeros, not an empty page.
  EXPECT_EQ(mine.items.front(), (CountRecord{0, 0}));
}

}  // namespace
}  // namespace nuvaro::retrieval
