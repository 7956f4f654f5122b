/*
 * Runs the transcript search and the context lookup against a small real store and checks which
 * segments come back, in what order and with what cursor. Each fixture first lets the base class
 * open the store and then adds two sessions, so that grouping and scope limits have something to
 * separate. A paging test passes the nextCursor of one page back in the arguments of the next
 * call. The segment texts, their times and the order in which they are added are chosen together
 * with the expected ids, so changing one usually means changing the other.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "platform/crypto/base64.h"
#include "retrieval/tools/budgeted_paging.h"
#include "retrieval/tools/record_builders.h"
#include "retrieval/tools/tests/tool_fixtures.h"

namespace nuvaro::retrieval {
namespace {

using Kind = ToolError::Kind;
using testing::kDayOne;
using testing::kMinute;

// Time order is the default here because its pages can be continued with a cursor; tests of
// relevance set the order themselves. The limit of 50 equals the default item limit of the
// fixture's tools.
SearchArguments searchFor(std::vector<std::string> terms, std::int64_t limit = 50) {
  SearchArguments arguments;
  arguments.terms = std::move(terms);
  arguments.order = SearchOrder::time;
  arguments.limit = limit;
  return arguments;
}

std::vector<std::string> segmentIDs(const ToolPage<SegmentRecord>& page) {
  return testing::idsOf(page.items, &SegmentRecord::segmentID);
}

// The two sessions have different counterparts, so a scope can admit one and hide the other. S2 is
// left without a title and an app to show what a record holds then.
class SearchToolTest : public testing::ToolTest {
 protected:
  void SetUp() override {
    // This must come first, since addSession writes through the store that it opens.
    ToolTest::SetUp();
    addSession({.id = "S1", .startedAt = kDayOne, .appName = "Zoom", .title = "週次定例", .counterpart = "A社"});
    addSession({.id = "S2", .startedAt = kDayOne + 120 * kMinute, .counterpart = "B社"});
  }
};

TEST_F(SearchToolTest, ChecksItsArgumentsInOrder) {
  addSegments("S1", "G", 2, kDayOne, "予算の話");
  const auto timeCursor = *encodeCursor(kSearchCursorTag, kDayOne, "1");
  // A valid cursor made for another tool. It must be refused by search although it can be decoded.
  const auto sessionCursor = *encodeCursor(kGetSessionCursorTag, kDayOne, "1");
  const std::vector<std::string> elevenTerms{"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k"};
  struct Case {
    std::vector<std::string> terms;
    SearchOrder order;
    std::optional<std::string> period;
    std::optional<std::string> cursor;
    Kind expected;
  };
  // Several rows hold more than one mistake, and the expected kind shows which check comes first:
  // the words, then a cursor given with relevance order, then the period, then the content of the
  // cursor. The third row shows that an empty string counts as a given cursor. In the last row the
  // cursor is proper Base64 and JSON, but its tie "x1" is not a number.
  const std::vector<Case> cases{
      {elevenTerms, SearchOrder::relevance, "いつか", timeCursor, Kind::terms},
      {{"予算"}, SearchOrder::relevance, "いつか", timeCursor, Kind::cursor},
      {{"予算"}, SearchOrder::relevance, std::nullopt, "", Kind::cursor},
      {{"予算"}, SearchOrder::time, "いつか", "garbage", Kind::period},
      {{"予算"}, SearchOrder::time, std::nullopt, "garbage", Kind::cursor},
      {{"予算"}, SearchOrder::time, std::nullopt, sessionCursor, Kind::cursor},
      {{"予算"}, SearchOrder::time, std::nullopt, platform::base64Encode(R"({"tool":"search","time":1,"tie":"x1"})"),
       Kind::cursor},
  };
  const auto tools = this->tools();
  for (const auto& test : cases) {
    auto arguments = searchFor(test.terms);
    arguments.order = test.order;
    arguments.period = test.period;
    arguments.cursor = test.cursor;
    auto page = tools.search(arguments);
    ASSERT_FALSE(page.has_value());
    EXPECT_EQ(page.error(), toolError(test.expected));
  }
}

TEST_F(SearchToolTest, TimeOrderCursorsWalkEveryHitOnce) {
  addSegments("S1", "G", 7, kDayOne, "予算の確認");
  // Later than all seven hits but without the word, so it would lead the first page if the search
  // did not filter.
  addSegment({.id = "other", .sessionID = "S1", .startedAt = kDayOne + 30 * kMinute, .text = "関係ない"});
  const auto tools = this->tools();
  std::vector<std::string> seen;
  std::vector<std::size_t> pageSizes;
  auto arguments = searchFor({"予算"}, 3);
  // Three calls are enough for seven hits. The bound of five ends the loop if a cursor fails to
  // advance, and the size check below then reports it.
  for (int call = 0; call < 5; ++call) {
    auto page = testing::pageOf(tools.search(arguments));
    pageSizes.push_back(page.items.size());
    for (const auto& id : segmentIDs(page)) seen.push_back(id);
    if (!page.nextCursor) break;
    arguments.cursor = page.nextCursor;
  }
  EXPECT_EQ(pageSizes, (std::vector<std::size_t>{3, 3, 1}));
  EXPECT_EQ(seen, (std::vector<std::string>{"G7", "G6", "G5", "G4", "G3", "G2", "G1"}));
}

TEST_F(SearchToolTest, TheCursorFollowsTheLastKeptHitBeforeRegrouping) {
  // Newest first the hits alternate between the sessions: A3 B2 A2 B1 A1. A
  // page of three shows A3 A2 B2 once regrouped, but continues after A2.
  addSegment({.id = "A1", .sessionID = "S1", .startedAt = kDayOne + 1 * kMinute, .text = "見積もり 1"});
  // The expected order follows the order of insertion, not startedAt: B2 starts at minute 123 and
  // A3 at minute 5, yet A3, which is added last, comes first. Moving these calls around would
  // change both pages.
  addSegment({.id = "B1", .sessionID = "S2", .startedAt = kDayOne + 121 * kMinute, .text = "見積もり 2"});
  addSegment({.id = "A2", .sessionID = "S1", .startedAt = kDayOne + 3 * kMinute, .text = "見積もり 3"});
  addSegment({.id = "B2", .sessionID = "S2", .startedAt = kDayOne + 123 * kMinute, .text = "見積もり 4"});
  addSegment({.id = "A3", .sessionID = "S1", .startedAt = kDayOne + 5 * kMinute, .text = "見積もり 5"});
  auto arguments = searchFor({"見積もり"}, 3);
  auto page = testing::pageOf(this->tools().search(arguments));
  EXPECT_EQ(segmentIDs(page), (std::vector<std::string>{"A3", "A2", "B2"}));
  ASSERT_TRUE(page.nextCursor);
  // The tiebreak is the segment's sequence number as decimal text. The store assigns that number,
  // so the test asks for it instead of writing it down.
  EXPECT_EQ(decodeCursor(page.nextCursor, kSearchCursorTag).value()->tiebreak, std::to_string(seqOf("A2")));
  arguments.cursor = page.nextCursor;
  page = testing::pageOf(this->tools().search(arguments));
  EXPECT_EQ(segmentIDs(page), (std::vector<std::string>{"B1", "A1"}));
  EXPECT_FALSE(page.nextCursor);
}

TEST_F(SearchToolTest, AFirstHitOverTheBudgetIsKeptAloneWithACursor) {
  addSegment({.id = "short", .sessionID = "S1", .startedAt = kDayOne + kMinute, .text = "予算"});
  addSegment({.id = "long", .sessionID = "S1", .startedAt = kDayOne + 2 * kMinute, .text = "予算" + std::string(40, 'x')});
  // The budget is 10 characters and the newest hit has 42, two plus forty. If it were dropped the
  // page would be empty and paging could never get past it, so the first hit is kept whatever its
  // size.
  auto page = testing::pageOf(this->tools(10, 50).search(searchFor({"予算"})));
  EXPECT_EQ(segmentIDs(page), (std::vector<std::string>{"long"}));
  ASSERT_TRUE(page.nextCursor);
  auto arguments = searchFor({"予算"});
  arguments.cursor = page.nextCursor;
  auto next = testing::pageOf(this->tools(10, 50).search(arguments));
  // The second call reaches the two-character hit, which fits the budget, and nothing is left to
  // continue with.
  EXPECT_EQ(segmentIDs(next), (std::vector<std::string>{"short"}));
  EXPECT_FALSE(next.nextCursor);
}

TEST_F(SearchToolTest, TheLimitIsRaisedToOneAndCappedByTheItemLimit) {
  addSegments("S1", "G", 6, kDayOne, "予算");
  struct Case {
    std::int64_t limit;
    std::int64_t itemLimit;
    std::size_t expected;
  };
  // The effective limit is at least 1 and at most the item limit: 0 and -4 give one hit, and 100
  // under an item limit of 4 gives four. A limit of 6 takes all six hits, so that page alone has
  // no cursor.
  for (const auto& test : {Case{0, 50, 1}, Case{-4, 50, 1}, Case{100, 4, 4}, Case{2, 50, 2}, Case{6, 50, 6}}) {
    auto page = testing::pageOf(this->tools(5000, test.itemLimit).search(searchFor({"予算"}, test.limit)));
    EXPECT_EQ(page.items.size(), test.expected) << test.limit << " " << test.itemLimit;
    EXPECT_EQ(page.nextCursor.has_value(), test.expected < 6);
  }
}

TEST_F(SearchToolTest, RelevanceOrderIsOnePageRegroupedBySession) {
  addSegment({.id = "a1", .sessionID = "S1", .startedAt = kDayOne + kMinute, .text = "見積もり 見積もり 見積もり"});
  addSegment({.id = "b1", .sessionID = "S2", .startedAt = kDayOne + 121 * kMinute, .text = "見積もりの件"});
  addSegment({.id = "a2", .sessionID = "S1", .startedAt = kDayOne + 2 * kMinute, .text = "見積もり 見積もり"});
  auto arguments = searchFor({"見積もり"}, 2);
  arguments.order = SearchOrder::relevance;
  auto page = testing::pageOf(this->tools().search(arguments));
  EXPECT_EQ(page.items.size(), 2u);
  EXPECT_FALSE(page.nextCursor);  // cut, but relevance pages are never continued

  arguments.limit = 10;
  page = testing::pageOf(this->tools().search(arguments));
  ASSERT_EQ(page.items.size(), 3u);
  // The test does not fix which session ranks first. S1 has two hits and S2 one, so the page may
  // read S1 S1 S2 or S2 S1 S1, and the third session follows from the first two.
  EXPECT_EQ(page.items[2].sessionID, page.items[0].sessionID == "S1" && page.items[1].sessionID == "S1" ? "S2" : "S1");
  std::set<std::string> sessionsSeen;
  std::string previous;
  for (const auto& record : page.items) {
    if (record.sessionID != previous) {
      // The set refuses a session that was already left, so S1 S2 S1 fails here even though it
      // satisfies the check above.
      EXPECT_TRUE(sessionsSeen.insert(record.sessionID).second) << "split session";
    }
    previous = record.sessionID;
  }
}

TEST_F(SearchToolTest, AMeaningSearchIsFusedInAndItsFailureOnlyLogged) {
  addSegment({.id = "word", .sessionID = "S1", .startedAt = kDayOne + kMinute, .text = "予算の話"});
  addSegment({.id = "both", .sessionID = "S1", .startedAt = kDayOne + 2 * kMinute, .text = "予算の見直し"});
  addSegment({.id = "meaning", .sessionID = "S2", .startedAt = kDayOne + 121 * kMinute, .text = "お金の計画"});
  // Each window covers a single segment, with its first and last sequence numbers equal, so a
  // vector match points to exactly one line. The model id is the one that the query embedding
  // below reports.
  addWindow("S1", seqOf("both"), seqOf("both"), "m1", {1.0f, 0.0f});
  // The text of this segment lacks the search word, so only its vector can bring it into the
  // results.
  addWindow("S2", seqOf("meaning"), seqOf("meaning"), "m1", {0.5f, 0.0f});
  auto arguments = searchFor({"予算"});
  arguments.order = SearchOrder::relevance;

  auto tools = this->tools();
  // The tools are a local copy, so replacing the function affects this test alone. It stands in
  // for a model and returns a fixed vector equal to the one stored for "both".
  tools.embed = [](const std::string& text) -> std::expected<QueryEmbedding, EmbeddingFailure> {
    EXPECT_EQ(text, "予算");
    return QueryEmbedding{"m1", {1.0f, 0.0f}};
  };
  auto page = testing::pageOf(tools.search(arguments));
  const auto ids = segmentIDs(page);
  ASSERT_EQ(ids.size(), 3u);
  EXPECT_EQ(ids.front(), "both");  // found both ways, so ranked first
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()), (std::set<std::string>{"word", "both", "meaning"}));

  // With a failing model the call must still succeed and return the word hits, so "meaning"
  // disappears and the reason shows up only in the log.
  tools.embed = [](const std::string&) -> std::expected<QueryEmbedding, EmbeddingFailure> {
    return std::unexpected(EmbeddingFailure{"ModelUnavailable"});
  };
  ::testing::internal::CaptureStderr();
  page = testing::pageOf(tools.search(arguments));
  const auto log = ::testing::internal::GetCapturedStderr();
  const auto wordIDs = segmentIDs(page);
  EXPECT_EQ(std::set<std::string>(wordIDs.begin(), wordIDs.end()), (std::set<std::string>{"word", "both"}));
  EXPECT_NE(log.find("meaning search skipped ModelUnavailable"), std::string::npos) << log;
}

TEST_F(SearchToolTest, RecordsShowTheSpeakerTheAppAndACutText) {
  addSpeakerName("S1", "remote-1", "佐藤");
  addSegment({.id = "named", .sessionID = "S1", .startedAt = kDayOne + kMinute, .text = "予算です", .role = "remote",
              .speakerID = "remote-1"});
  addSegment({.id = "unknown", .sessionID = "S2", .startedAt = kDayOne + 121 * kMinute, .text = "予算かな",
              .role = "unknown", .source = "system", .appName = "Slack"});
  addSegment({.id = "long", .sessionID = "S1", .startedAt = kDayOne + 2 * kMinute, .text = "予算" + std::string(25000, 'x')});
  // The budget is raised to 100000 characters because the long text would use up the default of
  // 5000 and push other hits off the page.
  auto page = testing::pageOf(this->tools(100000, 50).search(searchFor({"予算"})));
  ASSERT_EQ(page.items.size(), 3u);
  std::map<std::string, SegmentRecord> byID;
  for (const auto& record : page.items) byID[record.segmentID] = record;

  EXPECT_EQ(byID["named"].speakerName, "佐藤");
  EXPECT_EQ(byID["named"].speakerRole, ToolSpeaker::remote);
  // The segment was stored without an app name of its own, so the record falls back to that of S1.
  EXPECT_EQ(byID["named"].app, "Zoom");  // the session's application
  EXPECT_EQ(byID["named"].sessionTitle, "週次定例");
  EXPECT_EQ(byID["named"].counterpart, "A社");
  // The stored role "unknown" is presented as the remote side, and without a stored name the
  // speaker gets the general word for the other party.
  EXPECT_EQ(byID["unknown"].speakerRole, ToolSpeaker::remote);
  EXPECT_EQ(byID["unknown"].speakerName, "相手");
  EXPECT_EQ(byID["unknown"].source, "system");
  EXPECT_EQ(byID["unknown"].app, "Slack");
  EXPECT_FALSE(byID["unknown"].sessionTitle);
  // The text has 25002 characters and is cut to 20000: the two Japanese ones at three bytes each
  // and 19998 letters, which is 6 + 19998 = 20004 bytes. No mark is added where it was cut.
  EXPECT_EQ(byID["long"].text.size(), 20000u + 4u);  // "予算" is 6 bytes, two characters
  EXPECT_EQ(byID["long"].speakerName, "自分");
}

TEST_F(SearchToolTest, AForgedCursorOnlyMovesThePageInsideTheScope) {
  addSegments("S1", "A", 3, kDayOne, "予算");
  addSegments("S2", "B", 3, kDayOne + 120 * kMinute, "予算");
  auto arguments = searchFor({"予算"});
  // The tiebreak is the largest signed 64-bit number, ahead of any stored sequence number. The
  // time of 0 is older than every row and still all three A rows come back, so it is the tiebreak
  // that places the page.
  arguments.cursor = encodeCursor(kSearchCursorTag, 0, "9223372036854775807");
  auto page = testing::pageOf(this->tools(5000, 50, core::RetrievalScope::counterpart("A社")).search(arguments));
  EXPECT_EQ(segmentIDs(page), (std::vector<std::string>{"A3", "A2", "A1"}));
  arguments.sessionID = "S2";
  page = testing::pageOf(this->tools(5000, 50, core::RetrievalScope::counterpart("A社")).search(arguments));
  // Naming a session outside the scope gives an empty page and not an error, because the session
  // filter narrows the scope and cannot widen it.
  EXPECT_TRUE(page.items.empty());
}

TEST_F(SearchToolTest, SearchWithoutTermsListsTheNewestSegments) {
  addSegments("S1", "G", 3, kDayOne, "何か");
  // Both words are blank and are cleaned away, which leaves no word filter. Two of the three
  // segments fit the limit, hence the cursor.
  auto arguments = searchFor({"  ", ""}, 2);
  auto page = testing::pageOf(this->tools().search(arguments));
  EXPECT_EQ(segmentIDs(page), (std::vector<std::string>{"G3", "G2"}));
  EXPECT_TRUE(page.nextCursor);
}

// S1 has 60 segments, more than the 51 that one call can return, so the clamp becomes visible. S2
// is short and has no counterpart, which puts it outside a scope limited to one.
class ContextToolTest : public testing::ToolTest {
 protected:
  void SetUp() override {
    ToolTest::SetUp();
    addSession({.id = "S1", .startedAt = kDayOne, .counterpart = "A社"});
    addSession({.id = "S2", .startedAt = kDayOne + 200 * kMinute});
    addSegments("S1", "G", 60, kDayOne);
    addSegments("S2", "H", 3, kDayOne + 200 * kMinute);
  }
};

TEST_F(ContextToolTest, ClampsTheCountsAndStaysInTheSession) {
  // The -3 is raised to 0 and the 80 lowered to 50, so the page is G1 itself plus 50 later lines.
  // The item limit of 1000 is high enough not to interfere.
  auto page = testing::pageOf(this->tools(5000, 1000).getContext("G1", -3, 80));
  ASSERT_EQ(page.items.size(), 51u);
  EXPECT_EQ(page.items.front().segmentID, "G1");
  EXPECT_EQ(page.items.back().segmentID, "G51");
  EXPECT_FALSE(page.nextCursor);

  page = testing::pageOf(this->tools(5000, 1000).getContext("H2", 10, 10));
  // Ten lines are asked for on each side, but the page stops at both ends of S2 and does not run
  // back into S1.
  EXPECT_EQ(segmentIDs(page), (std::vector<std::string>{"H1", "H2", "H3"}));
}

TEST_F(ContextToolTest, ALowerItemLimitShrinksTheContextAroundTheHit) {
  struct Case {
    std::int64_t itemLimit;
    std::vector<std::string> expected;
  };
  // The hit always stays. Under a limit of 4 the three other places go to two earlier lines and
  // one later line, so an odd place falls to the earlier side; a limit of 0 still returns the hit.
  const std::vector<Case> cases{
      {50, {"G8", "G9", "G10", "G11", "G12", "G13", "G14"}},
      {4, {"G9", "G10", "G11", "G12"}},
      {3, {"G10", "G11", "G12"}},
      {1, {"G11"}},
      {0, {"G11"}},
  };
  for (const auto& test : cases) {
    // The character budget of 10 does not shorten a context: the seven lines of the first case
    // have 47 characters together and all come back.
    auto page = testing::pageOf(this->tools(10, test.itemLimit).getContext("G11", 3, 3));
    EXPECT_EQ(segmentIDs(page), test.expected) << test.itemLimit;
  }
  // At the start of a session only later lines are left to keep.
  auto page = testing::pageOf(this->tools(10, 3).getContext("G1", 5, 5));
  // Around G11 a limit of 3 keeps one line on each side. Here the place that no earlier line can
  // fill goes to a second later one.
  EXPECT_EQ(segmentIDs(page), (std::vector<std::string>{"G1", "G2", "G3"}));
}

TEST_F(ContextToolTest, AnUnknownOrHiddenSegmentIsNotFound) {
  auto missing = this->tools().getContext("nope", 1, 1);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), toolError(Kind::notFound));
  // H1 exists, but its session has no counterpart and so lies outside this scope. The error is the
  // same as for an id that was never stored, so the caller cannot tell the two cases apart.
  auto hidden = this->tools(5000, 50, core::RetrievalScope::counterpart("A社")).getContext("H1", 1, 1);
  ASSERT_FALSE(hidden.has_value());
  EXPECT_EQ(hidden.error().kind, Kind::notFound);
}

TEST_F(ContextToolTest, SegmentRecordsFollowTheIdsAndSkipUnknownOnes) {
  // The result follows the order of the ids passed in, not time. The id "x" is unknown and H1 is
  // outside the scope; both are left out without an error, so the result can be shorter than the
  // list.
  auto records = this->tools(5000, 50, core::RetrievalScope::counterpart("A社")).segmentRecords({"G3", "x", "H1", "G1"});
  ASSERT_TRUE(records.has_value());
  EXPECT_EQ(testing::idsOf(*records, &SegmentRecord::segmentID), (std::vector<std::string>{"G3", "G1"}));
}

TEST(GroupBySessionTest, KeepsFirstAppearanceOrder) {
  const auto record = [](std::string id, std::string session) {
    SegmentRecord r;
    r.segmentID = std::move(id);
    r.sessionID = std::move(session);
    return r;
  };
  // The sessions arrive as A B A C B. Each group takes the place of its first record and keeps its
  // inner order, which gives 1 and 3 for A, 2 and 5 for B, and 4 for C.
  const auto grouped = groupBySession({record("1", "A"), record("2", "B"), record("3", "A"), record("4", "C"),
                                       record("5", "B")});
  EXPECT_EQ(testing::idsOf(grouped, &SegmentRecord::segmentID), (std::vector<std::string>{"1", "3", "2", "5", "4"}));
}

}  // namespace
}  // namespace nuvaro::retrieval
