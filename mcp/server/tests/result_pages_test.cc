/*
 * Checks how retrieval records turn into the JSON a client reads: keys, dates and single records
 * through free functions first, then whole pages through an MCPToolRunner. Records and pages are
 * written to text and parsed back, so those comparisons look at members and values but not at
 * member order; the one raw string comparison, in the key test, does fix the order. The page tests
 * build on the server fixture, whose store has to exist before the runner's reader opens it. Time
 * is fixed at kNow, and each test picks its calendar, so dates and zones in the expected text are
 * constants.
 */
#include <gtest/gtest.h>

#include "mcp/server/result_records.h"
#include "mcp/server/tests/server_fixtures.h"
#include "mcp/server/tool_runner.h"
#include "retrieval/tools/brain_records.h"
#include "retrieval/tools/conversation_records.h"

namespace nuvaro::mcp {
namespace {

using json = nlohmann::json;
using testing::kNow;
using testing::tokyo;

// The client object of a record, read back from its text.
template <class Record>
json recordObject(const Record& record, const platform::Calendar& calendar) {
  auto text = recordText(record, calendar);
  EXPECT_TRUE(text.has_value());
  // Without a text this parses "null", so the expectation above reports the failure and the caller
  // gets a JSON null.
  return json::parse(text.value_or("null"));
}

// The page object of a runner's output, read back from its text.
json pageObjectOf(const MCPToolRunner::Output& output) { return json::parse(output.object.written().text()); }

TEST(ResultRecordsTest, SnakeCaseKeys) {
  // A run of capitals counts as one word, so "segmentID" gets a single underscore and the plural
  // "IDs" stays whole as "ids". A capital at the start gets no underscore, and a digit ends a word
  // as a small letter does: "v2Name" becomes "v2_name".
  const std::pair<const char*, const char*> cases[] = {
      {"segmentID", "segment_id"},
      {"linkedSessionIDs", "linked_session_ids"},
      {"counterpartCompany", "counterpart_company"},
      {"supersededBy", "superseded_by"},
      {"totalCharacters", "total_characters"},
      {"isActivatable", "is_activatable"},
      {"v2Name", "v2_name"},
      {"text", "text"},
      {"ID", "id"},
      {"ÉtatÉcole", "état_école"},
      // One-scalar characters go by their Uppercase and Lowercase properties,
      // even without a case mapping; longer ones by how case mapping acts.
      {"a\U0001D400b", "a_\U0001D400b"},
      {"\u0138A", "\u0138_a"},
      {"aE\u0301", "a_e\u0301"},
  };
  for (const auto& [key, expected] : cases) EXPECT_EQ(snakeCase(key), expected) << key;
  // The client form converts keys at every depth and leaves "/" as it is.
  const retrieval::RecordTextForm form = clientTextForm(platform::Calendar::utc());
  // "x" is added before "aB" but comes out after it, so the order of the calls is not the order of
  // the output. The values "yZ" and "g/H" keep their capitals: only keys are converted.
  EXPECT_EQ(retrieval::RecordText(form)
                .text("x", "yZ")
                .value("aB", nlohmann::ordered_json::parse(R"([{"cD":{"eF":"g/H"}}])"))
                .finish(),
            R"({"a_b":[{"c_d":{"e_f":"g/H"}}],"x":"yZ"})");
}

TEST(ResultRecordsTest, DatesInTheCalendarsZoneWithWholeSeconds) {
  // The fraction is cut off, not rounded: 0.75 s past the half minute would otherwise read
  // 00:30:01.
  EXPECT_EQ(encodeDate(kNow + 0.75, platform::Calendar::utc()), "2025-06-18T00:30:00Z");
  EXPECT_EQ(encodeDate(kNow, tokyo()), "2025-06-18T09:30:00+09:00");
  auto helsinki = *platform::Calendar::inTimeZone("Europe/Helsinki");
  EXPECT_EQ(encodeDate(kNow, helsinki), "2025-06-18T03:30:00+03:00");
  // The offset belongs to the encoded date, not to the present: 180 days before 18 June is 20
  // December, when Helsinki is at +02:00 instead of +03:00.
  EXPECT_EQ(encodeDate(kNow - 180 * 86400.0, helsinki), "2024-12-20T02:30:00+02:00");
}

TEST(ResultRecordsTest, RecordObjectsLeaveOutAbsentFields) {
  retrieval::SegmentRecord segment;
  segment.segmentID = "g1";
  segment.sessionID = "s1";
  segment.startedAt = kNow;
  segment.speakerRole = retrieval::ToolSpeaker::user;
  segment.speakerName = "Me";
  segment.source = "mic";
  segment.text = "hi";
  // The whole object is compared, so an unset field written as null would fail here as well. The
  // user's role goes out as "self".
  EXPECT_EQ(recordObject(segment, tokyo()),
            json::parse(R"({"segment_id":"g1","session_id":"s1","started_at":"2025-06-18T09:30:00+09:00",)"
                        R"("speaker_role":"self","speaker_name":"Me","source":"mic","text":"hi"})"));

  retrieval::EventRecord event;
  event.eventID = "e1";
  event.saidAt = kNow;
  json withoutTarget = recordObject(event, tokyo());
  EXPECT_FALSE(withoutTarget.contains("target_start"));
  EXPECT_FALSE(withoutTarget.contains("target_end"));
  // One optional interval feeds two keys, which come and go together; 3600 s puts the end an hour
  // after the start.
  event.targetInterval = core::DateInterval{kNow, kNow + 3600};
  json withTarget = recordObject(event, tokyo());
  EXPECT_EQ(withTarget.at("target_start"), "2025-06-18T09:30:00+09:00");
  EXPECT_EQ(withTarget.at("target_end"), "2025-06-18T10:30:00+09:00");
  // An empty list is still written, though the test sets no segments; only absent values are left
  // out.
  EXPECT_TRUE(withTarget.contains("segment_ids"));

  retrieval::SessionDetail detail;
  detail.session.sessionID = "s1";
  json sessionOnly = recordObject(detail, tokyo());
  // The parts of the detail that were not set add no key, while a zero count inside the session is
  // a value and stays.
  EXPECT_EQ(sessionOnly.size(), 1u);
  EXPECT_EQ(sessionOnly.at("session").at("utterance_count"), 0);
}

class ResultPagesTest : public testing::ServerTest {
 protected:
  // The store is made first because the reader opens an existing database; the path has to match
  // the one makeStore writes to.
  MCPToolRunner runner(platform::Calendar calendar) {
    makeStore();
    auto reader = store::StoreReader::open(dataFolder() / "nuvaro.sqlite");
    return MCPToolRunner{std::move(*reader), kNow, std::move(calendar), std::nullopt};
  }
};

TEST_F(ResultPagesTest, ItemPagesCarryTheirNoticeTimeAndCursor) {
  MCPToolRunner pages = runner(platform::Calendar::utc());
  retrieval::ToolPage<retrieval::CountRecord> count;
  count.items = {{7, 2}};
  // A page of conversation records has no stop reason in its object: the exact comparison below
  // would fail if this value came through.
  count.stopReason = "ignored";
  auto output = pages.pageObject(count);
  ASSERT_TRUE(output.has_value());
  EXPECT_EQ(output->itemCount, 1);
  EXPECT_EQ(pageObjectOf(*output), json::parse(std::string(R"({"items":[{"utterances":7,"sessions":2}],"notice":")") +
                                        std::string(kConversationNotice) +
                                        R"(","now":"2025-06-18T00:30:00Z","time_zone":"UTC","next_cursor":null})"));

  retrieval::ToolPage<retrieval::SessionRecord> sessions;
  // A page can be empty and still have a cursor; "items" is then an empty array, not a missing
  // key.
  sessions.nextCursor = "c/1";
  auto empty = pages.pageObject(sessions);
  EXPECT_EQ(empty->itemCount, 0);
  EXPECT_EQ(pageObjectOf(*empty).at("items"), json::array());
  EXPECT_EQ(pageObjectOf(*empty).at("next_cursor"), "c/1");
}

TEST_F(ResultPagesTest, MemoryPagesAddStopReasonCandidatesAndReferences) {
  MCPToolRunner pages = runner(tokyo());
  retrieval::ToolPage<retrieval::BrainRecord> page;
  auto plain = pages.pageObject(page);
  EXPECT_EQ(pageObjectOf(*plain).at("notice"), kBrainNotice);
  // The stop reason of a memory page is present as null when unset, whereas candidates and
  // references are left out until they are set.
  EXPECT_TRUE(pageObjectOf(*plain).at("stop_reason").is_null());
  EXPECT_FALSE(pageObjectOf(*plain).contains("candidates"));
  EXPECT_FALSE(pageObjectOf(*plain).contains("references"));

  page.stopReason = "unknown_subject";
  // Set but empty differs from unset: this gives "candidates" as [], where the page above had no
  // such key.
  page.candidates = std::vector<retrieval::BrainNameCandidate>{};
  page.references = std::vector<retrieval::BrainRecord>{retrieval::BrainRecord{}};
  auto full = pages.pageObject(page);
  EXPECT_EQ(pageObjectOf(*full).at("stop_reason"), "unknown_subject");
  EXPECT_EQ(pageObjectOf(*full).at("candidates"), json::array());
  ASSERT_EQ(pageObjectOf(*full).at("references").size(), 1u);
  // Even a default record has its id written as a full UUID text: 32 hex digits and 4 hyphens make
  // 36.
  EXPECT_EQ(pageObjectOf(*full).at("references").at(0).at("brain_item_id").get<std::string>().size(), 36u);
  // Only the page's items are counted, so the one reference leaves the count at 0.
  EXPECT_EQ(full->itemCount, 0);
}

TEST_F(ResultPagesTest, SessionPageHoldsOneDetailOrNull) {
  MCPToolRunner pages = runner(tokyo());
  retrieval::ToolPage<retrieval::SessionDetail> page;
  auto none = pages.sessionPageObject(page);
  // The single-session form puts "session" in place of "items", and null stands for no match.
  EXPECT_TRUE(pageObjectOf(*none).at("session").is_null());
  EXPECT_FALSE(pageObjectOf(*none).contains("items"));
  EXPECT_EQ(none->itemCount, 0);

  page.items.emplace_back();
  page.items.back().session.sessionID = "s1";
  auto one = pages.sessionPageObject(page);
  // The outer "session" is the page's member holding the detail; the inner one is the session
  // record within that detail.
  EXPECT_EQ(pageObjectOf(*one).at("session").at("session").at("session_id"), "s1");
  EXPECT_EQ(pageObjectOf(*one).at("notice"), kConversationNotice);
  EXPECT_EQ(one->itemCount, 1);
}

}  // namespace
}  // namespace nuvaro::mcp
