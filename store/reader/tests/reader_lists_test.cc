/*
 * Checks which rows the reader's list and search calls return, in what order, and how they treat
 * bounds, odd stored values and missing tables. Tests add rows through the fixture or the store's
 * own write functions, then open a reader on the same file. Most results are reduced to ids in the
 * order returned, so one comparison covers both membership and order. The search tests share a
 * fixture of three sessions and six segments, while the clock-change and common-word tests build
 * larger sets of their own.
 */
#include <gtest/gtest.h>

#include <limits>
#include <set>
#include <string>
#include <vector>

#include "core/intelligence/query_language.h"
#include "core/intelligence/search_query.h"
#include "platform/time/calendar.h"
#include "platform/time/iso8601.h"
#include "store/reader/store_reader.h"
#include "store/reader/tests/reader_fixtures.h"
#include "store/writer/capture_writes.h"

namespace nuvaro::store {
namespace {

using core::SearchQuery;
using testing::dateAt;
using testing::valueOf;

// Keeps order and duplicates, so comparing with a vector also catches a wrong sort or a repeated
// row.
std::vector<std::string> sessionIDs(const std::vector<core::Session>& sessions) {
  std::vector<std::string> ids;
  for (const auto& session : sessions) ids.push_back(session.id);
  return ids;
}

std::vector<std::string> segmentIDs(const std::vector<core::Segment>& segments) {
  std::vector<std::string> ids;
  for (const auto& segment : segments) ids.push_back(segment.id);
  return ids;
}

// The ids are those of the matching segments, not of the sessions they came with.
std::vector<std::string> hitIDs(const Found<core::SearchHit>& found) {
  std::vector<std::string> ids;
  for (const auto& hit : found.items) ids.push_back(hit.segment.id);
  return ids;
}

// A date `milliseconds` after 1970, as a query interval bound.
platform::Date at(std::int64_t milliseconds) { return dateAt(milliseconds); }

using ReaderListsTest = testing::ReaderTest;

// A session counts if it starts before 2000 and has not ended before 1000. An end of exactly 1000
// is in and 999 is out, a start of exactly 2000 is out, and a session with no end is treated as
// still running. The result is ordered by start: 100, 200, 1500.
TEST_F(ReaderListsTest, SessionsOverlappingAnInterval) {
  addSession({.id = "running-since-before", .startedAt = 100});
  addSession({.id = "ended-at-start", .startedAt = 200, .endedAt = 1000});
  addSession({.id = "ended-before-start", .startedAt = 300, .endedAt = 999});
  addSession({.id = "inside", .startedAt = 1500, .endedAt = 1600});
  addSession({.id = "starts-at-end", .startedAt = 2000, .endedAt = 2100});
  auto sessions = valueOf(openReader().sessions(core::DateInterval{at(1000), at(2000)}));
  EXPECT_EQ(sessionIDs(sessions), (std::vector<std::string>{"running-since-before", "ended-at-start", "inside"}));
}

TEST_F(ReaderListsTest, SegmentsOfASessionAndAfterATime) {
  addSession({.id = "s1", .startedAt = 0});
  addSession({.id = "s2", .startedAt = 0});
  // The latest segment is stored first, so storage order alone would give the wrong answer. "a"
  // and "b" both start at 100 to cover a tie.
  addSegment({.id = "c", .sessionID = "s1", .startedAt = 300, .endedAt = 400});
  addSegment({.id = "a", .sessionID = "s1", .startedAt = 100, .endedAt = 200});
  addSegment({.id = "b", .sessionID = "s1", .startedAt = 100, .endedAt = 150});
  addSegment({.id = "elsewhere", .sessionID = "s2", .startedAt = 150, .endedAt = 160});
  auto reader = openReader();
  EXPECT_EQ(segmentIDs(valueOf(reader.segments("s1"))), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(segmentIDs(valueOf(reader.segments("s1", std::nullopt))), (std::vector<std::string>{"a", "b", "c"}));
  // The bound is exclusive and compares start times: after 100, both segments starting at 100 drop
  // out and only the one at 300 stays.
  EXPECT_EQ(segmentIDs(valueOf(reader.segments("s1", at(100)))), (std::vector<std::string>{"c"}));
  EXPECT_TRUE(valueOf(reader.segments("s1", at(300))).empty());
  // A date that is not a number gives an error, so it is not mistaken for an empty list or for no
  // bound.
  EXPECT_FALSE(reader.segments("s1", std::numeric_limits<double>::quiet_NaN()).has_value());
}

TEST_F(ReaderListsTest, ActionItemsLeaveOutDismissedAndOthersUnlessAsked) {
  addSession({.id = "s1", .startedAt = 0});
  // The ids run against the insertion order, "z-mine" before "a-theirs", so a sort by id would
  // show in the second expectation.
  run("INSERT INTO action_items (id, session_id, text, status, owner) VALUES"
      " ('z-mine', 's1', 'Mine', 'open', 'me'), ('a-theirs', 's1', 'Theirs', 'done', 'them'),"
      " ('m-dismissed', 's1', 'Dropped', 'dismissed', 'me')");
  auto reader = openReader();
  auto ids = [](const std::vector<core::ActionItem>& items) {
    std::vector<std::string> ids;
    for (const auto& item : items) ids.push_back(item.id);
    return ids;
  };
  // The flag decides only whether items of other owners are included. A done item still appears
  // when asked for, while the dismissed one is missing from both lists even though its owner is
  // "me".
  EXPECT_EQ(ids(valueOf(reader.actionItems("s1", false))), (std::vector<std::string>{"z-mine"}));
  EXPECT_EQ(ids(valueOf(reader.actionItems("s1", true))), (std::vector<std::string>{"z-mine", "a-theirs"}));
}

TEST_F(ReaderListsTest, SummarySentencesInInsertionOrder) {
  addSession({.id = "s1", .startedAt = 0});
  // segment_ids holds JSON text. The second row holds an object where a list is expected: its
  // sentence is kept, with no segment ids. The texts are inserted against alphabetical order, so
  // sorting by text would fail.
  run("INSERT INTO summary_sentences (session_id, text, segment_ids) VALUES"
      " ('s1', 'Second', '[\"g2\"]'), ('s1', 'First', '{\"not\":\"a list\"}')");
  EXPECT_EQ(valueOf(openReader().summarySentences("s1")),
            (std::vector<core::GroundedText>{{"Second", {"g2"}}, {"First", {}}}));
}

TEST_F(ReaderListsTest, TopCounterparts) {
  int n = 0;
  // The counter n runs on across calls, so each added session gets an id of its own.
  auto add = [&](std::optional<std::string> counterpart, int times) {
    for (int i = 0; i < times; ++i) addSession({.id = std::string("s").append(std::to_string(n++)), .startedAt = 0, .counterpart = counterpart});
  };
  // Sessions without a counterpart are the largest group, with five, and would lead the list if
  // NULL were counted. The empty string does count as a name and comes first with three.
  add(std::nullopt, 5);
  add("", 3);
  add("Beta", 2);
  add("Alpha", 2);
  // Adds twenty names used once, n10 to n29, for 23 distinct names in all. Names are ordered by
  // count, then alphabetically, and cut at 20: "", Alpha and Beta leave room for 17 more, so the
  // last is n26.
  for (int i = 0; i < 20; ++i) add(std::string("n").append(std::to_string(10 + i)), 1);
  auto names = valueOf(openReader().topCounterparts());
  ASSERT_EQ(names.size(), 20u);
  EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 4),
            (std::vector<std::string>{"", "Alpha", "Beta", "n10"}));
  EXPECT_EQ(names.back(), "n26");
}

TEST_F(ReaderListsTest, RecordCountBeforeADate) {
  addSession({.id = "early", .startedAt = 100});
  addSession({.id = "at-bound", .startedAt = 1000});
  addSegment({.id = "a", .sessionID = "early", .startedAt = 100, .endedAt = 200});
  addSegment({.id = "loose", .startedAt = 999, .endedAt = 1200});  // belongs to no session
  addSegment({.id = "b", .sessionID = "at-bound", .startedAt = 1000, .endedAt = 1100});
  auto reader = openReader();
  EXPECT_EQ(valueOf(reader.recordCount(std::nullopt)), (core::RecordCount{2, 3}));
  // The bound is exclusive and looks at start times. Before 1000 there is one session, "early",
  // and two segments: "a" at 100 and "loose" at 999, which counts although it has no session and
  // ends after the bound.
  EXPECT_EQ(valueOf(reader.recordCount(at(1000))), (core::RecordCount{1, 2}));
  EXPECT_EQ(valueOf(reader.recordCount(at(0))), (core::RecordCount{0, 0}));
  // An infinite date is an error and does not stand for "no bound"; that is what std::nullopt is
  // for.
  EXPECT_FALSE(reader.recordCount(std::numeric_limits<double>::infinity()).has_value());
}

// Sessions and segments for the search tests. Within "old" and "new" the later segment is stored
// first, so a query for the earliest match cannot rely on storage order.
class RecentSegmentsTest : public testing::ReaderTest {
 protected:
  void SetUp() override {
    testing::ReaderTest::SetUp();
    // The name is padded with a space in front and an ideographic space behind, and must still
    // equal the unpadded name of the next session when searched.
    addSession({.id = "old", .startedAt = 1'000, .bundleID = "us.zoom", .appName = "Zoom", .counterpart = " 青木\u3000"});
    addSession({.id = "new", .startedAt = 100'000, .counterpart = "青木"});
    addSession({.id = "other", .startedAt = 200'000, .counterpart = "Aokiya"});
    addSegment({.id = "o1", .sessionID = "old", .startedAt = 2'000, .endedAt = 2'500, .text = "予算の話 100%"});
    addSegment({.id = "o2", .sessionID = "old", .startedAt = 1'500, .endedAt = 1'900, .role = "remote",
                .text = "file_name \"quoted\" here"});
    addSegment({.id = "n1", .sessionID = "new", .startedAt = 100'500, .endedAt = 101'000,
                .text = "予算は来週 a\\b", .windowTitle = "Budget review"});
    addSegment({.id = "n2", .sessionID = "new", .startedAt = 100'100, .endedAt = 100'200, .role = "remote",
                .text = "100 percent filename"});
    addSegment({.id = "x1", .sessionID = "other", .startedAt = 200'100, .endedAt = 200'200, .text = "予算"});
    // Newest of all and containing the searched word, so it would head the results if segments
    // without a session were let in.
    addSegment({.id = "loose", .startedAt = 300'000, .endedAt = 300'100, .text = "予算 unsorted"});
  }

  // Opens a new reader for each query, so no state carries over from one case to the next.
  std::vector<std::string> hits(const SearchQuery& query) { return hitIDs(valueOf(openReader().recentSegments(query))); }
};

// A query for `terms` with a limit of 50, to which a test adds its filters.
SearchQuery termsQuery(std::vector<std::string> terms) {
  SearchQuery query;
  query.terms = std::move(terms);
  query.limit = 50;
  return query;
}

// Works on a copy and returns it, so a shared base query stays unchanged and calls can be nested
// to set several fields. Field and Value are separate types so that a plain value can be given for
// an optional field.
template <class Field, class Value>
SearchQuery with(SearchQuery query, Field SearchQuery::*field, Value value) {
  query.*field = std::move(value);
  return query;
}

// The segments are chosen so that a pattern character taken as a wildcard would show. "0%" would
// also match "100 percent" in n2, and "e_" would match its "filename". Hits come by start time,
// newest first: x1 at 200100, n1 at 100500, o1 at 2000.
TEST_F(RecentSegmentsTest, TermsMatchLiterallyNewestFirst) {
  struct Case {
    std::vector<std::string> terms;
    std::vector<std::string> expected;
  } cases[] = {
      {{"予算"}, {"x1", "n1", "o1"}},            // two scalars: LIKE; a segment outside sessions is no hit
      {{" 予算は \n"}, {"n1"}},                  // three kana through the full-text table, trimmed
      {{"0%"}, {"o1"}},                          // "%" literal
      {{"e_"}, {"o2"}},                          // "_" literal: "filename" does not match
      {{"e_n"}, {"o2"}},                         // the same through the full-text table
      {{"\\b"}, {"n1"}},                         // backslash literal
      {{"a\\b"}, {"n1"}},
      {{"\"quoted\""}, {"o2"}},                  // double quotes inside one phrase
      {{"quoted\" OR \"here"}, {}},              // no operator smuggled through the phrase
      {{"予算", "来週"}, {"n1"}},                 // every term must match
      {{"  ", ""}, {}},                          // nothing left after trimming: no criterion
  };
  for (const auto& c : cases) {
    // Names the failing case by its first term, so each case needs at least one term, even if it
    // is blank: front() on an empty vector is undefined.
    SCOPED_TRACE(c.terms.front());
    EXPECT_EQ(hits(termsQuery(c.terms)), c.expected);
  }
}

TEST_F(RecentSegmentsTest, FiltersAndLimit) {
  // Matches x1, n1 and o1 when no filter is added; the cases below narrow that list.
  const auto budget = termsQuery({"予算"});
  using S = SearchQuery;
  // "100" is in both o1 and n2, and only n2 has the remote role.
  EXPECT_EQ(hits(with(termsQuery({"100"}), &S::speakerRole, core::SpeakerRole::remote)), (std::vector<std::string>{"n2"}));
  // o1 ends exactly at the interval's start and still overlaps it.
  EXPECT_EQ(hits(with(budget, &S::interval, core::DateInterval{at(2'500), at(100'600)})),
            (std::vector<std::string>{"n1", "o1"}));
  // One millisecond off at each side empties the result: o1 ended at 2500, before the start of
  // 2501, and n1 starts at 100500, which is the exclusive end.
  EXPECT_EQ(hits(with(budget, &S::interval, core::DateInterval{at(2'501), at(100'500)})), (std::vector<std::string>{}));
  // The segment o1 names no app of its own and is found through the app of its session. In the
  // next case the same filter finds n1 by its window title.
  EXPECT_EQ(hits(with(budget, &S::appName, std::string("zoo"))), (std::vector<std::string>{"o1"}));
  EXPECT_EQ(hits(with(budget, &S::appName, std::string("review"))), (std::vector<std::string>{"n1"}));
  EXPECT_EQ(hits(with(budget, &S::limit, std::int64_t{2})), (std::vector<std::string>{"x1", "n1"}));
  // A negative limit gives no hits. SQLite itself reads a negative LIMIT as no limit, so the value
  // must not reach a statement unchanged.
  EXPECT_EQ(hits(with(budget, &S::limit, std::int64_t{-1})), (std::vector<std::string>{}));

  // Without terms: one hit per session, its earliest matching segment, newest session first.
  const auto none = termsQuery({});
  // Session "new" gives n2, which starts before n1. Session "old" gives o1 and not the earlier o2,
  // because o2 ended at 1900, before the interval: filters apply first, then the earliest of what
  // is left is taken.
  EXPECT_EQ(hits(with(none, &S::interval, core::DateInterval{at(2'500), at(100'600)})),
            (std::vector<std::string>{"n2", "o1"}));
  EXPECT_EQ(hits(with(none, &S::appName, std::string("zoo"))), (std::vector<std::string>{"o2"}));
  EXPECT_EQ(hits(with(none, &S::appName, std::string("review"))), (std::vector<std::string>{"n1"}));
  // The role filter removes n2, so n1 stands for its session. Three sessions match, and the limit
  // of 2 drops the oldest.
  EXPECT_EQ(hits(with(with(none, &S::speakerRole, core::SpeakerRole::user), &S::limit, std::int64_t{2})),
            (std::vector<std::string>{"x1", "n1"}));
}

TEST_F(RecentSegmentsTest, CounterpartAloneGivesEachSessionsEarliestMatch) {
  SearchQuery query;
  // The trailing space is trimmed before comparing. "Aokiya" is a different name and its session
  // stays out.
  query.counterpart = "青木 ";
  query.limit = 10;
  auto found = valueOf(openReader().recentSegments(query));
  EXPECT_EQ(hitIDs(found), (std::vector<std::string>{"n2", "o2"}));
  ASSERT_EQ(found.items.size(), 2u);
  EXPECT_EQ(found.items[0].session.id, "new");
  EXPECT_EQ(found.items[0].session.segmentCount, 2);  // the whole session, not only the matching segments
  // The limit counts sessions here, since each gives one hit: 1 leaves the newest session.
  query.limit = 1;
  EXPECT_EQ(hitIDs(valueOf(openReader().recentSegments(query))), (std::vector<std::string>{"n2"}));
}

TEST_F(RecentSegmentsTest, TimeOfDayInTheUsersZone) {
  addSession({.id = "day", .startedAt = 0});
  const std::int64_t hour = 3'600'000;
  // UTC hours 14, 15, 2, 3 of one day are local (UTC+9) 23:00, 00:00, 11:00 and 12:00.
  for (auto [id, utcHour] : {std::pair{"h14", 14}, {"h15", 15}, {"h02", 26}, {"h03", 27}}) {
    // Hours 26 and 27 are 02:00 and 03:00 of the following UTC day, which makes h03 the latest
    // segment and h14 the earliest.
    addSegment({.id = id, .sessionID = "day", .startedAt = utcHour * hour, .endedAt = utcHour * hour + 1, .text = "朝会"});
  }
  // 32400 seconds is 9 hours east of UTC.
  auto query = with(termsQuery({"朝会"}), &SearchQuery::secondsFromGMT, std::int64_t{32400});
  // Morning runs from midnight up to but not including noon. 15 + 9 = 24 is local 00:00 and 26 + 9
  // = 35 is 11:00 the next day, so both pass; 12:00 and 23:00 fall to the afternoon. The four
  // segments sit at the edges of the two halves.
  EXPECT_EQ(hits(with(query, &SearchQuery::timeOfDay, core::TimeOfDay::morning)),
            (std::vector<std::string>{"h02", "h15"}));
  EXPECT_EQ(hits(with(query, &SearchQuery::timeOfDay, core::TimeOfDay::afternoon)),
            (std::vector<std::string>{"h03", "h14"}));
}

// The host's search judges each segment at its own offset in New York, on
// both days of a clock change and beside them, whenever the search runs:
// the same answer in winter and in summer. The repeated hour of November is
// morning both times.
TEST_F(ReaderListsTest, RecentSegmentsKeepEachSegmentsHourAcrossClockChanges) {
  const auto hits = [&](const SearchQuery& query) { return hitIDs(valueOf(openReader().recentSegments(query))); };
  const auto newYork = platform::Calendar::inTimeZone("America/New_York");
  ASSERT_TRUE(newYork.has_value());
  // Both results are dereferenced unchecked, so the instants written in this test must be valid.
  const auto startOf = [](std::string_view instant) {
    return *platform::millisecondsSince1970(*platform::parseInternetDateTime(instant, true));
  };
  addSession({.id = "ny", .startedAt = startOf("2026-03-07T11:30:00-05:00")});
  const std::pair<const char*, const char*> segments[] = {
      {"mar07-11:30", "2026-03-07T11:30:00-05:00"},  // EST
      {"mar07-23:30", "2026-03-07T23:30:00-05:00"},
      {"mar08-12:30", "2026-03-08T12:30:00-04:00"},  // EDT from 02:00 EST on
      {"mar09-00:30", "2026-03-09T00:30:00-04:00"},
      {"oct31-12:30", "2026-10-31T12:30:00-04:00"},
      {"nov01-00:30", "2026-11-01T00:30:00-04:00"},
      {"nov01-01:30a", "2026-11-01T01:30:00-04:00"},  // EST again from 02:00 EDT on
      {"nov01-01:30b", "2026-11-01T01:30:00-05:00"},
      {"nov01-11:30", "2026-11-01T11:30:00-05:00"},
      {"nov01-23:30", "2026-11-01T23:30:00-05:00"},
  };
  // The ids give the local wall-clock time; "a" and "b" mark the first and second pass through the
  // repeated hour.
  for (const auto& [id, instant] : segments) {
    const std::int64_t start = startOf(instant);
    addSegment({.id = id, .sessionID = "ny", .startedAt = start, .endedAt = start + 1000, .text = "plan"});
  }
  // Newest first by instant, not by wall clock: 01:30b is 06:30 UTC and 01:30a is 05:30 UTC, so b
  // comes before a although both read 01:30.
  const std::vector<std::string> mornings{"nov01-11:30", "nov01-01:30b", "nov01-01:30a", "nov01-00:30",
                                          "mar09-00:30", "mar07-11:30"};
  const std::vector<std::string> afternoons{"nov01-23:30", "oct31-12:30", "mar08-12:30", "mar07-23:30"};

  // Builds the query from a parsed time-of-day filter, the New York calendar and a given current
  // moment, so the test can move "now" without touching the segments.
  const auto query = [&](core::TimeOfDay timeOfDay, std::string_view now, std::vector<std::string> terms) {
    const core::ParsedQuery parsed{std::move(terms), {{"w", {}, core::QueryFilter{core::QueryFilter::Time{timeOfDay}}}}, {}};
    return core::makeSearchQuery(parsed, *newYork, *platform::parseInternetDateTime(now, true), 50);
  };
  // A moment in winter, one in summer and one inside the repeated hour. The expected lists are the
  // same for all three, so the offset in force at "now" must not leak into the result.
  for (const char* now : {"2026-01-15T09:00:00-05:00", "2026-07-01T09:00:00-04:00", "2026-11-01T01:30:00-05:00"}) {
    SCOPED_TRACE(now);
    EXPECT_EQ(hits(query(core::TimeOfDay::morning, now, {"plan"})), mornings);
    EXPECT_EQ(hits(query(core::TimeOfDay::afternoon, now, {"plan"})), afternoons);
    // Without terms, the session's earliest segment of that time of day.
    EXPECT_EQ(hits(query(core::TimeOfDay::afternoon, now, {})), (std::vector<std::string>{"mar07-23:30"}));
  }
  // A query that brings only the one offset of its moment judges every
  // segment by it: a winter 11:30 passes for 12:30 in summer.
  auto oneOffset = query(core::TimeOfDay::afternoon, "2026-07-01T09:00:00-04:00", {"plan"});
  // Without the calendar only the July offset, UTC-4, is left. The winter 11:30 segments are 16:30
  // UTC and now count as 12:30, so they join the afternoon. The winter 23:30 ones are 04:30 UTC
  // and count as 00:30, so they leave it. The 12:30 segments already had that offset and stay.
  oneOffset.calendar.reset();
  EXPECT_EQ(hits(oneOffset), (std::vector<std::string>{"nov01-11:30", "oct31-12:30", "mar08-12:30", "mar07-11:30"}));
}

TEST_F(ReaderListsTest, RecentSegmentsWithoutCriteriaReadsNothing) {
  // Creates a database without tables; the file must exist before a reader can open it. A search
  // that touched a table would fail here and be reported by valueOf, so an empty result shows that
  // blank terms end the search early.
  auto bare = platform::Connection::open(folder_ / "bare.sqlite", platform::OpenMode::readWriteCreate);
  ASSERT_TRUE(bare);
  auto reader = StoreReader::open(folder_ / "bare.sqlite");
  ASSERT_TRUE(reader);
  EXPECT_TRUE(valueOf(reader->recentSegments(termsQuery({" ", "\n"}))).items.empty());
}

TEST_F(ReaderListsTest, SettingsReadOrFallBack) {
  run("INSERT INTO settings (key, value) VALUES ('external_tool_access_enabled', '1')");
  // The stored text is compared with settings built from the same key and value.
  EXPECT_EQ(openReader().settings(), core::LoadedSettings::fromValues({{"external_tool_access_enabled", "1"}}));

  // This database has no settings table, so the read fails.
  auto bare = platform::Connection::open(folder_ / "bare.sqlite", platform::OpenMode::readWriteCreate);
  ASSERT_TRUE(bare);
  auto reader = StoreReader::open(folder_ / "bare.sqlite");
  ASSERT_TRUE(reader);
  ::testing::internal::CaptureStderr();
  // The failure does not reach the caller as an error: settings() returns the unreadable state and
  // writes a log line. The capture has to surround this call and is ended before the checks, so
  // that their own messages are not swallowed.
  auto settings = reader->settings();
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(settings, core::LoadedSettings::unreadable());
  EXPECT_NE(log.find("app.nuvaro[StoreReader] error: settings read failed: SqlError"), std::string::npos) << log;
}


TEST_F(ReaderListsTest, CaptureGapsOverlappingAnInterval) {
  using core::CaptureGap;
  using core::GapReason;
  // Has no end, so it reaches into any later interval, though it began long before 1000.
  ASSERT_TRUE(openCaptureGap(*store_, CaptureGap{"open", at(100), std::nullopt, GapReason::recovering, std::nullopt}));
  // Ends exactly at the interval's start and still counts, while "before" ends at 999 and does
  // not. "at-end" starts at the exclusive end and is left out.
  ASSERT_TRUE(openCaptureGap(*store_, CaptureGap{"closed", at(500), at(1000), GapReason::noPermission,
                                                 core::AudioSource::system}));
  ASSERT_TRUE(openCaptureGap(*store_, CaptureGap{"before", at(200), at(999), GapReason::paused, std::nullopt}));
  ASSERT_TRUE(openCaptureGap(*store_, CaptureGap{"at-end", at(2000), std::nullopt, GapReason::paused, std::nullopt}));
  // Inserted as raw text, because the typed CaptureGap cannot hold unknown values. An unknown
  // source reads as none and the gap is kept; an unknown reason drops the gap from the list.
  run("INSERT INTO capture_gaps (id, started_at, reason, source) VALUES ('odd-source', 1500, 'overflow', 'line-in'),"
      " ('odd-reason', 1600, 'sleeping', 'mic')");
  auto gaps = valueOf(openReader().captureGaps(core::DateInterval{at(1000), at(2000)}));
  EXPECT_EQ(gaps, (std::vector<CaptureGap>{
                      {"open", at(100), std::nullopt, GapReason::recovering, std::nullopt},
                      {"closed", at(500), at(1000), GapReason::noPermission, core::AudioSource::system},
                      {"odd-source", at(1500), std::nullopt, GapReason::overflow, std::nullopt},
                  }));
}

TEST_F(ReaderListsTest, SegmentsWrittenByTheCapturePipelineReadBack) {
  // The times and the confidence are fractions a double holds exactly, so the whole segment can be
  // compared for equality after the round trip.
  core::Segment segment{.id = "seg-1", .startedAt = 10.25, .endedAt = 12.5, .source = core::AudioSource::mic,
                        .speakerRole = core::SpeakerRole::user, .text = "おはようございます",
                        .app = core::AppIdentity{"com.apple.FaceTime", "FaceTime"}, .windowTitle = "通話",
                        .speakerID = "self", .speakerConfidence = 0.5, .voiceIsUser = true};
  // No session is added beforehand: saving the capture also creates "session-1", which the session
  // read below finds with the app given here and the segment's speaker key.
  ASSERT_TRUE(saveCapture(*store_, segment, "session-1", true, segment.app));
  auto read = valueOf(openReader().segments("session-1"));
  segment.voiceIsUser = std::nullopt;  // stored, but not read back by the reader
  EXPECT_EQ(read, (std::vector<core::Segment>{segment}));
  auto sessions = valueOf(openReader().sessions(std::set<std::string>{"session-1"}));
  EXPECT_EQ(sessions["session-1"].primaryApp, segment.app);
  EXPECT_EQ(sessions["session-1"].speakerKeys, (core::SpeakerKeySet{"self"}));
}

TEST_F(ReaderListsTest, RecentSegmentsOfACommonWordComeNewestFirst) {
  // Enough matches for the full-text look-up to count as common; segments
  // stored later start earlier, so time order and storage order differ.
  addSession({.id = "s1", .startedAt = 0});
  // One transaction for all 2100 rows, where run() would open one for each.
  auto written = store_->write([](platform::Connection& connection) -> std::expected<void, platform::SqlError> {
    for (int i = 0; i < 2100; ++i) {
      // g0 starts at 10,000,000 and each later row one second earlier, down to 7,901,000 for
      // g2099. Taking the rows stored last would therefore give the oldest.
      std::int64_t start = 10'000'000 - i * 1000;
      auto ran = connection.run(
          "INSERT INTO transcript_segments (id, session_id, started_at, ended_at, source, speaker_role, text)"
          " VALUES (?, 's1', ?, ?, 'mic', 'self', ?)",
          std::string("g").append(std::to_string(i)), start, start + 500, i % 7 == 3 ? "the roadmap review" : "the roadmap");
      // Stops at the first failed insert and hands its error to write(), which the check after the
      // loop reports.
      if (!ran) return ran;
    }
    return {};
  });
  ASSERT_TRUE(written);
  SearchQuery query;
  query.terms = {"roadmap"};
  query.limit = 3;
  EXPECT_EQ(hitIDs(valueOf(openReader().recentSegments(query))), (std::vector<std::string>{"g0", "g1", "g2"}));
  query.terms = {"roadmap", "review"};  // one common phrase, one rarer: every match is still found
  // "review" is in rows whose number leaves 3 when divided by 7, which is 300 of the 2100. The
  // newest three are g3, g10 and g17; a look-up that cut the common word's matches too early could
  // miss some of them.
  EXPECT_EQ(hitIDs(valueOf(openReader().recentSegments(query))), (std::vector<std::string>{"g3", "g10", "g17"}));
}

}  // namespace
}  // namespace nuvaro::store
