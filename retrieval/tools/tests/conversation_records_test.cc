/*
 * Holds the records of the conversation and brain tools to their exact JSON text and their enums
 * to their exact raw texts. Most tests build a record, write it with toJson and compare the whole
 * string, so a changed key, order or number format fails. Many then parse that text and expect an
 * equal record back, which needs the same RecordDateForm on both sides. The helpers written and
 * parsed stand between the records and the texts.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/json/reader.h"
#include "platform/json/writer.h"
#include "platform/time/calendar.h"
#include "retrieval/tools/brain_records.h"
#include "retrieval/tools/conversation_arguments.h"
#include "retrieval/tools/conversation_records.h"

namespace nuvaro::retrieval {
namespace {

// Dates are plain numbers in this form, so the value set in a record is the number seen in the
// expected text, with no calendar or time zone involved.
const RecordDateForm kSeconds = RecordDateForm::secondsSince2001();

// A failed write is reported here and gives an empty string, so the caller's comparison fails
// instead of reading a missing object. Keys keep the order in which toJson added them, which the
// expected texts rely on.
std::string written(const std::expected<nlohmann::ordered_json, platform::JsonWriteError>& object) {
  EXPECT_TRUE(object.has_value());
  if (!object) return {};
  return *platform::writeJson(*object, {.sortedKeys = false, .escapeSlashes = false});
}

// For well-formed text only: the parse result is dereferenced without a check.
nlohmann::json parsed(std::string_view text) { return *platform::parseJson(text); }

TEST(ConversationEnumTest, ConvertOnlyFromTheirExactRawTexts) {
  EXPECT_EQ(toolSpeakerFromRawValue("self"), ToolSpeaker::user);
  EXPECT_EQ(toolSpeakerFromRawValue("remote"), ToolSpeaker::remote);
  // The enumerator is called user but its raw text is self, so the name user is refused, as are
  // other casing and surrounding spaces.
  for (auto text : {"user", "Self", " self", "self ", ""}) EXPECT_FALSE(toolSpeakerFromRawValue(text)) << text;
  EXPECT_EQ(sessionPartFromRawValue("actionItems"), SessionPart::actionItems);
  for (auto text : {"action_items", "actionitems", "ActionItems"}) EXPECT_FALSE(sessionPartFromRawValue(text));
  EXPECT_EQ(searchOrderFromRawValue("relevance"), SearchOrder::relevance);
  EXPECT_EQ(eventDateBasisFromRawValue("target"), EventDateBasis::target);
  EXPECT_EQ(rawValue(ToolSpeaker::user), "self");
  // Fixes the order of the list as well as its contents.
  EXPECT_EQ(std::vector<SessionPart>(kAllSessionParts.begin(), kAllSessionParts.end()),
            (std::vector<SessionPart>{SessionPart::summary, SessionPart::actionItems, SessionPart::events,
                                      SessionPart::segments}));
}

TEST(ArgumentRecordTest, CompareEveryFieldAndIncludeAsASet) {
  // The two sets are filled in opposite order and must still compare equal.
  SessionArguments first{"S", {}, std::nullopt};
  first.include.insert(SessionPart::segments);
  first.include.insert(SessionPart::summary);
  SessionArguments second{"S", {}, std::nullopt};
  second.include.insert(SessionPart::summary);
  second.include.insert(SessionPart::segments);
  EXPECT_EQ(first, second);
  SearchArguments search{.terms = {"a"}, .order = SearchOrder::time, .limit = 5};
  auto other = search;
  other.limit = 6;
  EXPECT_NE(search, other);
}

TEST(SegmentRecordJsonTest, LeavesAbsentFieldsOutAndReadsNullAsAbsent) {
  const SegmentRecord record{.segmentID = "G1", .sessionID = "S1", .startedAt = 12.5, .speakerRole = ToolSpeaker::user,
                             .speakerName = "自分", .source = "mic", .text = "こんにちは"};
  EXPECT_EQ(written(toJson(record, kSeconds)),
            R"({"segmentID":"G1","sessionID":"S1","startedAt":12.5,"speakerRole":"self","speakerName":"自分",)"
            R"("source":"mic","text":"こんにちは"})");
  auto read = segmentRecordFromJson(parsed(written(toJson(record, kSeconds))), kSeconds);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(*read, record);

  // Absent fields may arrive as null, and a key the record does not have is passed over: this text
  // reads as the same record as the one without them.
  auto withNulls = parsed(R"({"segmentID":"G1","sessionID":"S1","startedAt":12.5,"speakerRole":"self",)"
                          R"("speakerName":"自分","source":"mic","text":"こんにちは","sessionTitle":null,)"
                          R"("counterpart":null,"app":null,"unknown":3})");
  read = segmentRecordFromJson(withNulls, kSeconds);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(*read, record);

  // Both variants start from the object that was just read successfully, so the one changed member
  // is the only reason for each failure.
  auto caseName = withNulls;
  caseName["speakerRole"] = "user";
  EXPECT_FALSE(segmentRecordFromJson(caseName, kSeconds).has_value());
  auto missing = withNulls;
  // A required member that is left out gets an error kind of its own, apart from input that is not
  // an object at all.
  missing.erase("text");
  EXPECT_EQ(segmentRecordFromJson(missing, kSeconds).error().kind, platform::JsonErrorKind::missingMember);
  EXPECT_EQ(segmentRecordFromJson(parsed("[]"), kSeconds).error().kind, platform::JsonErrorKind::notAnObject);
}

TEST(RecordJsonTest, WritesDatesInTheChosenForm) {
  const SessionRecord record{"S1", 0, 3600, "定例", std::nullopt, {"予算"}, 4};
  const auto tokyo = *platform::Calendar::inTimeZone("Asia/Tokyo");
  const auto iso = RecordDateForm::iso8601(tokyo);
  const auto text = written(toJson(record, iso));
  // Date 0 is midnight UTC at the start of 2001, which is 09:00 in Tokyo; 3600 is one hour later.
  // The offset is written out, so the text reads back as the same instants. The absent field
  // leaves no key.
  EXPECT_EQ(text, R"({"sessionID":"S1","startedAt":"2001-01-01T09:00:00+09:00","endedAt":"2001-01-01T10:00:00+09:00",)"
                  R"("title":"定例","topics":["予算"],"utteranceCount":4})");
  auto read = sessionRecordFromJson(parsed(text), iso);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(*read, record);
  // A date the form cannot write fails the record rather than writing junk.
  auto broken = record;
  broken.endedAt = std::numeric_limits<double>::quiet_NaN();
  EXPECT_FALSE(toJson(broken, iso).has_value());
  // JSON has no NaN either, so the plain number form has to fail as well.
  EXPECT_FALSE(toJson(broken, kSeconds).has_value());
}

TEST(EventRecordJsonTest, SplitsTheTargetIntervalIntoTwoKeys) {
  EventRecord record{.eventID = "E1", .sessionID = "S1", .kind = "plan", .text = "来週出す", .saidAt = 1,
                     .entities = {"A社"}, .segmentIDs = {"G1"}};
  EXPECT_EQ(written(toJson(record, kSeconds)),
            R"({"eventID":"E1","sessionID":"S1","kind":"plan","text":"来週出す","saidAt":1,"entities":["A社"],)"
            R"("segmentIDs":["G1"]})");
  // One interval field becomes targetStart and targetEnd, placed between saidAt and entities;
  // without an interval, as above, neither key is written.
  record.targetInterval = core::DateInterval{10, 20};
  record.supersededBy = "E2";
  EXPECT_EQ(written(toJson(record, kSeconds)),
            R"({"eventID":"E1","sessionID":"S1","kind":"plan","text":"来週出す","saidAt":1,"targetStart":10,)"
            R"("targetEnd":20,"entities":["A社"],"supersededBy":"E2","segmentIDs":["G1"]})");
}

TEST(SessionDetailJsonTest, WritesOnlyThePartsAskedFor) {
  SessionDetail detail;
  detail.session = {"S1", 0, 1, std::nullopt, std::nullopt, {}, 0};
  // Present but empty, so it is written as []: a caller can tell a part that was asked for and has
  // nothing from one that was not asked for.
  detail.segments = std::vector<SegmentRecord>{};
  detail.nextSessionID = "S2";
  EXPECT_EQ(written(toJson(detail, kSeconds)),
            R"({"session":{"sessionID":"S1","startedAt":0,"endedAt":1,"topics":[],"utteranceCount":0},)"
            R"("segments":[],"nextSessionID":"S2"})");
  detail.summary = std::vector<core::GroundedText>{{"要点", {"G1"}}};
  // Taking the value away removes the key, where the empty list before it kept it.
  detail.segments.reset();
  EXPECT_EQ(written(toJson(detail, kSeconds)),
            R"({"session":{"sessionID":"S1","startedAt":0,"endedAt":1,"topics":[],"utteranceCount":0},)"
            R"("summary":[{"text":"要点","segmentIDs":["G1"]}],"nextSessionID":"S2"})");
}

TEST(ActionItemRecordJsonTest, ADueDateWithoutSpokenDeadlineWritesOnlyDueAt) {
  const ActionItemRecord record{"A1", "資料を送る", "open", std::nullopt, std::nullopt, {}, "me", std::nullopt, 99.0};
  const auto text = written(toJson(record, kSeconds));
  // The empty segmentIDs keeps its key while the absent optionals leave none, and the whole number
  // 99.0 is written without a fraction.
  EXPECT_EQ(text, R"({"actionItemID":"A1","text":"資料を送る","status":"open","segmentIDs":[],"owner":"me","dueAt":99})");
  auto read = actionItemRecordFromJson(parsed(text), kSeconds);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(*read, record);
  auto count = countRecordFromJson(parsed(written(toJson(CountRecord{3, 2}, kSeconds))), kSeconds);
  ASSERT_TRUE(count.has_value());
  EXPECT_EQ(*count, (CountRecord{3, 2}));
}

TEST(BrainRecordsTest, StopReasonsConvertByRawText) {
  // Stop reasons use snake case in their raw texts, unlike session parts such as actionItems, so
  // the spelling of the enumerator is refused here.
  EXPECT_EQ(brainStopReasonFromRawValue("scope_required"), BrainStopReason::scopeRequired);
  EXPECT_FALSE(brainStopReasonFromRawValue("scopeRequired"));
  EXPECT_FALSE(brainStopReasonFromRawValue("SCOPE_REQUIRED"));
  EXPECT_EQ(rawValue(BrainStopReason::unknownSubject), "unknown_subject");
}

TEST(BrainRecordsTest, OptionalFieldsAreLeftOutAndReadBack) {
  const BrainNameCandidate candidate{"company", "A社", std::nullopt};
  EXPECT_EQ(written(toJson(candidate, kSeconds)), R"({"kind":"company","name":"A社"})");
  auto readCandidate = brainNameCandidateFromJson(parsed(R"({"kind":"company","name":"A社"})"), kSeconds);
  ASSERT_TRUE(readCandidate.has_value());
  EXPECT_EQ(*readCandidate, candidate);

  // reason and premise are not set here. They are written as empty strings and not left out,
  // unlike the absent optional of the candidate above. The id is parsed from lower case and
  // written in upper case.
  BrainRecord record{.brainItemID = *platform::UUID::parse("e621e1f8-c36c-495a-93fc-0c247a3e6e5f"),
                     .kind = "principle", .status = "active", .statement = "結論から書く", .appliesTo = "global",
                     .whySelected = "全体の方針です。", .sources = {{"mcp", "x1", 2, 5.0}}, .moreSources = 1,
                     .saidBy = "self", .isPolicy = true};
  const auto text = written(toJson(record, kSeconds));
  EXPECT_EQ(text, R"({"brainItemID":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","kind":"principle","status":"active",)"
                  R"("statement":"結論から書く","reason":"","premise":"","appliesTo":"global","whySelected":"全体の方針です。",)"
                  R"("sources":[{"service":"mcp","externalID":"x1","version":2,"occurredAt":5}],"moreSources":1,)"
                  R"("saidBy":"self","isPolicy":true})");
  auto read = brainRecordFromJson(parsed(text), kSeconds);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(*read, record);
  // isPolicy has to count in equality; otherwise the round trip above would not notice losing it.
  auto reference = record;
  reference.isPolicy = false;
  EXPECT_NE(reference, record);
  auto badSource = parsed(text);
  // One source without its version fails the whole record; the bad source is not dropped from the
  // list.
  badSource["sources"][0].erase("version");
  EXPECT_FALSE(brainRecordFromJson(badSource, kSeconds).has_value());
}

}  // namespace
}  // namespace nuvaro::retrieval
