/*
 * Checks the counterpart summaries, the sessions of one counterpart, the user's action items and
 * the streams that report changes to them. The tests share one set of rows, stored anew before
 * each test, whose names differ in surrounding white space and letter case and whose items differ
 * in owner and status. A row changed in the fixture therefore shifts the expected values of
 * several tests.
 */
#include "store/search/counterparts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/search/tests/search_fixtures.h"

namespace nuvaro::store::testing {
namespace {

using Ids = std::vector<std::string>;

class CounterpartsTest : public SearchTest {
 protected:
  void SetUp() override {
    SearchTest::SetUp();
    // The ideographic space here and the tab and line break of T2 are trimmed, so both sessions
    // fall under one name. The no-break space of T3 is not, which makes it a name of its own.
    addSession({.id = "T1", .startedAt = 1000, .counterpart = " 田中\u3000"});
    addSession({.id = "T2", .startedAt = 3000, .counterpart = "\t田中\r\n"});
    addSession({.id = "T3", .startedAt = 2000, .counterpart = "田中\u00A0"});
    addSession({.id = "A1", .startedAt = 2500, .counterpart = "acme"});
    addSession({.id = "A2", .startedAt = 500, .counterpart = "Acme"});
    addSession({.id = "N1", .startedAt = 4000, .counterpart = " \u3000"});
    addSession({.id = "N2", .startedAt = 4000});
    addActionItem({.id = "i1", .sessionID = "T1", .segmentIDs = "[\"g1\"]"});
    addActionItem({.id = "i0", .sessionID = "T2", .text = "second"});
    addActionItem({.id = "i9", .sessionID = "T2", .text = "first stored later"});
    addActionItem({.id = "i2", .sessionID = "T2", .owner = "them"});
    addActionItem({.id = "i3", .sessionID = "T2", .status = "done"});
    addActionItem({.id = "i4", .sessionID = "A1", .status = "dismissed"});
  }
};

TEST_F(CounterpartsTest, SummariesByTrimmedName) {
  auto summaries = valueOf(counterparts(openReader()));
  ASSERT_EQ(summaries.size(), 4u);
  // Two sessions, the latest at 3000 and the first at 1000. The three items are i0, i9 and i1,
  // since i2 belongs to someone else and i3 is done. Names come by latest session first, and the
  // blank N1 and the absent N2 give no summary.
  EXPECT_EQ(summaries[0], (CounterpartSummary{"田中", 2, dateAt(3000), dateAt(1000), 3}));
  EXPECT_EQ(summaries[1], (CounterpartSummary{"acme", 1, dateAt(2500), dateAt(2500), 0}));
  EXPECT_EQ(summaries[2], (CounterpartSummary{"田中\u00A0", 1, dateAt(2000), dateAt(2000), 0}));
  EXPECT_EQ(summaries[3].name, "Acme");
}

TEST_F(CounterpartsTest, SessionsOfOneCounterpart) {
  auto ids = [&](std::string_view name) {
    Ids found;
    for (const auto& session : valueOf(sessionsWithCounterpart(openReader(), name))) found.push_back(session.id);
    return found;
  };
  EXPECT_EQ(ids(" 田中\n"), (Ids{"T2", "T1"}));
  // The stored no-break space stays in the name; the argument loses its own.
  EXPECT_EQ(ids("田中\u00A0"), (Ids{"T2", "T1"}));
  EXPECT_EQ(ids("acme"), (Ids{"A1"}));
  EXPECT_EQ(ids("nobody"), Ids{});
}

TEST_F(CounterpartsTest, MyActionItems) {
  auto ids = [&](bool includeDone) {
    Ids found;
    for (const auto& item : valueOf(myActionItems(openReader(), includeDone))) found.push_back(item.item.id);
    return found;
  };
  EXPECT_EQ(ids(false), (Ids{"i0", "i9", "i1"}));
  // Items of the later session T2 come before those of T1. i3 follows i9 despite its smaller id,
  // so ids alone do not set the order. The dismissed i4 stays out even when done items are asked
  // for.
  EXPECT_EQ(ids(true), (Ids{"i0", "i9", "i3", "i1"}));
  auto items = valueOf(myActionItems(openReader(), false));
  ASSERT_EQ(items.size(), 3u);
  // The position pairs the start of the item's session with the item's id.
  EXPECT_EQ(items[2],
            (FoundActionItem{
                {"i1", "item", core::ActionStatus::open, {"g1"}, core::ActionOwner::me, std::nullopt, "", std::nullopt},
                ActionItemSession{"T1", dateAt(1000)},
                Position{1000, "i1"}}));
}

TEST_F(CounterpartsTest, StreamsDeliverChangedResultsOnly) {
  StoreReader reader(store_);
  auto items = myActionItemStream(reader);
  auto first = items.next();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->size(), 4u);
  // A change that leaves every item equal delivers nothing; the next change does.
  run("UPDATE action_items SET due_text = 'tomorrow' WHERE id = 'i2'");
  // Ends the wait of the next call: i2 is not the user's own, so the update before it changes
  // nothing in the list.
  run("UPDATE action_items SET status = 'done' WHERE id = 'i1'");
  auto second = items.next();
  ASSERT_TRUE(second);
  ASSERT_EQ(second->size(), 4u);
  // The last item is i1. A delivery for the first update alone would still show it open and fail
  // here.
  EXPECT_EQ(second->back().item.status, core::ActionStatus::done);

  auto summaries = counterpartStream(reader);
  auto now = summaries.next();
  ASSERT_TRUE(now);
  // i1 is done by now, which leaves i0 and i9 open.
  EXPECT_EQ(now->front().openActionItemCount, 2);
}

}  // namespace
}  // namespace nuvaro::store::testing
