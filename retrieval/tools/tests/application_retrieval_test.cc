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
  std::vector<std::string> hitIDs(const ParsedQuery& query, std::int64_t limit = 10,
                                  const platform::Calendar& calendar = platform::Calendar::utc(),
                                  platform::Date now = testing::dateAt(kDayOne)) {
    auto found = retrieval().searchHits(query, calendar, now, limit);
    EXPECT_TRUE(found.has_value());
    std::vector<std::string> ids;
    if (found) {
      for (const auto& hit : found->items) ids.push_back(hit.segment.id);
    }
    return ids;
  }
};

TEST_F(ApplicationRetrievalTest, CounterpartNamesAreTrimmedAndNewestFirst) {
  addSession({.id = "S1", .startedAt = kDayOne, .counterpart = " Acme "});
  addSession({.id = "S2", .startedAt = kDayOne + kDay, .counterpart = "Acme"});
  addSession({.id = "S3", .startedAt = kDayOne + 2 * kDay, .counterpart = "Globex"});
  addSession({.id = "S4", .startedAt = kDayOne + 3 * kDay, .counterpart = "  "});
  auto names = retrieval().counterpartNames();
  ASSERT_TRUE(names.has_value());
  EXPECT_EQ(*names, (std::vector<std::string>{"Globex", "Acme"}));
}

TEST_F(ApplicationRetrievalTest, ChipsBecomeFiltersAndTheLastOfAKindWins) {
  for (int day = 0; day < 3; ++day) {
    const std::string session = "S" + std::to_string(day);
    addSession({.id = session, .startedAt = kDayOne + day * kDay, .counterpart = day == 0 ? "Globex" : "Acme"});
    addSegments(session, session + "-", 2, kDayOne + day * kDay, "budget");
  }
  EXPECT_TRUE(hitIDs(ParsedQuery{}).empty());
  const std::vector<QueryChip> twoDays{dateChip(kDayOne, kDayOne + kDay), dateChip(kDayOne + kDay, kDayOne + 2 * kDay)};
  EXPECT_EQ(hitIDs(parsed({"budget"}, twoDays)),
            (std::vector<std::string>{"S1-2", "S1-1"}));
  EXPECT_EQ(hitIDs(parsed({}, {counterpartChip("Acme")})), (std::vector<std::string>{"S2-1", "S1-1"}));
  EXPECT_EQ(hitIDs(parsed({}, {counterpartChip("Acme")}), 1), (std::vector<std::string>{"S2-1"}));
  const auto query = searchQuery(parsed({"x"}, {counterpartChip("A"), counterpartChip("B")}),
                                 platform::Calendar::utc(), 0, 3);
  EXPECT_EQ(query.counterpart, "B");
  EXPECT_EQ(query.terms, (std::vector<std::string>{"x"}));
  EXPECT_EQ(query.limit, 3);
}

// Left as the host expects it: the zone's offset at the moment of the call
// serves every segment, so in a zone with daylight saving a winter segment
// is judged with the summer offset.
TEST_F(ApplicationRetrievalTest, TimeOfDayUsesTheOffsetOfTheMomentOfTheCall) {
  auto newYork = platform::Calendar::inTimeZone("America/New_York");
  ASSERT_TRUE(newYork.has_value());
  const std::int64_t winter = 1'767'281'400'000;  // 2026-01-01 15:30 UTC: 10:30 EST, 11:30 at the summer offset
  const std::int64_t winterLate = winter + 60 * kMinute;  // 11:30 EST, 12:30 at the summer offset
  addSession({.id = "W", .startedAt = winter});
  addSegment({.id = "early", .sessionID = "W", .startedAt = winter, .text = "plan"});
  addSegment({.id = "late", .sessionID = "W", .startedAt = winterLate, .text = "plan"});
  const QueryChip morning = chip(QueryFilter::Kind::time, QueryFilter{QueryFilter::Time{core::TimeOfDay::morning}});
  const platform::Date july = testing::dateAt(1'783'000'000'000);  // 2026-07-02
  EXPECT_EQ(hitIDs(parsed({"plan"}, {morning}), 10, *newYork, july),
            (std::vector<std::string>{"early"}));
  EXPECT_EQ(hitIDs(parsed({"plan"}, {morning}), 10, *newYork, testing::dateAt(winter)),
            (std::vector<std::string>{"late", "early"}));
}

}  // namespace
}  // namespace nuvaro::retrieval
