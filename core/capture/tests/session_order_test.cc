#include "core/capture/session_order.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace nuvaro::core {
namespace {

using Ids = std::vector<std::string>;
using Neighbours = std::pair<std::optional<std::string>, std::optional<std::string>>;

platform::Calendar zone(const char* id) { return *platform::Calendar::inTimeZone(id); }

// The instant of a wall-clock time in `calendar`.
platform::Date at(const platform::Calendar& calendar, int year, int month, int day, int hour, int minute) {
  return *calendar.date({.year = year, .month = month, .day = day, .hour = hour, .minute = minute});
}

Ids ids(const SessionOrder& order) {
  Ids out;
  for (const auto& start : order.starts()) out.push_back(start.id);
  return out;
}

TEST(SessionOrderTest, SortsByStartThenByNormalisedID) {
  const auto tokyo = zone("Asia/Tokyo");
  const SessionOrder order({{"B", at(tokyo, 2026, 5, 1, 10, 0)},
                            {"A", at(tokyo, 2026, 5, 1, 10, 0)},
                            {"C", at(tokyo, 2026, 5, 1, 9, 0)}},
                           tokyo);
  EXPECT_EQ(ids(order), (Ids{"C", "A", "B"}));

  // "é" spelled e + U+0301 sorts as U+00E9: after "f", not between "e" and "f".
  const SessionOrder accents({{"f", 1}, {"e\u0301", 1}, {"e", 1}}, tokyo);
  EXPECT_EQ(ids(accents), (Ids{"e", "f", "e\u0301"}));

  // Entries equal in both keys keep their order; NaN starts go last, by id.
  const double nan = std::nan("");
  const SessionOrder mixed({{"n2", nan}, {"x", 5}, {"n1", nan}, {"x", 5}, {"a", 7}, {"z", -1}}, tokyo);
  EXPECT_EQ(ids(mixed), (Ids{"z", "x", "x", "a", "n1", "n2"}));
  EXPECT_EQ(mixed.mergeBlock({"a", "n1"}, std::nullopt), SessionMergeBlock::differentDays);
}

TEST(SessionOrderTest, MergeBlocks) {
  const auto tokyo = zone("Asia/Tokyo");
  // Four sessions of one Tokyo day, then one just after midnight.
  const SessionOrder order({{"s1", at(tokyo, 2026, 5, 1, 9, 0)},
                            {"s2", at(tokyo, 2026, 5, 1, 10, 0)},
                            {"s3", at(tokyo, 2026, 5, 1, 11, 0)},
                            {"s4", at(tokyo, 2026, 5, 1, 23, 50)},
                            {"s5", at(tokyo, 2026, 5, 2, 0, 10)},
                            {"dup", at(tokyo, 2026, 5, 2, 1, 0)},
                            {"dup", at(tokyo, 2026, 5, 2, 2, 0)}},
                           tokyo);
  const std::optional<std::string> none;
  const struct {
    std::set<std::string> ids;
    std::optional<std::string> listening;
    std::optional<SessionMergeBlock> block;
  } cases[] = {
      {{"s1", "s2"}, none, std::nullopt},
      {{"s1", "s2", "s3"}, none, std::nullopt},
      {{"s1", "s2"}, "s4", std::nullopt},  // a listening id outside the set has no effect
      {{"s1", "s2"}, "s2", SessionMergeBlock::listening},
      {{"s2"}, "s2", SessionMergeBlock::listening},
      {{}, none, SessionMergeBlock::notAdjacent},
      {{"s1"}, none, SessionMergeBlock::notAdjacent},
      {{"s1", "s3"}, none, SessionMergeBlock::notAdjacent},  // same day, s2 between
      {{"s1", "nowhere"}, none, SessionMergeBlock::notAdjacent},
      {{"s5", "dup"}, none, SessionMergeBlock::notAdjacent},  // one id, two entries
      {{"s4", "s5"}, none, SessionMergeBlock::differentDays},  // 23:50 and 00:10 in Tokyo
  };
  for (const auto& c : cases) {
    EXPECT_EQ(order.mergeBlock(c.ids, c.listening), c.block) << *c.ids.begin() << " " << c.ids.size();
  }

  // The same two instants fall on one UTC day (14:50 and 15:10).
  const SessionOrder utc(order.starts(), platform::Calendar::utc());
  EXPECT_EQ(utc.mergeBlock({"s4", "s5"}, none), std::nullopt);
}

TEST(SessionOrderTest, DaysFollowTheCalendarAcrossClockChanges) {
  const auto helsinki = zone("Europe/Helsinki");
  // 29 March 2026 lasts 23 hours in Helsinki, 25 October 2026 lasts 25.
  const struct {
    platform::Date first;
    platform::Date second;
    std::optional<SessionMergeBlock> block;
  } cases[] = {
      {at(helsinki, 2026, 3, 29, 0, 5), at(helsinki, 2026, 3, 29, 23, 55), std::nullopt},
      {at(helsinki, 2026, 3, 29, 23, 55), at(helsinki, 2026, 3, 30, 0, 5), SessionMergeBlock::differentDays},
      {at(helsinki, 2026, 3, 28, 23, 30), at(helsinki, 2026, 3, 29, 4, 30), SessionMergeBlock::differentDays},
      {at(helsinki, 2026, 10, 25, 0, 5), at(helsinki, 2026, 10, 25, 23, 55), std::nullopt},
      {at(helsinki, 2026, 10, 24, 23, 55), at(helsinki, 2026, 10, 25, 0, 5), SessionMergeBlock::differentDays},
  };
  for (const auto& c : cases) {
    const SessionOrder order({{"a", c.first}, {"b", c.second}}, helsinki);
    EXPECT_EQ(order.mergeBlock({"a", "b"}, std::nullopt), c.block) << c.first;
  }
  // 24 hours after 00:05 on the short day is 01:05 the next day.
  const platform::Date start = at(helsinki, 2026, 3, 29, 0, 5);
  const SessionOrder fixedLength({{"a", start}, {"b", start + 23 * 3600.0 + 50 * 60}}, helsinki);
  EXPECT_EQ(fixedLength.mergeBlock({"a", "b"}, std::nullopt), SessionMergeBlock::differentDays);
}

TEST(SessionOrderTest, OrderedIDsAndNeighbours) {
  const auto tokyo = zone("Asia/Tokyo");
  const SessionOrder order({{"C", at(tokyo, 2026, 5, 1, 12, 0)},
                            {"A", at(tokyo, 2026, 5, 1, 10, 0)},
                            {"B", at(tokyo, 2026, 5, 1, 11, 0)},
                            {"D", at(tokyo, 2026, 5, 2, 9, 0)}},
                           tokyo);
  EXPECT_EQ(order.orderedIDs({"C", "A"}), (Ids{"A", "C"}));
  EXPECT_EQ(order.orderedIDs({"nowhere"}), Ids{});
  EXPECT_EQ(SessionOrder({{"x", 1}, {"x", 2}}, tokyo).orderedIDs({"x"}), (Ids{"x", "x"}));

  const struct {
    std::string id;
    std::optional<std::string> listening;
    Neighbours expected;
  } cases[] = {
      {"A", std::nullopt, {std::nullopt, "B"}},  // the first has no previous
      {"B", std::nullopt, {"A", "C"}},
      {"B", "C", {"A", std::nullopt}},  // just before the listening session
      {"C", std::nullopt, {"B", std::nullopt}},  // D starts on the next day
      {"D", std::nullopt, {std::nullopt, std::nullopt}},
      {"nowhere", std::nullopt, {std::nullopt, std::nullopt}},
      {"B", "B", {std::nullopt, std::nullopt}},
  };
  for (const auto& c : cases) EXPECT_EQ(order.neighbours(c.id, c.listening), c.expected) << c.id;

  // A neighbour with the same id makes a one-element set: never offered.
  EXPECT_EQ(SessionOrder({{"x", 1}, {"x", 2}}, tokyo).neighbours("x", std::nullopt), (Neighbours{}));
}

TEST(SessionOrderTest, InfiniteStartsSortWithoutSharingADay) {
  const double inf = std::numeric_limits<double>::infinity();
  const SessionOrder order({{"late", inf}, {"early", -inf}, {"mid", 0}}, platform::Calendar::utc());
  EXPECT_EQ(ids(order), (Ids{"early", "mid", "late"}));
  EXPECT_EQ(order.mergeBlock({"mid", "late"}, std::nullopt), SessionMergeBlock::differentDays);
}

}  // namespace
}  // namespace nuvaro::core
