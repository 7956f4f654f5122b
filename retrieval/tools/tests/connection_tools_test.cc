/*
 * Fills a small store with sessions, a speaker, a plan and a note, then checks what getConnections
 * and getConnectionTimeline return for it. Before that, tests without a store pin down the node id
 * encoding, the JSON form of the records and the cost charged for one entry. The two calls are
 * reached by name or by encoded node id, and a page's nextCursor goes back in with the same
 * arguments to fetch the page after it. Bad arguments and bad cursors come back as errors, while
 * an id or name that finds nothing gives an empty page.
 */
#include "retrieval/tools/connection_tools.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/crypto/base64.h"
#include "platform/json/writer.h"
#include "retrieval/tools/budgeted_paging.h"
#include "retrieval/tools/retrieval_tools.h"
#include "retrieval/tools/tests/tool_fixtures.h"
#include "store/graph/kept_graph.h"

namespace nuvaro::retrieval {
namespace {

using testing::kDayOne;
using testing::kMinute;
using testing::ToolTest;

// Kept as a string of its own because a hex escape takes in every hex digit after it: inside one
// literal with "company", \x1F would run on into the c.
const std::string kSep = "\x1F";

// Keeps the page's order, so comparing the result checks the sorting as well as the membership.
std::vector<std::string> names(const std::vector<ConnectionItemRecord>& items) {
  std::vector<std::string> result;
  for (const auto& item : items) result.push_back(item.node.name);
  return result;
}

TEST(ConnectionNodeIDs, RoundTripAndAcceptTheStandardAlphabet) {
  for (std::string id : {std::string("company:acme"), "person:田中" + kSep + "company:ミナト商事", std::string(""),
                         std::string("session:?\?>>")}) {
    EXPECT_EQ(decodeNodeID(encodeNodeID(id)), id);
    // The same id must also decode from the standard alphabet, where the values 62 and 63 are +
    // and / rather than - and _.
    EXPECT_EQ(decodeNodeID(platform::base64Encode(id)), id);
  }
  // Twelve bytes make sixteen characters. The group n:? ends in six set bits, value 63, and ?>>
  // ends in value 62, so this one id shows both characters in which the URL alphabet differs from
  // the standard one.
  EXPECT_EQ(encodeNodeID("session:?\?>>"), "c2Vzc2lvbjo_Pz4-");
  // Without the space this would decode to abcd; a space inside is not skipped but makes the whole
  // id undecodable.
  EXPECT_EQ(decodeNodeID("YWJj ZA"), std::nullopt);
  EXPECT_EQ(decodeNodeID("Y"), std::nullopt);  // a remainder of one never decodes
  // The base64 is well formed here. FF and FE occur in no UTF-8 text, so it is the decoded bytes
  // that are refused.
  EXPECT_EQ(decodeNodeID(platform::base64urlEncode("\xFF\xFE")), std::nullopt);
}

TEST(ConnectionRecordJSON, AnItemIsOneFlatObjectWithoutLatest) {
  ConnectionItemRecord item{{"cGVyc29u", "person", std::nullopt, "Tanaka", "Acme", std::nullopt, std::nullopt,
                             std::nullopt, std::nullopt},
                            {"spoke"},
                            3,
                            {{"S1", "g1", std::nullopt, std::nullopt, std::nullopt, 0}, {}},
                            100};
  const auto written = toJson(item, RecordDateForm::secondsSince2001());
  ASSERT_TRUE(written.has_value());
  std::vector<std::string> keys;
  for (const auto& [key, value] : written->items()) keys.push_back(key);
  // The node's own fields lie beside links and count instead of under a key of their own, and
  // absent optionals leave no key. The comparison is by position, so reordering the written
  // members fails it too.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "kind", "name", "company", "links", "count", "evidence"}));
  EXPECT_EQ((*written)["count"], 3);
  // latest takes part in equality but not in the JSON: two items that differ only there write the
  // same object and still compare unequal.
  ConnectionItemRecord later = item;
  later.latest = 200;
  EXPECT_EQ(toJson(later, RecordDateForm::secondsSince2001()), written);
  EXPECT_NE(later, item);

  // An absent list and an empty one are different things: the entry's own segmentIDs is absent and
  // leaves no key, while the empty list inside before is written as [].
  ConnectionTimelineRecord entry{"plan", std::nullopt, 5, "Ship", "S1", std::nullopt, std::nullopt,
                                 ConnectionTimelineRecord::Before{"Old", 1, "S0", {}}};
  const auto timeline = toJson(entry, RecordDateForm::secondsSince2001());
  ASSERT_TRUE(timeline.has_value());
  EXPECT_FALSE(timeline->contains("segmentIDs"));
  EXPECT_EQ(platform::writeJson((*timeline)["before"], {.sortedKeys = false}),
            R"({"text":"Old","date":1,"sessionID":"S0","segmentIDs":[]})");
  // Parsing into plain nlohmann::json sorts the keys by name, so reading has to find members by
  // key and not by the order they were written in.
  const auto back = connectionTimelineRecordFromJson(nlohmann::json::parse(timeline->dump()),
                                                     RecordDateForm::secondsSince2001());
  EXPECT_EQ(back, entry);
  // at is the one member that evidence cannot do without: a sessionID alone fails, and at alone
  // gives a record with everything else absent.
  EXPECT_FALSE(connectionEvidenceRecordFromJson(nlohmann::json::parse(R"({"sessionID":"S"})"),
                                                RecordDateForm::secondsSince2001())
                   .has_value());
  EXPECT_EQ(connectionEvidenceRecordFromJson(nlohmann::json::parse(R"({"at":2})"), RecordDateForm::secondsSince2001()),
            (ConnectionEvidenceRecord{std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, 2}));
}

TEST(ConnectionRecordCost, CountsCharactersAndEachQuoteTwice) {
  ConnectionTimelineRecord entry{"fact", std::nullopt, 0, "a/b", std::nullopt, std::nullopt, std::nullopt,
                                 std::nullopt};
  // {"kind":"fact","date":"2001-01-01T00:00:00Z","title":"a\/b"}
  const std::string text = R"({"kind":"fact","date":"2001-01-01T00:00:00Z","title":"a\/b"})";
  // The text has 60 characters, the escaped slash counting as two, and 12 quotes around three keys
  // and three values. Each quote is charged once more, so the cost is 72. The text is plain ASCII,
  // so its size in bytes is its number of characters.
  EXPECT_EQ(encodedCost(entry), static_cast<std::int64_t>(text.size() + 12));
}

// The Acme rows exist only after a test calls addAcme, so a test can add more rows around them or
// leave them out.
class ConnectionToolTest : public ToolTest {
 protected:
  // Acme's two sessions, a person who spoke in the first, a note linked to
  // it and a plan said in the second about the person.
  void addAcme() {
    addSession({.id = "S1", .startedAt = kDayOne, .title = "Kickoff", .counterpart = "Acme"});
    addSession({.id = "S2", .startedAt = kDayOne + 60 * kMinute, .title = "Review", .counterpart = "Acme"});
    addSegment({.id = "g1", .sessionID = "S1", .startedAt = kDayOne + kMinute, .role = "remote",
                .speakerID = "remote-1"});
    // The segment knows its speaker only as remote-1. This row names that speaker within S1, which
    // is what lets Tanaka be found as someone who spoke there.
    addSpeakerName("S1", "remote-1", "Tanaka");
    addEvent({.id = "E1", .sessionID = "S2", .text = "Ship in June", .saidAt = kDayOne + 61 * kMinute,
              .kind = "plan"});
    // The same name as the speaker's, in a session with the same counterpart, so the speaker of S1
    // and the person mentioned in S2 become one node.
    addEventEntity("E1", "person", "Tanaka");
    run("INSERT INTO notes (id, title, created_at, updated_at, kind) VALUES (?, 'Minutes', 0, ?, 'file')",
        std::string("00000000-0000-4000-8000-00000000000A"), kDayOne);
    run("INSERT INTO note_links (note_id, session_id, attached_at) VALUES (?, 'S1', ?)",
        std::string("00000000-0000-4000-8000-00000000000A"), kDayOne + 2 * kMinute);
  }
  // Node ids hold names in lower case, and a person's id carries the company as its second part.
  // It has to match what the names in addAcme produce, or the lookups by id find nothing.
  const std::string tanaka = "person:tanaka" + kSep + "company:acme";
};

TEST_F(ConnectionToolTest, ArgumentsAreCheckedBeforeTheCursorAndTheScope) {
  // Gives the kind of the error, or nullopt when a page was made, so an expected nullopt below
  // means that the arguments passed.
  const auto check = [&](ConnectionArguments arguments, core::RetrievalScope scope = core::RetrievalScope::all()) {
    auto page = tools(5000, 50, std::move(scope)).getConnections(arguments);
    return page ? std::optional<ToolError::Kind>() : std::optional(page.error().kind);
  };
  const auto arguments = ToolError::Kind::arguments;
  // Exactly one of name and id may be given, and blanks count as not given: both, two blanks and
  // neither are all refused.
  EXPECT_EQ(check({"a", "b", std::nullopt}), arguments);
  EXPECT_EQ(check({" ", "\n", std::nullopt}), arguments);
  EXPECT_EQ(check({std::nullopt, std::nullopt, std::nullopt}), arguments);
  EXPECT_EQ(check({std::string(101, 'x'), std::nullopt, std::nullopt}), arguments);
  // The limit of 100 applies after trimming: these 102 characters pass because the two outer
  // spaces do not count.
  EXPECT_EQ(check({" " + std::string(100, 'x') + " ", std::nullopt, std::nullopt}), std::nullopt);
  EXPECT_EQ(check({std::nullopt, std::string(4001, 'x'), std::nullopt}), arguments);
  EXPECT_EQ(check({std::nullopt, std::string(4000, 'x'), std::nullopt}), std::nullopt);
  EXPECT_EQ(check({"  ", "eA", std::nullopt}), std::nullopt);  // a blank name with an id is an id alone
  // The scope is a single session and the cursor is broken, and the cursor error is the one
  // returned; so the cursor is read before the scope can settle the answer with an empty page.
  EXPECT_EQ(check({"x", std::nullopt, "bad"}, core::RetrievalScope::session("S")), ToolError::Kind::cursor);
  const auto valid = encodeCursor(kGetConnectionsCursorTag, 0, "x");
  auto scoped = tools(5000, 50, core::RetrievalScope::counterpart("Acme")).getConnections({"x", std::nullopt, valid});
  EXPECT_EQ(scoped, ConnectionPage::empty());
}

TEST_F(ConnectionToolTest, ANameGivesTheNodeAndItsConnectionsNewestFirst) {
  addAcme();
  // The spaces and the lower case still count as the full name Acme, which gives the node itself
  // and no candidates.
  auto page = tools().getConnections({" acme ", std::nullopt, std::nullopt});
  ASSERT_TRUE(page.has_value());
  ASSERT_TRUE(page->node.has_value());
  EXPECT_EQ(page->node->kind, "company");
  EXPECT_EQ(decodeNodeID(page->node->id), "company:acme");
  EXPECT_TRUE(page->candidates.empty());
  // Review and Tanaka (mentioned there) at one time, by node id; then the
  // note linked to Kickoff, then Kickoff.
  EXPECT_EQ(names(page->page.items), (std::vector<std::string>{"Review", "Tanaka", "Minutes", "Kickoff"}));
  const auto& review = page->page.items[0];
  // A session names the other side as counterpart and leaves company absent; a person node has
  // company set instead.
  EXPECT_EQ(review.node.counterpart, "Acme");
  EXPECT_EQ(review.node.company, std::nullopt);
  EXPECT_EQ(review.links, (std::vector<std::string>{"counterpart"}));
  const auto& note = page->page.items[2];
  EXPECT_EQ(note.node.noteKind, "file");
  EXPECT_EQ(note.links, (std::vector<std::string>{"linked"}));
  EXPECT_EQ(page->page.items[1].links, (std::vector<std::string>{"member_of"}));
  EXPECT_EQ(page->page.nextCursor, std::nullopt);
}

TEST_F(ConnectionToolTest, TwoLinksBetweenTheSameThingsMakeOneItem) {
  addAcme();
  // E2 is said in Kickoff, where Tanaka already spoke, so this session and this person are now
  // linked in two ways. The item keeps both link names, counts 2 and holds one piece of evidence
  // for each.
  addEvent({.id = "E2", .sessionID = "S1", .text = "Tanaka joins", .saidAt = kDayOne + 3 * kMinute});
  addEventEntity("E2", "person", "Tanaka");
  auto page = tools().getConnections({std::nullopt, encodeNodeID(tanaka), std::nullopt});
  ASSERT_TRUE(page.has_value());
  ASSERT_TRUE(page->node.has_value());
  EXPECT_EQ(page->node->company, "Acme");
  for (const auto& item : page->page.items) {
    if (item.node.name == "Kickoff") {
      EXPECT_EQ(item.links, (std::vector<std::string>{"spoke", "mentioned"}));
      EXPECT_EQ(item.count, 2);
      EXPECT_EQ(item.evidence.size(), 2u);
    }
  }
}

TEST_F(ConnectionToolTest, UnknownOrUndecodableIdsGiveTheEmptyPage) {
  addAcme();
  // Three ways to find nothing give the same empty page and no error: an id that decodes but has
  // no node, an id that does not decode, and a name that matches nothing.
  EXPECT_EQ(tools().getConnections({std::nullopt, encodeNodeID("company:nobody"), std::nullopt}),
            ConnectionPage::empty());
  EXPECT_EQ(tools().getConnections({std::nullopt, "a b", std::nullopt}), ConnectionPage::empty());
  auto none = tools().getConnections({"zzz", std::nullopt, std::nullopt});
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(*none, ConnectionPage::empty());
  // A name only contained in one node's name: that node as the only candidate.
  auto contained = tools().getConnections({"kick", std::nullopt, std::nullopt});
  ASSERT_TRUE(contained.has_value());
  EXPECT_FALSE(contained->node.has_value());
  ASSERT_EQ(contained->candidates.size(), 1u);
  EXPECT_EQ(contained->candidates[0].name, "Kickoff");
}

TEST_F(ConnectionToolTest, PagesContinueAfterTheirCursorAndReuseTheCachedGraph) {
  addAcme();
  RetrievalTools small = tools(5000, 1);
  small.connectionReads = std::make_shared<ConnectionReadCache>();
  std::vector<std::string> seen;
  std::optional<std::string> cursor;
  // Four things at one per page end on the fourth page. The bound of six stops the loop if a
  // cursor never runs out.
  for (int page = 0; page < 6; ++page) {
    auto result = small.getConnections({"Acme", std::nullopt, cursor});
    ASSERT_TRUE(result.has_value());
    ASSERT_LE(result->page.items.size(), 1u);
    for (const auto& item : result->page.items) seen.push_back(item.node.name);
    cursor = result->page.nextCursor;
    if (!cursor) break;
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"Review", "Tanaka", "Minutes", "Kickoff"}));
  ASSERT_NE(small.connectionReads->graph, nullptr);
  // A first page as large as everything has no cursor; one thing smaller, it has.
  for (const auto& [limit, hasCursor] : std::vector<std::pair<std::int64_t, bool>>{{4, false}, {3, true}, {0, false}}) {
    // A limit of 0 returns no items and also no cursor, although four things remain; a cursor
    // there would lead a caller from one empty page to the next.
    auto first = tools(5000, limit).getConnections({"Acme", std::nullopt, std::nullopt});
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->page.items.size(), static_cast<std::size_t>(limit));
    EXPECT_EQ(first->page.nextCursor.has_value(), hasCursor) << limit;
  }
  // A cached graph is used as it is: rows added since are not seen.
  addSession({.id = "S3", .startedAt = kDayOne + 120 * kMinute, .counterpart = "Acme"});
  auto cached = small.getConnections({"Acme", std::nullopt, std::nullopt});
  ASSERT_TRUE(cached.has_value());
  // S3 starts an hour after Review and would come first if the graph were read again.
  EXPECT_EQ(cached->page.items.front().node.name, "Review");
}

// Kept reads keep each thing's cost with the graph: every page, under any
// budget and limit, is the one made without them.
TEST_F(ConnectionToolTest, KeptCostsGiveThePagesMadeWithoutThem) {
  addAcme();
  // One kept graph serves all six rounds while each round gets a new read cache, so costs kept
  // under one budget are used again under the others.
  const auto kept = std::make_shared<store::KeptGraph>();
  for (const auto& [budget, limit] : std::vector<std::pair<std::int64_t, std::int64_t>>{
           {5000, 50}, {5000, 2}, {400, 50}, {150, 3}, {1, 50}, {0, 1}}) {
    SCOPED_TRACE(std::to_string(budget) + " " + std::to_string(limit));
    RetrievalTools fresh = tools(budget, limit);
    RetrievalTools keeping = tools(budget, limit);
    keeping.connectionReads = std::make_shared<ConnectionReadCache>();
    keeping.connectionReads->keptGraph = kept;
    keeping.connectionReads->storeFile = store::databaseFileKey(folder_ / "nuvaro.sqlite");
    std::optional<std::string> cursor;
    for (int page = 0; page < 6; ++page) {
      // Both sides continue from the expected cursor, so a difference on one page does not shift
      // the pages compared after it.
      auto expected = fresh.getConnections({"Acme", std::nullopt, cursor});
      auto actual = keeping.getConnections({"Acme", std::nullopt, cursor});
      ASSERT_TRUE(expected.has_value() && actual.has_value());
      EXPECT_EQ(names(actual->page.items), names(expected->page.items));
      EXPECT_EQ(actual->page.nextCursor, expected->page.nextCursor);
      cursor = expected->page.nextCursor;
      if (!cursor) break;
    }
  }
}

TEST_F(ConnectionToolTest, TheTimelineSortsByDateThenIdAndPages) {
  addAcme();
  // Said at the same moment as E1 and added after it, yet listed first: the id decides a tie, not
  // the order of insertion.
  addEvent({.id = "E0", .sessionID = "S2", .text = "Same time", .saidAt = kDayOne + 61 * kMinute, .kind = "fact"});
  addEventEntity("E0", "person", "Tanaka");
  auto page = tools().getConnectionTimeline({encodeNodeID(tanaka), std::nullopt});
  ASSERT_TRUE(page.has_value());
  std::vector<std::string> kinds;
  for (const auto& record : page->items) kinds.push_back(record.kind + ":" + record.title);
  EXPECT_EQ(kinds, (std::vector<std::string>{"fact:Same time", "plan:Ship in June", "session:Review",
                                             "note:Minutes", "session:Kickoff"}));
  EXPECT_EQ(page->items[3].noteKind, "file");
  EXPECT_EQ(page->items[0].segmentIDs, std::nullopt);

  auto first = tools(5000, 1).getConnectionTimeline({encodeNodeID(tanaka), std::nullopt});
  ASSERT_TRUE(first.has_value());
  ASSERT_EQ(first->items.size(), 1u);
  ASSERT_TRUE(first->nextCursor.has_value());
  // The first page ends between two entries of one date, so the cursor has to tell them apart;
  // going by the date alone would skip or repeat one.
  auto second = tools(5000, 1).getConnectionTimeline({encodeNodeID(tanaka), first->nextCursor});
  ASSERT_TRUE(second.has_value());
  ASSERT_EQ(second->items.size(), 1u);
  EXPECT_EQ(second->items[0].title, "Ship in June");

  // With a budget smaller than the first entry, that entry alone.
  auto tight = tools(1, 50).getConnectionTimeline({encodeNodeID(tanaka), std::nullopt});
  // The first entry is returned even when it costs more than the whole budget. Otherwise the page
  // would be empty and paging could never get past it.
  ASSERT_TRUE(tight.has_value());
  EXPECT_EQ(tight->items.size(), 1u);
  EXPECT_TRUE(tight->nextCursor.has_value());
}

TEST_F(ConnectionToolTest, TimelineIdsAreNotTrimmedAndUnknownIdsAreEmpty) {
  addAcme();
  const auto empty = ToolPage<ConnectionTimelineRecord>{};
  // A name is trimmed, but this id is taken as it stands, and its leading space makes it
  // undecodable.
  EXPECT_EQ(tools().getConnectionTimeline({" " + encodeNodeID(tanaka), std::nullopt}), empty);
  EXPECT_EQ(tools().getConnectionTimeline({"", std::nullopt}), empty);
  EXPECT_EQ(tools().getConnectionTimeline({encodeNodeID("note:nothing"), std::nullopt}), empty);
  auto longID = tools().getConnectionTimeline({std::string(4001, 'A'), std::nullopt});
  ASSERT_FALSE(longID.has_value());
  EXPECT_EQ(longID.error().kind, ToolError::Kind::arguments);
  // The id is a single character, which never decodes, and still the cursor error wins: the cursor
  // is checked before the id is looked at.
  auto badCursor = tools(5000, 50, core::RetrievalScope::session("S1")).getConnectionTimeline({"x", "bad"});
  ASSERT_FALSE(badCursor.has_value());
  EXPECT_EQ(badCursor.error().kind, ToolError::Kind::cursor);
}

}  // namespace
}  // namespace nuvaro::retrieval
