/*
 * Runs counterpart listing and search against sessions and segments that each test adds to the
 * fixture's store. Queries are put together by hand from terms and chips, so no text parsing takes
 * part. Hits are reduced to segment ids in the order returned, which lets one comparison check
 * both the filtering and the order. One test also looks at the search query built from the chips,
 * without running it.
 */
#include "retrieval/tools/application_retrieval.h"

#include <gtest/gtest.h>

#include "retrieval/tools/tests/tool_fixtures.h"

namespace nuvaro::retrieval {
namespace {

using core::ParsedQuery;
using core::QueryChip;
using core::QueryFilter;
using testing::kDayOne;
using testing::kMinute;

constexpr std::int64_t kDay = 24 * 60 * kMinute;

// A parsed line of these terms and chips, nothing dismissed.
ParsedQuery parsed(std::vector<std::string> terms, std::vector<QueryChip> chips) {
  return ParsedQuery{std::move(terms), std::move(chips), {}};
}
QueryChip chip(QueryFilter::Kind, QueryFilter filter) { return QueryChip{"w", {}, std::move(filter)}; }
QueryChip dateChip(std::int64_t from, std::int64_t to) {
  return chip(QueryFilter::Kind::date,
              QueryFilter{QueryFilter::DateRange{{testing::dateAt(from), testing::dateAt(to)}}});
}
QueryChip counterpartChip(std::string name) {
  return chip(QueryFilter::Kind::counterpart, QueryFilter{QueryFilter::Counterpart{std::move(name)}});
}

class ApplicationRetrievalTest : public testing::ToolTest {
 protected:
  Retrieval retrieval() const { return Retrieval{tools().reader}; }
  // A failed search is recorded as a test failure and then gives an empty list, so a test that
  // expects no hits cannot pass on an error. EXPECT is used because ASSERT cannot return from a
  // function with a result.
  std::vector<std::string> hitIDs(const ParsedQuery& query, std::int64_t limit = 10,
                                  const platform::Calendar& calendar = platform::Calendar::utc()) {
    auto found = retrieval().searchHits(query, calendar, limit);
    EXPECT_TRUE(found.has_value());
    std::vector<std::string> ids;
    if (found) {
      for (const auto& hit : found->items) ids.push_back(hit.segment.id);
    }
    return ids;
  }
};

TEST_F(ApplicationRetrievalTest, CounterpartNamesAreTrimmedAndNewestFirst) {
  // " Acme " and "Acme" count as one name, placed by its later session S2. S3 is a day newer, so
  // Globex comes first, and the blank name of S4 is left out although that session is the newest.
  addSession({.id = "S1", .startedAt = kDayOne, .counterpart = " Acme "});
  addSession({.id = "S2", .startedAt = kDayOne + kDay, .counterpart = "Acme"});
  addSession({.id = "S3", .startedAt = kDayOne + 2 * kDay, .counterpart = "Globex"});
  addSession({.id = "S4", .startedAt = kDayOne + 3 * kDay, .counterpart = "  "});
  auto names = retrieval().counterpartNames();
  ASSERT_TRUE(names.has_value());
  EXPECT_EQ(*names, (std::vector<std::string>{"Globex", "Acme"}));
}

TEST_F(ApplicationRetrievalTest, ChipsBecomeFiltersAndTheLastOfAKindWins) {
  // Day 0 belongs to Globex, days 1 and 2 to Acme, with two "budget" segments in each session.
  for (int day = 0; day < 3; ++day) {
    const std::string session = "S" + std::to_string(day);
    addSession({.id = session, .startedAt = kDayOne + day * kDay, .counterpart = day == 0 ? "Globex" : "Acme"});
    addSegments(session, session + "-", 2, kDayOne + day * kDay, "budget");
  }
  // A query with neither terms nor chips finds nothing, rather than everything in the store.
  EXPECT_TRUE(hitIDs(ParsedQuery{}).empty());
  // The second range wins and covers day 1 only. If the ranges were joined, S0 would show up as
  // well. S2 begins exactly at the end of the winning range and is not found, so the end is
  // exclusive.
  const std::vector<QueryChip> twoDays{dateChip(kDayOne, kDayOne + kDay), dateChip(kDayOne + kDay, kDayOne + 2 * kDay)};
  EXPECT_EQ(hitIDs(parsed({"budget"}, twoDays)),
            (std::vector<std::string>{"S1-2", "S1-1"}));
  // With no terms, each matching session gives one hit, the newest session first. The limit of 1
  // below therefore keeps S2 and drops S1.
  EXPECT_EQ(hitIDs(parsed({}, {counterpartChip("Acme")})), (std::vector<std::string>{"S2-1", "S1-1"}));
  EXPECT_EQ(hitIDs(parsed({}, {counterpartChip("Acme")}), 1), (std::vector<std::string>{"S2-1"}));
  const auto query = core::makeSearchQuery(parsed({"x"}, {counterpartChip("A"), counterpartChip("B")}),
                                           platform::Calendar::utc(), 3);
  EXPECT_EQ(query.counterpart, "B");
  EXPECT_EQ(query.terms, (std::vector<std::string>{"x"}));
  EXPECT_EQ(query.limit, 3);
}

// Each segment is judged at its own offset: New York's winter hours stay
// winter hours whenever the search runs, and summer hours summer ones. At
// the offset of a July moment a January 11:30 would pass for 12:30 and a
// January 23:30 for 00:30; at a January moment a July 12:30 for 11:30.
TEST_F(ApplicationRetrievalTest, TimeOfDayUsesEachSegmentsOwnOffset) {
  // The zone lookup can fail, so it is checked before the calendar is dereferenced.
  auto newYork = platform::Calendar::inTimeZone("America/New_York");
  ASSERT_TRUE(newYork.has_value());
  const std::int64_t hour = 60 * kMinute;
  const std::int64_t januaryLateMorning = 1'767'285'000'000;  // 2026-01-01 11:30 EST (16:30 UTC)
  // In UTC this moment is 04:30 on the next day, while the other two segments are both at 16:30.
  // That is why the UTC search for the morning at the end finds only this one.
  const std::int64_t januaryLateEvening = januaryLateMorning + 12 * hour;  // 23:30 EST
  const std::int64_t julyEarlyAfternoon = 1'783'009'800'000;  // 2026-07-02 12:30 EDT (16:30 UTC)
  addSession({.id = "W", .startedAt = januaryLateMorning});
  addSegment({.id = "jan-11:30", .sessionID = "W", .startedAt = januaryLateMorning, .text = "plan"});
  addSegment({.id = "jan-23:30", .sessionID = "W", .startedAt = januaryLateEvening, .text = "plan"});
  addSession({.id = "S", .startedAt = julyEarlyAfternoon});
  addSegment({.id = "jul-12:30", .sessionID = "S", .startedAt = julyEarlyAfternoon, .text = "plan"});
  const auto timeChip = [](core::TimeOfDay time) {
    return chip(QueryFilter::Kind::time, QueryFilter{QueryFilter::Time{time}});
  };
  EXPECT_EQ(hitIDs(parsed({"plan"}, {timeChip(core::TimeOfDay::morning)}), 10, *newYork),
            (std::vector<std::string>{"jan-11:30"}));
  // 23:30 still counts as afternoon here. Session W holds a morning segment too, so the search
  // without terms below must pick its later segment and not simply its first.
  EXPECT_EQ(hitIDs(parsed({"plan"}, {timeChip(core::TimeOfDay::afternoon)}), 10, *newYork),
            (std::vector<std::string>{"jul-12:30", "jan-23:30"}));
  // Without terms, one hit per conversation: its earliest segment of that time of day.
  EXPECT_EQ(hitIDs(parsed({}, {timeChip(core::TimeOfDay::afternoon)}), 10, *newYork),
            (std::vector<std::string>{"jul-12:30", "jan-23:30"}));
  // A zone without clock changes keeps its one offset.
  EXPECT_EQ(hitIDs(parsed({"plan"}, {timeChip(core::TimeOfDay::morning)}), 10, platform::Calendar::utc()),
            (std::vector<std::string>{"jan-23:30"}));
}

}  // namespace
}  // namespace nuvaro::retrieval
