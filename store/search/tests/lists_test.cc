/*
 * Checks the paged reads of sessions, action items and events: their order, page limits, filters,
 * and the scope that bounds what may be seen. The sessions set up by ListsTest serve all the
 * tests, and EventListTest adds segments, events and entities on top, so a change to a shared row
 * shifts expected lists in several places. Paging tests go through pagedIDs, which feeds the last
 * position of one page into the next read. Filter checks ask for 9 rows, more than there are
 * sessions, items or events, so the filter and not the limit decides the result.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "store/search/action_item_list.h"
#include "store/search/event_list.h"
#include "store/search/event_rows.h"
#include "store/search/session_list.h"
#include "store/search/tests/search_fixtures.h"

namespace nuvaro::store::testing {
namespace {

using Ids = std::vector<std::string>;
const core::RetrievalScope kAll = core::RetrievalScope::all();

// Every id of a paged read, page after page of `limit`, passing back the last position.
template <class Item>
Ids pagedIDs(const std::function<Found<Item>(std::optional<Position>)>& read,
             const std::function<std::pair<std::string, Position>(const Item&)>& idAndPosition) {
  Ids ids;
  std::optional<Position> after;
  // The bound ends the loop even if a read ignored `after` and kept returning the same page; the
  // repeated ids then fail the caller's comparison.
  for (int page = 0; page < 10; ++page) {
    auto found = read(after);
    // Only an empty page ends the walk, so four items read one at a time take five reads.
    if (found.items.empty()) break;
    for (const auto& item : found.items) ids.push_back(idAndPosition(item).first);
    after = idAndPosition(found.items.back()).second;
  }
  return ids;
}

class ListsTest : public SearchTest {
 protected:
  void SetUp() override {
    SearchTest::SetUp();
    // Three sessions start at the same millisecond; the ids order them.
    addSession({.id = "S2", .startedAt = 5000, .endedAt = 6000, .appName = "Zoom", .counterpart = "田中商事"});
    // The spaces around the name matter: the scope 田中 must still find this session, while S2's
    // longer name 田中商事 must not fall under that scope.
    addSession({.id = "S1", .startedAt = 5000, .endedAt = 7000, .appName = "Slack", .counterpart = " 田中 "});
    // The app name contains %, _ and a backslash, characters that have a special role in LIKE
    // patterns and their escaping.
    addSession({.id = "S3", .startedAt = 5000, .appName = "100%_\\app"});
    addSession({.id = "S0", .startedAt = 1000, .endedAt = 2000, .counterpart = "鈴木"});
    addTopic("S2", "予算");
  }
};

TEST_F(ListsTest, SessionsPageByStartThenID) {
  // A page holds `limit` sessions, not `limit` segment rows, each with all its segments counted.
  for (const auto& [id, session] : std::vector<std::pair<std::string, std::string>>{
           {"g1", "S0"}, {"g2", "S0"}, {"g3", "S1"}, {"g4", "S1"}, {"g5", "S1"}}) {
    addSegment({.id = id, .sessionID = session, .startedAt = 5100});
  }
  // There are five segment rows for two sessions. A limit of 2 on joined rows would stop at g1 and
  // g2, both of S0, and never reach S1 with its count of 3.
  auto firstPage = valueOf(sessions(openReader(), {.limit = 2}, kAll)).items;
  ASSERT_EQ(firstPage.size(), 2u);
  EXPECT_EQ(firstPage[0].first.segmentCount, 2);
  EXPECT_EQ(firstPage[1].first.segmentCount, 3);

  // The first page ends at S1, in the middle of the sessions that start at 5000. The next must
  // resume at S2: comparing the start time alone would either skip S2 and S3 or return S1 again.
  auto ids = pagedIDs<std::pair<core::Session, Position>>(
      [&](std::optional<Position> after) {
        return valueOf(sessions(openReader(), {.after = after, .limit = 2}, kAll));
      },
      [](const auto& item) { return std::make_pair(item.first.id, item.second); });
  EXPECT_EQ(ids, (Ids{"S0", "S1", "S2", "S3"}));

  auto list = [&](const SessionMatch& match, const core::RetrievalScope& scope = kAll) {
    Ids found;
    for (const auto& [session, position] : valueOf(sessions(openReader(), match, scope)).items) {
      // The start is fixed at 5000, so this helper suits only matches that leave out S0, which
      // starts at 1000.
      EXPECT_EQ(position, (Position{5000, session.id}));
      found.push_back(session.id);
    }
    return found;
  };
  EXPECT_EQ(list({.limit = 0}), Ids{});
  // SQLite takes a negative LIMIT as no limit, so -1 handed straight to the query would return
  // every session.
  EXPECT_EQ(list({.limit = -1}), Ids{});
  // The filter matches part of a name and finds both 田中商事 and the padded 田中. The scope on the next
  // line compares the whole name, apart from surrounding spaces, and finds S1 only.
  EXPECT_EQ(list({.counterpart = "田中", .limit = 9}), (Ids{"S1", "S2"}));
  EXPECT_EQ(list({.limit = 9}, core::RetrievalScope::counterpart("田中")), (Ids{"S1"}));
  EXPECT_EQ(list({.appName = "%_\\", .limit = 9}), (Ids{"S3"}));
  EXPECT_EQ(list({.appName = "0%", .limit = 9}), (Ids{"S3"}));
  EXPECT_EQ(list({.topic = "予算", .limit = 9}), (Ids{"S2"}));
  // S2 ended exactly at the period's start; S3 has not ended.
  EXPECT_EQ(list({.interval = intervalBetween(6000, 9000), .limit = 9}), (Ids{"S1", "S2", "S3"}));
}

TEST_F(ListsTest, ActionItemsPageAndFilter) {
  addActionItem({.id = "A3", .sessionID = "S1", .segmentIDs = "[\"g1\",\"g2\"]", .dueAt = 9000});
  addActionItem({.id = "A1", .sessionID = "S2", .status = "done", .owner = "them", .ownerSpeakerKey = "remote-1"});
  addActionItem({.id = "A2", .sessionID = "S1", .status = "dismissed"});
  // Segment ids that cannot be parsed must not cost the item its place: A0 is still expected in
  // the list below.
  addActionItem({.id = "A0", .sessionID = "S0", .segmentIDs = "not json"});
  addActionItem({.id = "A4", .sessionID = "S3", .status = "open"});
  auto ids = pagedIDs<FoundActionItem>(
      [&](std::optional<Position> after) {
        return valueOf(actionItems(openReader(), {.after = after, .limit = 1}, kAll));
      },
      [](const FoundActionItem& item) { return std::make_pair(item.item.id, item.position); });
  // Order is by session start, then by item id: A0 belongs to the session at 1000, the others to
  // sessions at 5000. Ordering those by session id would give A3, A1, A4 instead. A2 is missing
  // because it is dismissed, whereas the done item A1 stays.
  EXPECT_EQ(ids, (Ids{"A0", "A1", "A3", "A4"}));

  auto page = valueOf(actionItems(openReader(), {.limit = 9}, core::RetrievalScope::session("S1"))).items;
  ASSERT_EQ(page.size(), 1u);
  EXPECT_EQ(page[0].item, (core::ActionItem{"A3",
                                            "item",
                                            core::ActionStatus::open,
                                            {"g1", "g2"},
                                            core::ActionOwner::me,
                                            std::nullopt,
                                            "",
                                            dateAt(9000)}));
  EXPECT_EQ(page[0].session, (ActionItemSession{"S1", dateAt(5000)}));
  // The position is made of the session's start and the item's id; the due time of 9000 has no
  // part in it.
  EXPECT_EQ(page[0].position, (Position{5000, "A3"}));

  auto list = [&](const ActionItemMatch& match) {
    Ids found;
    for (const auto& item : valueOf(actionItems(openReader(), match, kAll)).items) found.push_back(item.item.id);
    return found;
  };
  // Asking for dismissed items by status does not bring them back.
  EXPECT_EQ(list({.status = core::ActionStatus::dismissed, .limit = 9}), Ids{});
  EXPECT_EQ(list({.owner = core::ActionOwner::them, .limit = 9}), (Ids{"A1"}));
  EXPECT_EQ(list({.counterpart = "中", .limit = 9}), (Ids{"A1", "A3"}));
  // The session start counts: start included, end excluded.
  EXPECT_EQ(list({.interval = intervalBetween(1000, 5000), .limit = 9}), (Ids{"A0"}));
  EXPECT_EQ(list({.interval = intervalBetween(5000, 5001), .limit = 9}), (Ids{"A1", "A3", "A4"}));
}

class EventListTest : public ListsTest {
 protected:
  void SetUp() override {
    ListsTest::SetUp();
    // g2 starts earlier and is also linked to E1 first, so the expected order g1, g2 can come only
    // from the ids.
    addSegment({.id = "g2", .sessionID = "S1", .startedAt = 5100});
    addSegment({.id = "g1", .sessionID = "S1", .startedAt = 5200});
    addEvent({.id = "E1",
              .sessionID = "S1",
              .kind = "decision",
              .text = "予算は50%増",
              .saidAt = 5500,
              .targetStartedAt = 10000,
              .targetEndedAt = 20000});
    addEvent({.id = "E0", .sessionID = "S1", .kind = "plan", .text = "plan", .saidAt = 5500});
    // E2 replaces E1 from another session. E1 is therefore hidden by default, and a scope of one
    // session can cut the link between them.
    addEvent({.id = "E2", .sessionID = "S2", .kind = "fact", .text = "fact", .saidAt = 6000, .supersedes = "E1"});
    // Kinds are matched with their case: "Decision" is not "decision", so E3 appears in none of
    // the expected lists.
    addEvent({.id = "E3", .sessionID = "S0", .kind = "Decision", .text = "unknown kind", .saidAt = 6000});
    // A target with a start but no end is read as no target at all.
    addEvent({.id = "E4",
              .sessionID = "S0",
              .kind = "plan",
              .text = "half target",
              .saidAt = 7000,
              .targetStartedAt = 10000});
    // Inserted out of order on purpose of the check below, which expects company, person, project,
    // and names in order within a kind. The "Person" row is dropped for its capital letter.
    addEntity("E1", "project", "Nuvaro");
    addEntity("E1", "person", "田中");
    addEntity("E1", "company", "Acme");
    addEntity("E1", "company", "Acme Japan");
    addEntity("E1", "Person", "skipped");
    addEventSegment("E1", "g2");
    addEventSegment("E1", "g1");
  }
  Ids list(const EventMatch& match, const core::RetrievalScope& scope = kAll) {
    Ids found;
    for (const auto& event : valueOf(events(openReader(), match, scope)).items) found.push_back(event.event.id);
    return found;
  }
};

TEST_F(EventListTest, EventsPageWithEntitiesSegmentsAndLinks) {
  auto ids = pagedIDs<FoundEvent>(
      [&](std::optional<Position> after) {
        return valueOf(events(openReader(), {.includeSuperseded = true, .after = after, .limit = 2}, kAll));
      },
      [](const FoundEvent& event) { return std::make_pair(event.event.id, event.position); });
  EXPECT_EQ(ids, (Ids{"E0", "E1", "E2", "E4"}));

  auto page = valueOf(events(openReader(), {.includeSuperseded = true, .limit = 9}, kAll)).items;
  ASSERT_EQ(page.size(), 4u);
  const FoundEvent& decided = page[1];
  EXPECT_EQ(decided.event.entities, (std::vector<core::EventEntity>{{core::EntityKind::company, "Acme"},
                                                                    {core::EntityKind::company, "Acme Japan"},
                                                                    {core::EntityKind::person, "田中"},
                                                                    {core::EntityKind::project, "Nuvaro"}}));
  EXPECT_EQ(decided.segmentIDs, (Ids{"g1", "g2"}));
  EXPECT_EQ(decided.target, intervalBetween(10000, 20000));
  EXPECT_EQ(decided.supersededBy, LinkedID::visible("E2"));
  EXPECT_EQ(decided.position, (Position{5500, "E1"}));
  EXPECT_EQ(page[2].supersedes, LinkedID::visible("E1"));
  EXPECT_EQ(page[3].target, std::nullopt);

  // Under S1's counterpart the replacing event lies outside the scope.
  auto scoped = valueOf(events(openReader(), {.limit = 9}, core::RetrievalScope::counterpart("田中"))).items;
  // E1 is listed here without includeSuperseded: an event counts as superseded only if its
  // replacement is within the scope. Its link then reads as none and does not name E2.
  ASSERT_EQ(scoped.size(), 2u);
  EXPECT_EQ(scoped[1].event.id, "E1");
  EXPECT_EQ(scoped[1].supersededBy, LinkedID::none());
  // The same holds in the other direction: E2 is in scope, but the E1 it replaces is not.
  EXPECT_EQ(valueOf(events(openReader(), {.limit = 9}, core::RetrievalScope::session("S2"))).items.at(0).supersedes,
            LinkedID::none());
  EXPECT_EQ(scoped[1].event.supersedes, std::nullopt);
}

TEST_F(EventListTest, EventFilters) {
  EXPECT_EQ(list({.limit = 9}), (Ids{"E0", "E2", "E4"}));
  EXPECT_EQ(list({.limit = 0}), Ids{});
  EXPECT_EQ(list({.name = "田", .includeSuperseded = true, .limit = 9}), (Ids{"E1"}));
  // Name and kind must fit the same entity. E1 has companies and a person 田中, but no company with
  // 田 in its name.
  EXPECT_EQ(list({.name = "田", .entityKind = core::EntityKind::company, .includeSuperseded = true, .limit = 9}),
            Ids{});
  // Without a name the entity kind filters nothing: these three events have no entities and are
  // still returned.
  EXPECT_EQ(list({.entityKind = core::EntityKind::company, .limit = 9}), (Ids{"E0", "E2", "E4"}));
  EXPECT_EQ(list({.kind = core::EventKind::plan, .limit = 9}), (Ids{"E0", "E4"}));
  EXPECT_EQ(list({.term = "50%", .includeSuperseded = true, .limit = 9}), (Ids{"E1"}));
  // As a LIKE pattern, "5%" would match the 5 of "50%増"; taken literally it occurs nowhere.
  EXPECT_EQ(list({.term = "5%", .includeSuperseded = true, .limit = 9}), Ids{});
  EXPECT_EQ(list({.sessionID = "S0", .limit = 9}), (Ids{"E4"}));
  // Said: start included, end excluded. Target: must end after the start.
  EXPECT_EQ(list({.interval = intervalBetween(5500, 7000), .includeSuperseded = true, .limit = 9}),
            (Ids{"E0", "E1", "E2"}));
  EXPECT_EQ(list({.interval = intervalBetween(20000, 30000), .byTarget = true, .includeSuperseded = true, .limit = 9}),
            Ids{});
  // E1's target runs from 10000 to 20000, so an interval from 19999 overlaps it by one
  // millisecond, while one from 20000 only touches its end.
  EXPECT_EQ(list({.interval = intervalBetween(19999, 30000), .byTarget = true, .includeSuperseded = true, .limit = 9}),
            (Ids{"E1"}));
}

TEST_F(EventListTest, SavedEventsAndEntitiesByID) {
  auto read = [&](auto body) { return valueOf(openReader().read(body)); };
  auto none = read([](platform::Connection& connection) { return eventEntities(connection, {}); });
  EXPECT_TRUE(none.empty());
  auto saved = read([](platform::Connection& connection) {
    // The condition and the order are SQL text using the alias `e`; the values fill the
    // placeholders in turn.
    return savedEvents(connection, "e.session_id IN (?, ?)", {std::string("S0"), std::string("S1")},
                       "e.said_at DESC, e.id");
  });
  // Four rows match, but E3's kind is unknown and it is skipped. E4 (7000) leads, then E0 and E1
  // tie at 5500 and go by id. E1 is included because this read does not leave out superseded
  // events.
  ASSERT_EQ(saved.size(), 3u);
  EXPECT_EQ(saved[0].id, "E4");
  EXPECT_EQ(saved[1], (core::SavedEvent{"E0", "S1", "plan", core::EventKind::plan, dateAt(5500), {}, std::nullopt}));
  EXPECT_EQ(saved[2].id, "E1");
  EXPECT_EQ(saved[2].entities.size(), 4u);
}

}  // namespace
}  // namespace nuvaro::store::testing
