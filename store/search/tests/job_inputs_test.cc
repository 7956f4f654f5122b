/*
 * Checks the inputs gathered for embedding and supersede jobs, and the store's statistics. Each
 * test fills its own store with rows that sit on either side of one rule, such as a tie in time, a
 * different entity kind or a missing session, and compares the whole result. Times are small
 * millisecond counts, except in the calendar test, which needs real dates around a clock change.
 */
#include "store/search/job_inputs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/search/store_diagnostics.h"
#include "store/search/tests/search_fixtures.h"

namespace nuvaro::store {
namespace {

using testing::dateAt;
using testing::intervalBetween;
using testing::valueOf;

// Keeps the order of the events, so a comparison of ids also checks the sorting.
std::vector<std::string> idsOf(const std::vector<core::SavedEvent>& events) {
  std::vector<std::string> ids;
  for (const auto& event : events) ids.push_back(event.id);
  return ids;
}

class JobInputsTest : public testing::SearchTest {};

TEST_F(JobInputsTest, EmbeddingInputOrdersLinesByTimeThenSeq) {
  addSession({.id = "s", .startedAt = 5000, .appName = "Zoom", .title = "Plan"});
  // The lines are stored out of time order: "b" at 200 comes before "a" at 100. "b" and "c" share
  // a time, so their seqs decide between them.
  const auto second = addLine({.id = "b", .sessionID = "s", .startedAt = 200, .text = "second"});
  const auto first = addLine({.id = "a", .sessionID = "s", .startedAt = 100, .text = "first"});
  const auto third = addLine({.id = "c", .sessionID = "s", .startedAt = 200, .text = "third"});
  addSession({.id = "empty", .startedAt = 0});

  auto input = valueOf(embeddingInput(openReader(), "s"));
  ASSERT_TRUE(input.has_value());
  EXPECT_EQ(input->lines, (std::vector<core::EmbeddingWindow::Line>{{first, "first"}, {second, "second"}, {third, "third"}}));
  EXPECT_EQ(input->context,
            (core::EmbeddingWindow::Context{"s", dateAt(5000), "Zoom", std::nullopt, "Plan"}));
  auto empty = valueOf(embeddingInput(openReader(), "empty"));
  // A session without lines gives a value with an empty list, while an unknown session gives no
  // value at all.
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->lines.empty());
  EXPECT_FALSE(valueOf(embeddingInput(openReader(), "missing")).has_value());
}

TEST_F(JobInputsTest, SupersedeCandidatesComeStrictlyBeforeTheAnchorAndShareAnEntity) {
  addSession({.id = "s", .startedAt = 0});
  addSession({.id = "o", .startedAt = 0});
  addEvent({.id = "m1", .sessionID = "s", .saidAt = 1000});
  addEvent({.id = "m2", .sessionID = "s", .saidAt = 1000});  // the anchor: same time, greater id
  // The entity hangs on m1 and not on the anchor m2, so candidates are matched against the
  // entities of the whole session's events.
  addEntity("m1", "person", "Sato");
  struct Case {
    std::string id;
    std::int64_t saidAt;
    std::string kind, name;
  };
  // The first two cases qualify. The others each break one condition: the id at an equal time, the
  // time, the entity's kind, or the letter case of its name.
  for (const Case& c : std::vector<Case>{{"a-earlier", 900, "person", "Sato"},
                                         {"m0-same-time-smaller-id", 1000, "person", "Sato"},
                                         {"z-same-time-greater-id", 1000, "person", "Sato"},
                                         {"b-later", 1100, "person", "Sato"},
                                         {"c-other-kind", 800, "company", "Sato"},
                                         {"d-other-case", 800, "person", "sato"}}) {
    addEvent({.id = c.id, .sessionID = "o", .saidAt = c.saidAt});
    addEntity(c.id, c.kind, c.name);
  }
  auto input = valueOf(supersedeInput(openReader(), "s"));
  EXPECT_EQ(idsOf(input.events), (std::vector<std::string>{"m1", "m2"}));
  // Latest first, 1000 before 900. m1 also lies before the anchor and has the entity, yet it is
  // absent because it is one of the session's own events.
  EXPECT_EQ(idsOf(input.candidates), (std::vector<std::string>{"m0-same-time-smaller-id", "a-earlier"}));
  EXPECT_TRUE(input.chained.empty());
  EXPECT_EQ(valueOf(supersedeInput(openReader(), "o-none")), SupersedeInput{});
}

TEST_F(JobInputsTest, SupersedeInputKeepsTheTenLatestCandidatesAndWalksChainsBothWays) {
  addSession({.id = "s", .startedAt = 0});
  addSession({.id = "o", .startedAt = 0});
  addEvent({.id = "b", .sessionID = "o", .saidAt = 10});
  // From "a" the chain runs back to "b" and forward through "c" to "d". None of these three has an
  // entity, so they can be found through the links alone.
  addEvent({.id = "a", .sessionID = "s", .saidAt = 5000, .supersedes = "b"});
  addEvent({.id = "c", .sessionID = "o", .saidAt = 9000, .supersedes = "a"});
  addEvent({.id = "d", .sessionID = "o", .saidAt = 9500, .supersedes = "c"});
  // An event of an unknown kind at the end of the chain, which must be left out of the result
  // without failing it.
  addEvent({.id = "bad", .sessionID = "o", .kind = "rumour", .saidAt = 9600, .supersedes = "d"});
  addEntity("a", "project", "X");
  for (int i = 0; i < 12; ++i) {
    // Counting from 10 keeps the ids at two digits, so they sort as text in the same order as
    // their times, 100 to 111.
    const std::string id = "k" + std::to_string(10 + i);
    addEvent({.id = id, .sessionID = "o", .saidAt = 100 + i});
    addEntity(id, "project", "X");
  }
  auto input = valueOf(supersedeInput(openReader(), "s"));
  ASSERT_EQ(input.candidates.size(), 10u);
  EXPECT_EQ(input.candidates.front().id, "k21");
  // Of k10 to k21 the ten latest remain, so k10 and k11 drop out.
  EXPECT_EQ(input.candidates.back().id, "k12");
  // "c" and "d" were said after "a", so the walk along the chain is not held to earlier events as
  // the candidates are.
  EXPECT_EQ(idsOf(input.chained), (std::vector<std::string>{"b", "c", "d"}));
}

TEST_F(JobInputsTest, StatisticsCountWhatLiesInThePeriod) {
  addSession({.id = "in", .startedAt = 1000});
  addSession({.id = "out", .startedAt = 50'000});
  // Starts before the period: no speech time, but its session counts it all.
  addSegment({.id = "early", .sessionID = "in", .startedAt = 500, .endedAt = 900, .text = "abc"});
  addSegment({.id = "inside", .sessionID = "in", .startedAt = 1000, .endedAt = 3500, .role = "self", .text = "日本語"});
  addSegment({.id = "norole", .sessionID = "in", .startedAt = 2000, .endedAt = 2500, .role = std::nullopt, .text = "xy"});
  // Starts inside the period but belongs to no stored session, so its 8000 milliseconds must not
  // show up in the speech time.
  addSegment({.id = "loose", .startedAt = 1500, .endedAt = 9500});
  run("INSERT INTO jobs (id, type, target_id, status, updated_at) VALUES "
      "('j1', 'metadata_enrichment', 'in', 'pending', 0), ('j2', 'metadata_enrichment', 'out', 'running', 0), "
      "('j3', 'metadata_enrichment', 'gone', 'pending', 0), ('j4', 'embedding', 'in', 'pending', 0), "
      "('j5', 'metadata_enrichment', 'in', 'completed', 0)");
  const auto period = intervalBetween(1000, 10'000);
  // "inside" gives 2500 and "norole" 500, together 3.0 seconds, although they overlap. The two
  // jobs are j1 and j2: j2 counts though its session starts outside the period, while j3 has no
  // session, j4 is of another type and j5 is completed.
  EXPECT_EQ(valueOf(diagnostics(openReader(), period)), (StoreDiagnostics{3.0, 2}));
  // The user's 6 are "abc" and "日本語", three characters each, and the 2 are the "xy" without a
  // role. The session "out" has no entry.
  EXPECT_EQ(valueOf(speechLengths(openReader(), period)),
            (std::map<std::string, SpeechLength>{{"in", {6, 2}}}));
  EXPECT_TRUE(valueOf(hasSessions(openReader())));
}

TEST_F(JobInputsTest, SessionsPerDayFollowTheCalendarAcrossMidnightAndAClockChange) {
  // Europe/Helsinki: UTC+2 in winter, UTC+3 from 2026-03-29 03:00 local.
  auto helsinki = platform::Calendar::inTimeZone("Europe/Helsinki");
  ASSERT_TRUE(helsinki.has_value());
  const std::int64_t march28LocalMidnight = 1'774'648'800'000;  // 2026-03-28T00:00+02:00
  const std::int64_t hour = 3'600'000;
  addSession({.id = "late", .startedAt = march28LocalMidnight + 23 * hour + 59 * 60'000});
  addSession({.id = "early", .startedAt = march28LocalMidnight + 24 * hour + 60'000});
  // The day of the change has 23 hours, so this is 23:59 local time on the 29th, one minute before
  // the next midnight.
  addSession({.id = "afterChange", .startedAt = march28LocalMidnight + 24 * hour + 23 * hour - 60'000});
  const auto counts = valueOf(sessionCountsByDay(
      openReader(), intervalBetween(march28LocalMidnight, march28LocalMidnight + 72 * hour), *helsinki));
  // The keys are the local midnights: "late" at 23:59 falls on the 28th, "early" two minutes later
  // on the 29th together with "afterChange".
  EXPECT_EQ(counts, (std::map<platform::Date, std::int64_t>{{dateAt(march28LocalMidnight), 1},
                                                            {dateAt(march28LocalMidnight + 24 * hour), 2}}));
  // In UTC the first two fall on one day.
  const auto utc = valueOf(sessionCountsByDay(
      openReader(), intervalBetween(march28LocalMidnight, march28LocalMidnight + 72 * hour), platform::Calendar::utc()));
  EXPECT_EQ(utc.size(), 2u);
  // Local midnight is 22:00 UTC the day before, so "late" is at 21:59 and "early" at 22:01 on the
  // 28th in UTC.
  EXPECT_EQ(utc.begin()->second, 2);
}

TEST_F(JobInputsTest, DatabaseSizeAddsTheLogFilesThatExist) {
  const auto main = std::filesystem::file_size(databasePath());
  const auto size = databaseFileSize(openReader());
  EXPECT_GE(size, static_cast<std::int64_t>(main));
  std::int64_t expected = 0;
  for (const char* suffix : {"", "-wal", "-shm"}) {
    std::error_code error;
    // The overload with an error code reports a missing log file instead of throwing, so that file
    // adds nothing.
    auto bytes = std::filesystem::file_size(databasePath().string() + suffix, error);
    if (!error) expected += static_cast<std::int64_t>(bytes);
  }
  EXPECT_EQ(size, expected);
}

}  // namespace
}  // namespace nuvaro::store
