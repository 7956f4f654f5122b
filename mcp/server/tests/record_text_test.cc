// A record's client text, written straight from its JSON form, is byte for
// byte what the client object tree gave: the tree with every key converted
// by snakeCase (a later key taking the place of an equal one), encoded as
// a reply is encoded. Compared over the records of a generated store and
// over damaged ones.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "mcp/server/reply_encoding.h"
#include "mcp/server/result_records.h"
#include "mcp/server/tests/e2e_client.h"
#include "mcp/server/tests/server_fixtures.h"
#include "retrieval/tools/brain_tools.h"
#include "retrieval/tools/retrieval_tools.h"
#include "store/writer/store.h"

namespace nuvaro::mcp {
namespace {

using json = nlohmann::json;
using testing::kNow;
using testing::tokyo;

// The tree the client text used to be written from.
template <class Json>
json treeWithSnakeCaseKeys(const Json& value) {
  // Walks the value depth first and rebuilds it as plain nlohmann json, whose objects keep their
  // keys sorted, whatever JSON type came in.
  if (value.is_object()) {
    json object = json::object();
    for (auto member = value.begin(); member != value.end(); ++member) {
      // Assignment through `[]` lets a later member replace an earlier one of the same converted
      // key; `emplace` would keep the first.
      object[snakeCase(member.key())] = treeWithSnakeCaseKeys(member.value());
    }
    return object;
  }
  if (value.is_array()) {
    json array = json::array();
    for (const auto& element : value) array.push_back(treeWithSnakeCaseKeys(element));
    return array;
  }
  return json(value);
}

// Holds `recordText` to the reference: the record's tree, its keys converted, then encoded as a
// reply. Both routes must fail together or give the same bytes, and both get the same calendar,
// since dates are written in its zone.
template <class Record>
void expectTreeText(const Record& record, const platform::Calendar& calendar) {
  auto tree = toJson(record, retrieval::RecordDateForm::iso8601(calendar));
  auto text = recordText(record, calendar);
  ASSERT_EQ(text.has_value(), tree.has_value());
  if (tree) {
    EXPECT_EQ(*text, encodeReply(treeWithSnakeCaseKeys(*tree)));
  }
}

// Compares the records of one page and returns how many there were, so that the caller can tell a
// real comparison from an empty one. A failed page is reported and counts 0; gtest's ASSERT macros
// cannot be used in a function that returns a value.
template <class Record>
std::size_t expectTreeTexts(const std::expected<retrieval::ToolPage<Record>, retrieval::ToolError>& page) {
  EXPECT_TRUE(page.has_value());
  if (!page) return 0;
  for (const Record& record : page->items) expectTreeText(record, tokyo());
  return page->items.size();
}

// Goes from each list to the details behind it: sessions to their parts, notes and brain items to
// their full records, counterparts to their connections. The ids come from the lists, so the test
// follows whatever the store holds.
TEST(RecordTextTest, GeneratedStoreRecordsGiveTheTreesText) {
  const e2e::DataHome home;
  auto reader = store::StoreReader::open(home.database());
  ASSERT_TRUE(reader.has_value());
  // No cursor is followed below, so a list is compared over the one page it returns under these
  // limits.
  const retrieval::RetrievalTools tools{.reader = *reader,
                                        .scope = core::RetrievalScope::all(),
                                        .now = kNow,
                                        .calendar = tokyo(),
                                        .embed = std::nullopt,
                                        .characterBudget = 1'000'000,
                                        .itemLimit = 50,
                                        .attachmentsDirectory = std::nullopt,
                                        .connectionReads = nullptr,
                                        .reads = nullptr};
  auto sessions = tools.listSessions({});
  ASSERT_TRUE(sessions.has_value());
  std::size_t compared = expectTreeTexts(sessions);
  for (const auto& session : sessions->items) {
    // Asks for the four parts together, so that the nested records of a session are written as
    // well.
    retrieval::SessionArguments arguments{session.sessionID,
                                          {retrieval::SessionPart::summary, retrieval::SessionPart::actionItems,
                                           retrieval::SessionPart::events, retrieval::SessionPart::segments},
                                          std::nullopt};
    compared += expectTreeTexts(tools.getSession(arguments));
  }
  compared += expectTreeTexts(tools.listActionItems({}));
  compared += expectTreeTexts(tools.listEvents({}));
  compared += expectTreeTexts(tools.count({}));
  compared += expectTreeTexts(tools.listWorkflowResults({}));
  const auto notes = tools.listNotes(50);
  compared += expectTreeTexts(notes);
  for (const auto& note : notes->items) {
    compared += expectTreeTexts(tools.getNote({platform::UUID::parse(note.noteID), std::nullopt}));
  }
  const auto items = retrieval::listBrainItems(tools, {});
  compared += expectTreeTexts(items);
  for (const auto& item : items->items) {
    compared += expectTreeTexts(retrieval::getBrainItem(tools, item.brainItemID, item.company));
  }
  // Counted apart from the rest because the loop skips sessions without a counterpart and names
  // without a node. In the total, a loop that skipped everything would go unnoticed.
  std::size_t connections = 0;
  for (const auto& session : sessions->items) {
    if (!session.counterpart) continue;
    const auto found = tools.getConnections({.name = session.counterpart, .id = std::nullopt, .cursor = std::nullopt});
    ASSERT_TRUE(found.has_value());
    // The candidates are compared before the check for a node, as a lookup may give them without
    // one.
    for (const auto& candidate : found->candidates) expectTreeText(candidate, tokyo());
    if (!found->node) continue;
    expectTreeText(*found->node, tokyo());
    // The page is a plain member here, so it is wrapped in an `expected` to fit the helper.
    connections += expectTreeTexts(
        std::expected<retrieval::ToolPage<retrieval::ConnectionItemRecord>, retrieval::ToolError>(found->page));
    connections += expectTreeTexts(tools.getConnectionTimeline({found->node->id, std::nullopt}));
  }
  // Lower bounds, not exact counts: they keep the test from passing over an empty or nearly empty
  // store.
  EXPECT_GT(connections, 10u);
  EXPECT_GT(compared, 100u);
}

TEST(RecordTextTest, DamagedRecordsGiveTheTreesMendedText) {
  // The damage is of three kinds: a byte that never occurs in UTF-8, a two-byte character cut
  // after its first byte, and an encoded surrogate. The others are valid but need escapes or hold
  // joined characters, and the empty text must stay empty.
  const std::vector<std::string> texts{
      "ok\xff", "a\xc3", "\xed\xa0\x80 surrogate", "\"\u0301 quote, mark", "line\n\u0301", "\x01\x1f\x7f",
      "/slash\\back", "e\u0301\U0001F469\u200d\U0001F467", "",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    retrieval::SegmentRecord segment;
    segment.segmentID = text;
    segment.text = text;
    segment.app = text;
    segment.startedAt = kNow;
    expectTreeText(segment, tokyo());
    retrieval::ActionItemRecord item;
    item.text = text;
    // The text goes into a list as well as a plain field, so mending is compared in both places.
    item.segmentIDs = {text, "s2"};
    // One day later, written in UTC where the segment used Tokyo, so the zone must come from the
    // calendar passed in.
    item.dueAt = kNow + 86400;
    expectTreeText(item, platform::Calendar::utc());
    retrieval::SessionDetail detail;
    detail.session.title = text;
    detail.session.topics = {text};
    detail.summary = std::vector<core::GroundedText>{{text, {text}}};
    // Puts the damaged segment inside another record, where nested writing has to mend it just the
    // same.
    detail.segments = std::vector<retrieval::SegmentRecord>{segment};
    expectTreeText(detail, tokyo());
  }
  // A date without a text form fails the record, as it failed the tree.
  retrieval::SegmentRecord undated;
  undated.startedAt = std::nan("");
  EXPECT_FALSE(recordText(undated, tokyo()).has_value());
}

// A record checked without being written is writable exactly when its text
// can be written, nested records and damaged texts included.
TEST(RecordTextTest, CheckedRecordsAreWritableExactlyWhenWritten) {
  // Taken as seconds, 1e15 is some 32 million years away on either side, and NaN is no time at
  // all. 0.0 is an ordinary date, not a sign for a missing one.
  const double dates[] = {kNow, -1e15, 1e15, std::nan(""), 0.0};
  for (const double date : dates) {
    SCOPED_TRACE(date);
    retrieval::SegmentRecord segment;
    segment.startedAt = kNow;
    // Damaged text is mended by `recordText`, so it must not make the record count as unwritable;
    // the dates alone decide.
    segment.text = "bad \xff";
    retrieval::SessionDetail detail;
    detail.session.startedAt = kNow;
    detail.segments = std::vector<retrieval::SegmentRecord>{segment, segment};
    // Only the second segment gets the date, so a check that stopped after the first nested record
    // would miss it.
    detail.segments->back().startedAt = date;
    retrieval::ActionItemRecord item;
    item.dueAt = date;
    EXPECT_EQ(recordWritable(detail, tokyo()), recordText(detail, tokyo()).has_value());
    EXPECT_EQ(recordWritable(item, tokyo()), recordText(item, tokyo()).has_value());
    // The two lines above would also hold if both functions were wrong in the same way. This one
    // fixes the outcome itself: writable for `kNow` and 0.0, not for the other three.
    EXPECT_EQ(recordWritable(item, tokyo()), date == kNow || date == 0.0);
  }
  // Under options that do not mend damage the text is written all the same.
  retrieval::RecordTextForm strict{retrieval::RecordDateForm::iso8601(tokyo()), platform::JsonWriteOptions{}, false};
  retrieval::SegmentRecord damaged;
  damaged.text = "bad \xff";
  // With this form the damaged text gives no value, where `recordText` would give a mended one.
  // The same record with a good text is then written, so the failure came from the text alone.
  EXPECT_FALSE(toText(damaged, strict).has_value());
  damaged.text = "good";
  EXPECT_NE(toText(damaged, strict).value(), "");
}

}  // namespace
}  // namespace nuvaro::mcp
