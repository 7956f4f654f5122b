/*
 * Tests the JSON form of one workflow step record, the result of a step's run with its inputs,
 * outputs and counts. fullRecord builds a richly filled record, and the tests write it, read it,
 * change single fields and compare. Hand-written texts cover the smallest record and broken ones.
 * The last tests look at helpers beside the JSON: withoutPreview, the texts of the states,
 * equality and the digest used for titles.
 */
#include "core/automation/workflow_step_record.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "platform/crypto/sha256.h"
#include "platform/json/reader.h"
#include "platform/json/writer.h"

namespace nuvaro::core {
namespace {

using nlohmann::json;
using Record = WorkflowStepRecord;

std::string written(const nlohmann::ordered_json& value) {
  return platform::writeJson(value, {.sortedKeys = false, .escapeSlashes = false}).value();
}

// A text that isn't JSON makes value() throw, so the broken texts below are all valid JSON with
// wrong content.
std::expected<Record, DecodingError> read(std::string_view text) {
  return workflowStepRecordFromJson(platform::parseJson(text).value());
}

// No number occurs twice, so two counters swapped in writing or reading can't go unnoticed: added
// is 5 and updated is 6, and an exchange changes the text.
Record::ConnectorReadCounts counts() {
  Record::ConnectorReadCounts c;
  c.feed = "gmail:https://mail.example/u/0";
  c.read = 12;
  c.malformed = 1;
  c.secretLike = 2;
  c.outOfScope = 3;
  c.heardByNuvaro = 4;
  c.added = 5;
  c.updated = 6;
  c.unchanged = 7;
  c.stale = 8;
  c.needsReview = 9;
  c.refusedAsInstruction = 10;
  c.isIncomplete = true;
  // A quarter is exact in binary floating point, so the value survives the way through text and
  // can be compared for equality.
  c.readThrough = 795000000.25;
  c.itemIDs = {"m1", "m2"};
  c.problem = "rate limited";
  return c;
}

Record fullRecord() {
  Record record;
  record.stepID = "x1";
  record.kind = WorkflowStepKind::exit;
  record.lane = 1;
  // Zero must be written like any other number; a writer that took it for absent would drop the
  // key.
  record.iteration = 0;
  record.state = Record::State::completed;
  record.input = WorkflowItems::text("Draft");
  record.output = WorkflowItems::notes({"N1"});
  record.chosen = 2;
  record.exit = Record::ExitSent{{WorkflowExit::slack, WorkflowExit::mail},
                                 1,
                                 5,
                                 "w1",
                                 0,
                                 WebhookTexts{{WebhookDestination::slack, "over the limit"}}};
  record.reason = "sent";
  record.milliseconds = 1250;
  // The first change has a folder and a title digest, the second only a note, so one list covers
  // both forms: the second is written as just {"noteID":"N2"}.
  record.filed =
      Record::NotesFiled{{{"N1", "F1", platform::sha256Hex("Weekly sync")}, {"N2", std::nullopt, std::nullopt}},
                         {"F1"},
                         "F0",
                         true,
                         Record::NotesFiled::Preview{"Meetings", "Weekly sync"}};
  record.connectorReads = std::vector<Record::ConnectorReadCounts>{counts()};
  return record;
}

TEST(WorkflowStepRecordTest, WritesFieldsInOrderAndRoundTrips) {
  const Record record = fullRecord();
  const std::string text = written(toJson(record));
  EXPECT_EQ(text,
            R"({"stepID":"x1","kind":"exit","lane":1,"iteration":0,"state":"completed","input":{"text":"Draft"},)"
            R"("output":{"notes":["N1"]},"chosen":2,"exit":{"kinds":["slack","mail"],"count":1,"characters":5,)"
            R"("sourceStepID":"w1","sourceIteration":0,"unsent":{"slack":"over the limit"}},"reason":"sent",)"
            R"("milliseconds":1250,"filed":{"changes":[{"noteID":"N1","folderID":"F1","titleDigest":")" +
                platform::sha256Hex("Weekly sync") +
                R"("},{"noteID":"N2"}],"createdFolderIDs":["F1"],"askedFolderID":"F0","isFolderProposed":true,)"
                R"("preview":{"folderName":"Meetings","title":"Weekly sync"}},"connectorReads":[{"feed":)"
                R"("gmail:https://mail.example/u/0","read":12,"malformed":1,"secretLike":2,"outOfScope":3,)"
                R"("heardByNuvaro":4,"added":5,"updated":6,"unchanged":7,"stale":8,"needsReview":9,)"
                R"("refusedAsInstruction":10,"isIncomplete":true,"readThrough":795000000.25,"itemIDs":["m1","m2"],)"
                R"("problem":"rate limited"}]})");
  EXPECT_EQ(read(text), record);
  // Sorted, as the run log stores it, it reads back the same.
  EXPECT_EQ(read(platform::writeJson(toJson(record)).value()), record);
}

TEST(WorkflowStepRecordTest, MinimalRecordKeepsOnlyItsRequiredKeys) {
  const std::string minimal = R"({"stepID":"s","kind":"write","state":"skipped","milliseconds":0})";
  auto record = read(minimal);
  ASSERT_TRUE(record.has_value());
  // Missing keys become nullopt, and writing the record leaves them out again instead of adding
  // nulls.
  EXPECT_EQ(record->lane, std::nullopt);
  EXPECT_EQ(record->input, std::nullopt);
  EXPECT_EQ(record->connectorReads, std::nullopt);
  EXPECT_EQ(written(toJson(*record)), minimal);

  // Null counts as absent and the unknown key color is ignored, so this equals the minimal record.
  auto withNulls = read(R"({"stepID":"s","kind":"write","state":"skipped","milliseconds":0,"input":null,)"
                        R"("exit":null,"lane":null,"reason":null,"color":"red"})");
  EXPECT_EQ(withNulls, record);

  // An empty list of connector reads is not an absent one.
  auto emptyReads = read(R"({"stepID":"s","kind":"write","state":"failed","milliseconds":3,"connectorReads":[]})");
  ASSERT_TRUE(emptyReads.has_value());
  EXPECT_EQ(emptyReads->connectorReads, std::vector<Record::ConnectorReadCounts>());
  EXPECT_NE(*emptyReads, *record);
}

TEST(WorkflowStepRecordTest, BrokenRecordsFailWhole) {
  // Has no braces so that each case can append the keys it breaks; these four keys alone are
  // enough for a record.
  const std::string base = R"("stepID":"s","kind":"exit","state":"completed","milliseconds":1)";
  // Besides stale it lacks only problem, which is optional. The end of the test inserts stale to
  // show that nothing else was wrong.
  const std::string countsWithoutStale =
      R"({"feed":"f","read":0,"malformed":0,"secretLike":0,"outOfScope":0,"heardByNuvaro":0,"added":0,)"
      R"("updated":0,"unchanged":0,"needsReview":0,"refusedAsInstruction":0,"isIncomplete":false,)"
      R"("readThrough":0,"itemIDs":[]})";
  const struct {
    std::string name;
    // These are owned strings, since several texts are joined from base and a view would outlive
    // the temporary.
    std::string text;
    DecodingErrorKind kind;
    std::string path;
  } cases[] = {
      {"unknown state", R"({"stepID":"s","kind":"exit","state":"done","milliseconds":1})",
       DecodingErrorKind::dataCorrupted, "state"},
      {"unknown kind", R"({"stepID":"s","kind":"mail","state":"failed","milliseconds":1})",
       DecodingErrorKind::dataCorrupted, "kind"},
      {"no milliseconds", R"({"stepID":"s","kind":"exit","state":"failed"})", DecodingErrorKind::keyNotFound,
       "milliseconds"},
      {"fractional milliseconds", R"({"stepID":"s","kind":"exit","state":"failed","milliseconds":1.5})",
       DecodingErrorKind::dataCorrupted, "milliseconds"},
      {"lane a text", "{" + base + R"(,"lane":"1"})", DecodingErrorKind::typeMismatch, "lane"},
      {"items with two keys", "{" + base + R"(,"output":{"text":"a","notes":[]}})", DecodingErrorKind::dataCorrupted,
       "output"},
      {"unsent to an unknown destination",
       "{" + base + R"(,"exit":{"kinds":[],"count":0,"characters":0,"sourceStepID":"w","unsent":{"teams":"x"}}})",
       DecodingErrorKind::dataCorrupted, "exit.unsent.teams"},
      {"exit without sourceStepID", "{" + base + R"(,"exit":{"kinds":["mail"],"count":0,"characters":0}})",
       DecodingErrorKind::keyNotFound, "exit.sourceStepID"},
      {"exit to an unknown place",
       "{" + base + R"(,"exit":{"kinds":["fax"],"count":0,"characters":0,"sourceStepID":"w"}})",
       DecodingErrorKind::dataCorrupted, "exit.kinds[0]"},
      {"filing without isFolderProposed", "{" + base + R"(,"filed":{"changes":[],"createdFolderIDs":[]}})",
       DecodingErrorKind::keyNotFound, "filed.isFolderProposed"},
      {"change without noteID",
       "{" + base + R"(,"filed":{"changes":[{}],"createdFolderIDs":[],"isFolderProposed":false}})",
       DecodingErrorKind::keyNotFound, "filed.changes[0].noteID"},
      {"preview without folderName",
       "{" + base +
           R"(,"filed":{"changes":[],"createdFolderIDs":[],"isFolderProposed":false,"preview":{"title":"t"}}})",
       DecodingErrorKind::keyNotFound, "filed.preview.folderName"},
      {"counts without stale", "{" + base + R"(,"connectorReads":[)" + countsWithoutStale + "]}",
       DecodingErrorKind::keyNotFound, "connectorReads[0].stale"},
  };
  for (const auto& c : cases) {
    auto record = read(c.text);
    ASSERT_FALSE(record.has_value()) << c.name;
    EXPECT_EQ(record.error().kind, c.kind) << c.name;
    EXPECT_EQ(record.error().path, c.path) << c.name;
  }
  // Without "problem" the counts read.
  std::string withStale = countsWithoutStale;
  withStale.insert(withStale.find(R"("needsReview")"), R"("stale":0,)");
  EXPECT_TRUE(read("{" + base + R"(,"connectorReads":[)" + withStale + "]}").has_value());
}

TEST(WorkflowStepRecordTest, NonFiniteReadThroughIsRefusedByTheWriter) {
  Record record = fullRecord();
  (*record.connectorReads)[0].readThrough = std::numeric_limits<double>::quiet_NaN();
  // toJson carries the value along without complaint; JSON has no form for NaN or infinity, so the
  // refusal comes when the text is written.
  EXPECT_EQ(platform::writeJson(toJson(record)).error(), platform::JsonWriteError::nonFiniteNumber);
  (*record.connectorReads)[0].readThrough = std::numeric_limits<double>::infinity();
  EXPECT_EQ(platform::writeJson(toJson(record)).error(), platform::JsonWriteError::nonFiniteNumber);
}

TEST(WorkflowStepRecordTest, WithoutPreviewDropsOnlyThePreview) {
  const Record::NotesFiled filed = *fullRecord().filed;
  Record::NotesFiled expected = filed;
  expected.preview.reset();
  // Comparing with a copy whose preview alone was reset shows that the other fields stay.
  EXPECT_EQ(filed.withoutPreview(), expected);
  EXPECT_NE(filed.withoutPreview(), filed);
  // Without a preview there is nothing to drop and the result is equal.
  EXPECT_EQ(expected.withoutPreview(), expected);
}

TEST(WorkflowStepRecordTest, StatesAndEquality) {
  std::string states;
  // The table is walked in order: each text must lead back to its state, and the joined string
  // fixes which states there are and in what order.
  for (const auto& [state, text] : kWorkflowStepRecordStateRawValues) {
    EXPECT_EQ(workflowStepRecordStateFromRawValue(text), state);
    states += std::string(text) + " ";
  }
  EXPECT_EQ(states, "completed failed stopped skipped ");
  // The lookup is case-sensitive.
  EXPECT_EQ(workflowStepRecordStateFromRawValue("Completed"), std::nullopt);

  Record a = fullRecord();
  Record b = fullRecord();
  // A combining accent on the last letter makes another text, even under a comparison that treats
  // equivalent forms as equal.
  b.reason = "sent\u0301";
  EXPECT_NE(a, b);
  // Put back so that unsent is the only difference left.
  b.reason = a.reason;
  b.exit->unsent = WebhookTexts{};
  EXPECT_NE(a, b);  // an empty unsent map is not an absent one, nor the full one
  b.exit->unsent.reset();
  EXPECT_NE(a, b);
}

TEST(WorkflowStepRecordTest, TitleDigestIsOverTheUnnormalisedBytes) {
  EXPECT_EQ(platform::sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // Both spell the same word, once with a single é and once with e and a combining accent. As
  // UTF-8 bytes they differ, C3 A9 against 65 CC 81, and so do the digests, even where a text
  // comparison would call the titles equal.
  EXPECT_NE(platform::sha256Hex("Caf\u00e9"), platform::sha256Hex("Cafe\u0301"));
  EXPECT_EQ(platform::sha256Hex("会議").size(), 64u);
}

}  // namespace
}  // namespace nuvaro::core
