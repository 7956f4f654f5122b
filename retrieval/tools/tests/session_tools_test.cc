/*
 * Checks the tools that read one session in detail and list sessions. The fixture sets three
 * sessions on consecutive days and gives the middle one five segments and a topic, so it has a
 * neighbour on either side. The caller chooses the parts of a session to read, and a part that
 * wasn't asked for stays absent. Cursors belong to the segments of one session or to the list, and
 * the tests follow them from page to page and also pass wrong ones.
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

// One day in the unit of kMinute, for placing sessions on neighbouring dates.
constexpr std::int64_t kDay = 24 * 60 * kMinute;

// S1 and S2 have titles of two characters and S3 has none, which the budget checks on the list
// rely on.
class SessionToolTest : public testing::ToolTest {
 protected:
  void SetUp() override {
    ToolTest::SetUp();
    addSession({.id = "S1", .startedAt = kDayOne - kDay, .title = "前日"});
    addSession({.id = "S2", .startedAt = kDayOne, .title = "定例", .counterpart = "A社"});
    addSession({.id = "S3", .startedAt = kDayOne + kDay});
    addSegments("S2", "G", 5, kDayOne);
    addTopic("S2", "予算");
  }

  // Takes its arguments by value and moves them into the result, so callers can pass literals and
  // a braced set of parts directly.
  static SessionArguments sessionArguments(std::string id, std::set<SessionPart> include,
                                           std::optional<std::string> cursor = std::nullopt) {
    return SessionArguments{std::move(id), std::move(include), std::move(cursor)};
  }
};

TEST_F(SessionToolTest, WithoutPartsGivesTheSessionAndItsNeighbours) {
  auto page = testing::pageOf(this->tools().getSession(sessionArguments("S2", {})));
  ASSERT_EQ(page.items.size(), 1u);
  const auto& detail = page.items.front();
  // The end lies 60 minutes after the start although none was set; the fixture supplies it. The
  // final 5 is the number of segments.
  EXPECT_EQ(detail.session, (SessionRecord{"S2", testing::dateAt(kDayOne), testing::dateAt(kDayOne + 60 * kMinute),
                                           "定例", "A社", {"予算"}, 5}));
  // An empty set of parts leaves all four unset, so a caller can tell "not asked for" from
  // "nothing there".
  EXPECT_FALSE(detail.summary || detail.actionItems || detail.events || detail.segments);
  // Neighbours go by start time. At either end of the sequence the missing one is simply absent.
  EXPECT_EQ(detail.previousSessionID, "S1");
  EXPECT_EQ(detail.nextSessionID, "S3");
  EXPECT_FALSE(page.nextCursor);

  auto first = testing::pageOf(this->tools().getSession(sessionArguments("S1", {})));
  EXPECT_FALSE(first.items.front().previousSessionID);
  auto last = testing::pageOf(this->tools().getSession(sessionArguments("S3", {})));
  EXPECT_FALSE(last.items.front().nextSessionID);
  // Inside a narrower scope the neighbours outside it are not shown.
  auto scoped = testing::pageOf(this->tools(5000, 50, core::RetrievalScope::counterpart("A社"))
                                    .getSession(sessionArguments("S2", {})));
  EXPECT_FALSE(scoped.items.front().previousSessionID || scoped.items.front().nextSessionID);
}

TEST_F(SessionToolTest, PartsAskedForArePresentEvenWhenEmpty) {
  // S3 has no content of its own, so each part comes back as an empty list that is nevertheless
  // set.
  auto page = testing::pageOf(this->tools().getSession(
      sessionArguments("S3", {SessionPart::summary, SessionPart::actionItems, SessionPart::events, SessionPart::segments})));
  const auto& detail = page.items.front();
  // Must be fatal: the checks after it dereference all four optionals.
  ASSERT_TRUE(detail.summary && detail.actionItems && detail.events && detail.segments);
  EXPECT_TRUE(detail.summary->empty() && detail.actionItems->empty() && detail.events->empty() &&
              detail.segments->empty());
}

TEST_F(SessionToolTest, ListsTheUsersOwnItemsAndEveryEvent) {
  // Segment ids are stored as the text of a JSON array and come back as a list of strings.
  addSummarySentence("S2", "予算を決めた", R"(["G1"])");
  addActionItem({.id = "A1", .sessionID = "S2", .text = "資料を送る", .dueText = "金曜", .segmentIDs = R"(["G2"])"});
  addActionItem({.id = "A2", .sessionID = "S2", .text = "相手が返事", .owner = "them"});
  addActionItem({.id = "A3", .sessionID = "S2", .text = "取り下げ", .status = "dismissed"});
  addEvent({.id = "E1", .sessionID = "S2", .text = "10日に出す", .saidAt = kDayOne + kMinute});
  addEvent({.id = "E2", .sessionID = "S2", .text = "12日に出す", .saidAt = kDayOne + 2 * kMinute, .supersedes = "E1"});
  addEventSegment("E2", "G3");
  addEventEntity("E2", "company", "A社");

  auto page = testing::pageOf(this->tools().getSession(
      sessionArguments("S2", {SessionPart::summary, SessionPart::actionItems, SessionPart::events})));
  const auto& detail = page.items.front();
  EXPECT_EQ(*detail.summary, (std::vector<core::GroundedText>{{"予算を決めた", {"G1"}}}));
  // A2 belongs to someone else and A3 is dismissed, which leaves A1. listActionItems without an
  // owner would list A2 as well.
  ASSERT_EQ(detail.actionItems->size(), 1u);
  // The due date was given as words only, so the text is filled and the date after it stays empty.
  EXPECT_EQ(detail.actionItems->front(),
            (ActionItemRecord{"A1", "資料を送る", "open", "S2", testing::dateAt(kDayOne), {"G2"}, "me", "金曜",
                              std::nullopt}));
  // Both events appear, including the superseded one, which listEvents would hide by default.
  ASSERT_EQ(detail.events->size(), 2u);
  EXPECT_EQ(detail.events->at(0).eventID, "E1");
  // Only E2 was stored with a link; the tool works out the reverse one for E1.
  EXPECT_EQ(detail.events->at(0).supersededBy, "E2");
  EXPECT_EQ(detail.events->at(1).supersedes, "E1");
  EXPECT_EQ(detail.events->at(1).entities, (std::vector<std::string>{"A社"}));
  EXPECT_EQ(detail.events->at(1).segmentIDs, (std::vector<std::string>{"G3"}));
  EXPECT_FALSE(detail.segments);
}

TEST_F(SessionToolTest, SegmentPagesContinueWithTheirCursor) {
  std::vector<std::string> seen;
  std::optional<std::string> cursor;
  int calls = 0;
  do {
    // With a limit of 2 the five segments arrive as pages of 2, 2 and 1. Each call passes the
    // cursor of the page before; the first passes none.
    auto page = testing::pageOf(this->tools(5000, 2).getSession(sessionArguments("S2", {SessionPart::segments}, cursor)));
    for (const auto& record : *page.items.front().segments) seen.push_back(record.segmentID);
    cursor = page.nextCursor;
  } while (cursor && ++calls < 5);
  EXPECT_EQ(seen, (std::vector<std::string>{"G1", "G2", "G3", "G4", "G5"}));
  EXPECT_EQ(calls, 2);
}

TEST_F(SessionToolTest, TheCursorIsReadOnlyWithTheSegmentPart) {
  // Segments weren't asked for, so the cursor isn't read and even nonsense in it does no harm to
  // the call.
  auto ignored = this->tools().getSession(sessionArguments("S2", {SessionPart::summary}, "not a cursor"));
  EXPECT_TRUE(ignored.has_value());
  // A well-formed cursor that carries the tag of the search tool. It is refused just like the
  // unreadable one, because its position means nothing among segments.
  const auto searchCursor = *encodeCursor(kSearchCursorTag, kDayOne, "1");
  for (const std::string& cursor : {std::string("not a cursor"), searchCursor}) {
    auto refused = this->tools().getSession(sessionArguments("S2", {SessionPart::segments}, cursor));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), toolError(Kind::cursor));
  }
}

TEST_F(SessionToolTest, AnUnknownOrHiddenSessionIsNotFound) {
  auto unknown = this->tools().getSession(sessionArguments("nope", {}));
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error(), toolError(Kind::notFound));
  // S1 exists but lies outside the scope, and the answer is the same kind of error as for an id
  // that doesn't exist.
  auto hidden = this->tools(5000, 50, core::RetrievalScope::session("S2")).getSession(sessionArguments("S1", {}));
  ASSERT_FALSE(hidden.has_value());
  EXPECT_EQ(hidden.error().kind, Kind::notFound);
}

TEST_F(SessionToolTest, ListsOldestFirstWithCursorsAndPeriods) {
  // Budget first, then item limit, as in tools(). The checks below vary the first and keep the
  // limit at 50, so it is the titles that end a page.
  const auto list = [&](std::int64_t budget, std::int64_t limit, SessionListArguments arguments) {
    return testing::pageOf(this->tools(budget, limit).listSessions(arguments));
  };
  auto page = list(5000, 50, {});
  EXPECT_EQ(testing::idsOf(page.items, &SessionRecord::sessionID), (std::vector<std::string>{"S1", "S2", "S3"}));
  EXPECT_FALSE(page.nextCursor);

  // Titles cost their characters: "前日" alone fills a budget of 2.
  page = list(2, 50, {});
  EXPECT_EQ(testing::idsOf(page.items, &SessionRecord::sessionID), (std::vector<std::string>{"S1"}));
  ASSERT_TRUE(page.nextCursor);
  // "定例" fills the next page, and the untitled S3 still fits after it.
  page = list(2, 50, {.cursor = page.nextCursor});
  EXPECT_EQ(testing::idsOf(page.items, &SessionRecord::sessionID), (std::vector<std::string>{"S2", "S3"}));
  EXPECT_FALSE(page.nextCursor);

  // A session that began the evening before and ran into the day is listed.
  addSession({.id = "S0", .startedAt = kDayOne - 2 * 60 * kMinute, .endedAt = kDayOne + 30 * kMinute});
  page = list(5000, 50, {.period = "2026-03-02"});
  // S0 started two hours before kDayOne and ended half an hour after it, so it overlaps the day
  // and sorts first by its start. S1, a full day earlier, doesn't reach into it.
  EXPECT_EQ(testing::idsOf(page.items, &SessionRecord::sessionID), (std::vector<std::string>{"S0", "S2"}));
  page = list(5000, 50, {.topic = "予算"});
  EXPECT_EQ(testing::idsOf(page.items, &SessionRecord::sessionID), (std::vector<std::string>{"S2"}));

  // Both arguments are bad, and the error is the one for the period, so that is checked before the
  // cursor.
  auto badPeriod = this->tools().listSessions({.period = "", .cursor = "x"});
  ASSERT_FALSE(badPeriod.has_value());
  EXPECT_EQ(badPeriod.error().kind, Kind::period);
  // Correctly encoded, but with the tag of the event list.
  auto badCursor = this->tools().listSessions({.cursor = *encodeCursor(kListEventsCursorTag, 0, "S1")});
  ASSERT_FALSE(badCursor.has_value());
  EXPECT_EQ(badCursor.error().kind, Kind::cursor);
}

TEST_F(SessionToolTest, UntitledSessionsCostNothing) {
  // T4 to T8 start on 6 to 10 March. The period below begins on the 6th, which keeps the fixture's
  // titled sessions out.
  for (int index = 4; index <= 8; ++index) {
    addSession({.id = "T" + std::to_string(index), .startedAt = kDayOne + index * kDay});
  }
  // The budget is a single character, yet four sessions fit because each costs 0. The item limit
  // of 4 ends the page, and T8 is left for the cursor.
  auto page = testing::pageOf(this->tools(1, 4).listSessions({.period = "2026-03-06..2026-03-31"}));
  EXPECT_EQ(testing::idsOf(page.items, &SessionRecord::sessionID), (std::vector<std::string>{"T4", "T5", "T6", "T7"}));
  EXPECT_TRUE(page.nextCursor);
}

}  // namespace
}  // namespace nuvaro::retrieval
