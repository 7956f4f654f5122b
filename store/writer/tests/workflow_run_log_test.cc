/*
 * Exercises the workflow run log in two groups. The first builds logs in memory and checks their
 * JSON text, the cleared copy, the lookup of texts behind exits and the comparison of sources. The
 * second goes through a store, seeds rows with the fixture's helpers, calls the write operations
 * and reads the columns back. Both draw on the record builders at the top, so a changed default
 * there shifts expected texts and comparisons in several tests at once.
 */
#include "store/writer/workflow_run_log.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <unordered_set>
#include <vector>

#include "store/writer/tests/automation_run_fixture.h"

namespace nuvaro::store {
namespace {

using core::AssistantMessageBody;
using core::WorkflowItems;
using core::WorkflowStepKind;
using core::WorkflowStepRecord;
using State = WorkflowStepRecord::State;
using testing::kNow;
using testing::kNowMilliseconds;

// Builds a step record from the parts the tests vary. The fixed duration of 5 shows up in the
// exact JSON text expected further down, so the two have to change together.
WorkflowStepRecord record(std::string stepID, WorkflowStepKind kind, State state,
                          std::optional<std::int64_t> iteration = std::nullopt,
                          std::optional<WorkflowItems> output = std::nullopt) {
  WorkflowStepRecord r;
  r.stepID = std::move(stepID);
  r.kind = kind;
  r.state = state;
  r.iteration = iteration;
  r.output = std::move(output);
  r.milliseconds = 5;
  return r;
}

// Builds a completed exit that names the step and iteration it sent from. The record has no output
// of its own; the delivered text has to be looked up through that source.
WorkflowStepRecord exitFrom(std::string sourceStepID, std::optional<std::int64_t> sourceIteration) {
  WorkflowStepRecord r = record("x", WorkflowStepKind::exit, State::completed);
  r.exit = WorkflowStepRecord::ExitSent{{core::WorkflowExit::mail}, 1, 4, std::move(sourceStepID), sourceIteration,
                                        std::nullopt};
  return r;
}

// A record with every field that clearing can touch, and some it must keep.
WorkflowStepRecord richRecord() {
  // The slashes in the step ID and the output go through the escaping when a log with this record
  // is encoded, and exitFrom("w/1", 2) names this very execution as its source.
  WorkflowStepRecord r = record("w/1", WorkflowStepKind::write, State::completed, 2, WorkflowItems::text("a/b"));
  r.lane = 1;
  r.input = WorkflowItems::text("draft");
  r.chosen = 0;
  // The exit stays whole when a log is cleared, its webhook text included, which the cleared-copy
  // test compares separately.
  r.exit = WorkflowStepRecord::ExitSent{{core::WorkflowExit::slack}, 1, 3, "w0", std::nullopt,
                                        core::WebhookTexts{{core::WebhookDestination::discord, "too long"}}};
  r.reason = "ok";
  // Of this group clearing removes the preview alone; the changes, folder IDs and flag have to
  // come through unchanged.
  r.filed = WorkflowStepRecord::NotesFiled{{{"N1", "F1", std::nullopt}}, {"F1"}, "F0", true,
                                           WorkflowStepRecord::NotesFiled::Preview{"Meetings", "Sync"}};
  WorkflowStepRecord::ConnectorReadCounts counts;
  counts.feed = "mail";
  counts.read = 3;
  // A quarter has an exact binary form, so the number prints as 795000000.25 and reads back equal.
  // A fraction such as 0.1 would tie the test to the rounding of the writer.
  counts.readThrough = 795000000.25;
  counts.itemIDs = {"m1"};
  r.connectorReads = std::vector{counts};
  return r;
}

// A log without records still writes an empty array, because the decoder turns down a document
// that lacks the records member.
TEST(WorkflowRunLogTest, EmptyLogIsRecordsThenDigest) {
  const WorkflowRunLog log{"d1", {}};
  const auto text = encodeWorkflowRunLog(log);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, R"({"records":[],"workflowDigest":"d1"})");
  EXPECT_EQ(decodeWorkflowRunLog(*text), log);
}

// Pins the stored text exactly: keys in alphabetical order at each level, a slash written as \/,
// no spaces, and no key at all for optional fields that hold nothing, such as lane or exit.
TEST(WorkflowRunLogTest, RecordKeysAreSortedAndSlashesEscaped) {
  WorkflowStepRecord r = record("s/1", WorkflowStepKind::write, State::completed, 2, WorkflowItems::notes({"n1"}));
  r.input = WorkflowItems::text("a/b");
  const WorkflowRunLog log{"abc", {r}};
  const auto text = encodeWorkflowRunLog(log);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text,
            R"({"records":[{"input":{"text":"a\/b"},"iteration":2,"kind":"write","milliseconds":5,)"
            R"("output":{"notes":["n1"]},"state":"completed","stepID":"s\/1"}],"workflowDigest":"abc"})");
  EXPECT_EQ(decodeWorkflowRunLog(*text), log);

  // Every nested object is sorted too, and the whole log reads back equal.
  const WorkflowRunLog rich{"d", {richRecord(), exitFrom("w/1", 2)}};
  const auto richText = encodeWorkflowRunLog(rich);
  ASSERT_TRUE(richText.has_value());
  // The builder never sets the added count, yet it is written as 0: plain counts are stored even
  // at their default, unlike empty optionals.
  EXPECT_NE(richText->find(R"({"chosen":0,"connectorReads":[{"added":0,)"), std::string::npos) << *richText;
  EXPECT_NE(richText->find(R"("filed":{"askedFolderID":"F0","changes":[{"folderID":"F1","noteID":"N1"}],)"),
            std::string::npos)
      << *richText;
  EXPECT_NE(richText->find(R"("readThrough":795000000.25)"), std::string::npos);
  EXPECT_EQ(decodeWorkflowRunLog(*richText), rich);
}

TEST(WorkflowRunLogTest, TextsThatDoNotReadGiveNoLog) {
  // Its keys are deliberately out of alphabetical order, so the accepted case at the end also
  // shows that reading does not depend on the order the encoder writes.
  const std::string good = R"({"stepID":"s","kind":"write","state":"completed","milliseconds":1})";
  // The cases go from the outside in: text that is no JSON object, a missing or wrongly typed
  // digest or records member, then single bad records. Those lack a duration, use the unknown
  // state "done", give an output two cases at once, or are a bare number. Where a good record
  // comes first, the bad second one still costs the whole log.
  const std::vector<std::string> broken = {
      "",
      "not json",
      R"([])",
      R"({"records":[]})",
      R"({"records":[],"workflowDigest":null})",
      R"({"records":[],"workflowDigest":7})",
      R"({"workflowDigest":"d"})",
      R"({"records":{},"workflowDigest":"d"})",
      R"({"records":[{"stepID":"s","kind":"write","state":"completed"}],"workflowDigest":"d"})",
      R"({"records":[)" + good +
          R"(,{"stepID":"s","kind":"write","state":"done","milliseconds":1}],"workflowDigest":"d"})",
      R"({"records":[{"stepID":"s","kind":"write","state":"completed","milliseconds":1,)"
      R"("output":{"text":"t","notes":[]}}],"workflowDigest":"d"})",
      R"({"records":[7],"workflowDigest":"d"})",
  };
  for (const std::string& text : broken) EXPECT_EQ(decodeWorkflowRunLog(text), std::nullopt) << text;

  // Members the log does not name are ignored.
  const auto extra = decodeWorkflowRunLog(R"({"records":[)" + good + R"(],"workflowDigest":"d","more":1})");
  ASSERT_TRUE(extra.has_value());
  EXPECT_EQ(extra->records.size(), 1u);
}

// JSON has no form for infinity, so one such number anywhere in a record makes the whole log
// unwritable. The store's variant reports the same failure as its own error kind.
TEST(WorkflowRunLogTest, NonFiniteInstantCannotBeEncoded) {
  WorkflowStepRecord r = richRecord();
  (*r.connectorReads)[0].readThrough = std::numeric_limits<double>::infinity();
  EXPECT_FALSE(encodeWorkflowRunLog(WorkflowRunLog{"d", {r}}).has_value());
  EXPECT_EQ(storedStepLogText(WorkflowRunLog{"d", {r}}).error().kind, StoreWriteErrorKind::unwritableJson);
}

TEST(WorkflowRunLogTest, ClearedCopyDropsTextsAndPreviewsOnly) {
  // Both its input and output are ID lists, so clearing must return this record equal to what went
  // in.
  WorkflowStepRecord notes = record("f", WorkflowStepKind::findNotes, State::completed, std::nullopt,
                                    WorkflowItems::notes({"N1", "N2"}));
  notes.input = WorkflowItems::sessions({"S1"});
  const WorkflowStepRecord rich = richRecord();
  const WorkflowRunLog cleared = clearedStepLog(WorkflowRunLog{"d", {notes, rich}});

  EXPECT_EQ(cleared.workflowDigest, "d");
  ASSERT_EQ(cleared.records.size(), 2u);
  EXPECT_EQ(cleared.records[0], notes);  // id lists stay

  // The expectation starts from the full record and resets just three fields. Comparing whole
  // records then also catches a clearing that drops or alters anything else.
  WorkflowStepRecord expected = rich;
  expected.input.reset();
  expected.output.reset();
  expected.filed->preview.reset();
  EXPECT_EQ(cleared.records[1], expected);
  EXPECT_EQ(cleared.records[1].exit, rich.exit);
  EXPECT_EQ(cleared.records[1].filed->changes, rich.filed->changes);
}

// The log mixes repeated, failed, non-text and non-write executions with exits that point at each
// of them, so every rule for finding a delivered text has at least one record that would break the
// result if the rule went missing.
TEST(WorkflowRunLogTest, ExitSourceOutputs) {
  const auto text = [](std::string t) { return WorkflowItems::text(std::move(t)); };
  const WorkflowRunLog log{
      "d",
      {
          record("w1", WorkflowStepKind::write, State::completed, std::nullopt, text("first")),
          record("w1", WorkflowStepKind::write, State::completed, std::nullopt, text("second")),
          record("w2", WorkflowStepKind::write, State::completed, 0, text("iteration 0")),
          record("w2", WorkflowStepKind::write, State::failed, 0, text("broken")),
          record("n", WorkflowStepKind::write, State::completed, std::nullopt, WorkflowItems::notes({"N1"})),
          record("f", WorkflowStepKind::filter, State::completed, std::nullopt, text("not a write")),
          exitFrom("w2", 0),
          exitFrom("w1", std::nullopt),
          exitFrom("w1", std::nullopt),  // the same source again
          exitFrom("w2", 1),             // no execution in that iteration
          exitFrom("n", std::nullopt),   // a write of notes
          exitFrom("f", std::nullopt),   // not a write step
          exitFrom("missing", std::nullopt),
      }};
  // The order follows the exits, not the writes: w2 was sent first, so its text leads. For w2 the
  // later failed "broken" is passed over, for w1 the later "second" wins over "first", and its
  // repeated exit adds nothing.
  EXPECT_EQ(exitSourceOutputs(log), (std::vector<ExitSourceOutput>{{0, "iteration 0"}, {std::nullopt, "second"}}));

  EXPECT_EQ(writtenStepText(log, "w1", std::nullopt), "second");
  EXPECT_EQ(writtenStepText(log, "w2", 0), "iteration 0");
  // Step w1 ran outside any iteration, and that is not the same as iteration 0, so the lookup
  // finds no text.
  EXPECT_EQ(writtenStepText(log, "w1", 0), std::nullopt);
  EXPECT_EQ(writtenStepText(log, "n", std::nullopt), std::nullopt);

  ASSERT_TRUE(lastFailedStepRecord(log).has_value());
  EXPECT_EQ(lastFailedStepRecord(log)->output, text("broken"));
  // A log whose one record completed has no failed step to return.
  EXPECT_EQ(lastFailedStepRecord(WorkflowRunLog{"d", {exitFrom("w1", 0)}}), std::nullopt);
}

// The first ID holds é as one code point, the second as e followed by a combining accent. They
// have to be equal and hash alike, or a hash set would hold the same source twice.
TEST(WorkflowRunLogTest, SourcesCompareAndHashCanonically) {
  const WorkflowRunLog::Source composed{"caf\xC3\xA9", 1};
  const WorkflowRunLog::Source decomposed{"cafe\xCC\x81", 1};
  EXPECT_EQ(composed, decomposed);
  EXPECT_EQ(std::hash<WorkflowRunLog::Source>{}(composed), std::hash<WorkflowRunLog::Source>{}(decomposed));
  EXPECT_NE(composed, (WorkflowRunLog::Source{"caf\xC3\xA9", std::nullopt}));
  // Iteration 0 is a real iteration, so it must stay distinct from having none.
  EXPECT_NE((WorkflowRunLog::Source{"s", 0}), (WorkflowRunLog::Source{"s", std::nullopt}));
}

// Tests under this name work on stored rows through the fixture; those above need no database.
class WorkflowRunLogStoreTest : public testing::AutomationRunFixture {};

TEST_F(WorkflowRunLogStoreTest, SaveStepLogStoresTheClearedCopyOfClearedRuns) {
  const WorkflowRunLog log{"d", {richRecord()}};
  // A run that does not exist is an ordinary false, not an error.
  EXPECT_EQ(saveStepLog(store(), "missing", log), false);

  addRun("R1", "A", "manual", "running");
  EXPECT_EQ(saveStepLog(store(), "R1", log), true);
  EXPECT_EQ(column("R1", "step_log"), encodeWorkflowRunLog(log).value());

  addRun("R2", "A", "manual", "completed");
  // The flag is set straight in the row and saveStepLog is never told of it, so the cleared copy
  // stored next proves that the function reads the flag itself.
  exec("UPDATE automation_runs SET is_result_cleared = 1 WHERE id = 'R2'");
  EXPECT_EQ(saveStepLog(store(), "R2", log), true);
  const auto stored = storedLog("R2");
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(*stored, clearedStepLog(log));
  EXPECT_FALSE(stored->records[0].output.has_value());
  EXPECT_FALSE(stored->records[0].filed->preview.has_value());

  // A log that cannot be written leaves the stored one as it was.
  WorkflowStepRecord bad = richRecord();
  (*bad.connectorReads)[0].readThrough = std::numeric_limits<double>::quiet_NaN();
  // NaN fails while the text is being made, before the UPDATE is reached, so R1 still decodes to
  // the log saved first.
  const auto refused = saveStepLog(store(), "R1", WorkflowRunLog{"d", {bad}});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, StoreWriteErrorKind::unwritableJson);
  EXPECT_EQ(storedLog("R1"), log);
}

TEST_F(WorkflowRunLogStoreTest, LinkRunToSessions) {
  addSession("S1", 0, 10);
  addSession("S2", 20, 30);
  addRun("R1", "A", "ended", "running");
  addRun("R2", "A", "manual", "running");
  // No value inside a successful result means the run is missing. An empty list, as R3 gets below,
  // means the run exists but none of the sessions asked for is linked.
  EXPECT_EQ(linkRunToSessions(store(), "missing", std::vector<std::string>{"S1"}, false).value(), std::nullopt);

  // Linked first with the run's trigger, then again as found: one link, the first trigger.
  EXPECT_EQ(linkRunToSessions(store(), "R1", std::vector<std::string>{"S1", "S1", "gone"}, false).value(),
            (std::vector<std::string>{"S1", "S1"}));
  EXPECT_EQ(linkRunToSessions(store(), "R1", std::vector<std::string>{"S1", "S2"}, true).value(),
            (std::vector<std::string>{"S1", "S2"}));
  EXPECT_EQ(links("R1"), (std::vector<std::string>{"S1|ended", "S2|found"}));

  // A second ended link of automation A to S1 is not made, so R3 does not list it.
  addRun("R3", "A", "ended", "running");
  EXPECT_EQ(linkRunToSessions(store(), "R3", std::vector<std::string>{"S1"}, false).value(),
            std::vector<std::string>{});
  // With the flag set, the link carries "found" in place of the run's own trigger, and that row is
  // accepted where the "ended" one was not.
  EXPECT_EQ(linkRunToSessions(store(), "R3", std::vector<std::string>{"S1"}, true).value(),
            std::vector<std::string>{"S1"});
  EXPECT_EQ(links("R3"), std::vector<std::string>{"S1|found"});
}

// The log holds a completed step, a failed one and another completed one after it, which shows
// that a retry drops everything from the failure on, including later work that succeeded.
TEST_F(WorkflowRunLogStoreTest, RetryCutsAtTheFailedStepAndKeepsTheResult) {
  const auto text = [](std::string t) { return WorkflowItems::text(std::move(t)); };
  const WorkflowStepRecord r0 = record("a", WorkflowStepKind::write, State::completed, 0, text("one"));
  const WorkflowStepRecord r1 = record("a", WorkflowStepKind::write, State::failed, 1);
  const WorkflowStepRecord r2 = record("b", WorkflowStepKind::write, State::completed);
  const std::string failedLog = encodeWorkflowRunLog(WorkflowRunLog{"d", {r0, r1, r2}}).value();
  const std::string cleanLog = encodeWorkflowRunLog(WorkflowRunLog{"d", {r0, r2}}).value();

  addRun("F", "A", "ended", "failed", failedLog);
  exec("UPDATE automation_runs SET result = 'kept', note = 'n', started_at = 1, ended_at = 2 WHERE id = 'F'");
  EXPECT_EQ(retryAutomationRun(store(), "F", std::string("a"), 0, kNow), false);  // that execution did not fail
  EXPECT_EQ(retryAutomationRun(store(), "F", std::nullopt, std::nullopt, kNow), false);  // a record failed
  // The failed record sits at index 1, so one record is kept and the completed step b goes too.
  // Moving the time by 60 seconds moves queued_at by 60,000 milliseconds.
  EXPECT_EQ(retryAutomationRun(store(), "F", std::string("a"), 1, kNow + 60), true);
  EXPECT_EQ(storedLog("F"), (WorkflowRunLog{"d", {r0}}));
  EXPECT_EQ(column("F", "status"), "pending");
  EXPECT_EQ(column("F", "result"), "kept");
  EXPECT_EQ(column("F", "queued_at"), std::to_string(kNowMilliseconds + 60'000));
  // The column helper gives the word NULL for an empty column, so three of them in a row mean that
  // note, start and end were all reset.
  EXPECT_EQ(column("F", "note") + column("F", "started_at") + column("F", "ended_at"), "NULLNULLNULL");

  // A timed-out run without a failed record is retried without naming a step, and keeps its whole
  // log.
  addRun("T", "A", "manual", "timeout", cleanLog);
  EXPECT_EQ(retryAutomationRun(store(), "T", std::nullopt, std::nullopt, kNow), true);
  EXPECT_EQ(storedLog("T"), (WorkflowRunLog{"d", {r0, r2}}));

  // Runs that do not qualify are left as they are.
  addRun("L", "A", "live", "failed", failedLog);
  addRun("C", "A", "manual", "completed", failedLog);
  addRun("N", "A", "manual", "failed");
  // In turn these are a live run, a completed run, a failed run without a log, and a failed run
  // whose log does not parse.
  addRun("U", "A", "manual", "failed", std::string("{broken"));
  for (const std::string id : {"L", "C", "N", "U", "missing"}) {
    EXPECT_EQ(retryAutomationRun(store(), id, std::string("a"), 1, kNow), false) << id;
  }
  EXPECT_EQ(column("L", "status") + column("C", "status") + column("U", "step_log"), "failedcompleted{broken");
}

TEST_F(WorkflowRunLogStoreTest, PostsEachBodyOnceIntoTheRunsThread) {
  addSession("S1", 0, 10);
  addSession("S2", 20, 30);
  addRun("R", "A", "ended", "running");
  addLink("R", "S1", "A", "ended");
  addLink("R", "S2", "A", "found");
  addRun("Trial", "A", "manual", "running", std::nullopt, true);

  const AssistantMessageBody result{AssistantMessageBody::WorkflowResult{"w1", 0}};
  EXPECT_EQ(openWorkflowRunThread(store(), "R", result, kNow), true);
  // Posting the same body again reports success but adds no message, and the thread's last
  // activity stays at the first time, as checked below.
  EXPECT_EQ(openWorkflowRunThread(store(), "R", result, kNow + 1), true);
  EXPECT_EQ(count("SELECT COUNT(*) FROM assistant_threads WHERE automation_run_id = 'R' AND kind = 'workflowRun'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM assistant_messages"), 1);
  EXPECT_EQ(texts("SELECT session_id FROM assistant_thread_sessions ORDER BY session_id"),
            (std::vector<std::string>{"S1", "S2"}));
  EXPECT_EQ(count("SELECT last_activity_at FROM assistant_threads"), kNowMilliseconds);

  // Three refusals for different reasons: a body of the wrong kind, a trial run and a run that
  // does not exist. The count after them shows that none left a thread behind.
  EXPECT_EQ(openWorkflowRunThread(store(), "R", AssistantMessageBody{AssistantMessageBody::Notice{}}, kNow), false);
  EXPECT_EQ(openWorkflowRunThread(store(), "Trial", result, kNow), false);
  EXPECT_EQ(openWorkflowRunThread(store(), "missing", result, kNow), false);
  EXPECT_EQ(count("SELECT COUNT(*) FROM assistant_threads"), 1);

  // Forty-nine distinct bodies on top of the first fill the thread to 50 messages.
  for (std::int64_t i = 1; i < 50; ++i) {
    ASSERT_EQ(openWorkflowRunThread(store(), "R", AssistantMessageBody{AssistantMessageBody::WorkflowResult{"w", i}},
                                    kNow),
              true);
  }
  // This body is of an accepted kind and not yet posted, so the full thread is the one reason left
  // to refuse it.
  EXPECT_EQ(openWorkflowRunThread(store(), "R", AssistantMessageBody{AssistantMessageBody::WorkflowOrganized{}}, kNow),
            false);
  // A body already in the full thread still reports true, which holds only while the search for a
  // duplicate comes before the limit check.
  EXPECT_EQ(openWorkflowRunThread(store(), "R", result, kNow), true);
  EXPECT_EQ(count("SELECT COUNT(*) FROM assistant_messages"), 50);
}

}  // namespace
}  // namespace nuvaro::store
