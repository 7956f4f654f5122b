/*
 * Takes automation runs through their life in the database: queued or started live, claimed,
 * finished, queued again, stopped at exit, deleted, or cleared of session content. Rows and
 * session links are either made by the queue functions or seeded directly where a state could not
 * be reached through them. A waiting run is "pending", a claim makes it "running", and finishing
 * it sets the final status and end time. Functions that may decline return an empty optional or
 * false within a successful result, so a refusal and a store error stay distinct.
 */
#include "store/writer/automation_run_queue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/uuid/uuid.h"
#include "store/writer/automation_run_results.h"
#include "store/writer/tests/automation_run_fixture.h"

namespace nuvaro::store {
namespace {

using core::AutomationRunStatus;
using core::AutomationTrigger;
using core::WorkflowItems;
using core::WorkflowStepKind;
using core::WorkflowStepRecord;
using testing::kNow;
using testing::kNowMilliseconds;

// The period is left empty; a test that needs one builds its request itself.
AutomationRunRequest request(std::string automationID, AutomationTrigger trigger,
                             std::vector<std::string> sessionIDs = {}, bool isTrial = false) {
  return AutomationRunRequest{std::move(automationID), trigger, std::move(sessionIDs), std::nullopt, isTrial};
}

// A log with one write step whose output is text, so that clearing has some content to remove.
WorkflowRunLog textLog() {
  WorkflowStepRecord r;
  r.stepID = "w";
  r.kind = WorkflowStepKind::write;
  r.output = WorkflowItems::text("secret summary");
  r.milliseconds = 3;
  return WorkflowRunLog{"digest", {r}};
}

class AutomationRunQueueTest : public testing::AutomationRunFixture {
 protected:
  // Expects a run to be queued, so it suits only requests that must succeed. Tests of refusals
  // call enqueueAutomationRun directly.
  std::string enqueue(const AutomationRunRequest& r, platform::Date at = kNow) {
    auto id = enqueueAutomationRun(store(), r, at);
    EXPECT_TRUE(id.has_value());
    EXPECT_TRUE(id.has_value() && id->has_value()) << "nothing was queued";
    return id && *id ? **id : std::string();
  }
  // An empty result means no run was waiting; a store error is recorded as a test failure.
  std::optional<ClaimedAutomationRun> claim(platform::Date at = kNow) {
    auto claimed = claimAutomationRun(store(), at);
    EXPECT_TRUE(claimed.has_value());
    return claimed ? *claimed : std::nullopt;
  }
};

TEST_F(AutomationRunQueueTest, QueuesAManualRunWithoutSessions) {
  const std::string id = enqueue(request("A", AutomationTrigger::manual));
  EXPECT_TRUE(platform::isUUIDText(id));
  // Parsing the id and writing it again must give the same text, so ids are stored in the one form
  // that UUID text takes elsewhere.
  EXPECT_EQ(platform::UUID::parse(id)->text(), id);
  EXPECT_EQ(texts("SELECT automation_id || '|' || automation_trigger || '|' || status || '|' || queued_at || '|' || "
                  "is_trial || '|' || is_result_cleared FROM automation_runs"),
            std::vector<std::string>{"A|manual|pending|" + std::to_string(kNowMilliseconds) + "|0|0"});
  EXPECT_EQ(column(id, "period_start") + column(id, "started_at") + column(id, "step_log"), "NULLNULLNULL");
  EXPECT_EQ(count("SELECT COUNT(*) FROM automation_run_sessions"), 0);
}

TEST_F(AutomationRunQueueTest, NeedsOneListedSessionAndQueuesSessionTriggersOnce) {
  addSession("S1", 0, 10);
  // value() opens the outer result, and the empty optional inside it says that nothing was queued.
  // With no listed session left, not even the run row may be written.
  EXPECT_EQ(enqueueAutomationRun(store(), request("A", AutomationTrigger::ended, {"gone"}), kNow).value(),
            std::nullopt);
  EXPECT_EQ(count("SELECT COUNT(*) FROM automation_runs"), 0);

  // The unknown session is dropped and the repeated one linked once.
  const std::string ended = enqueue(request("A", AutomationTrigger::ended, {"gone", "S1", "S1"}));
  EXPECT_EQ(links(ended), std::vector<std::string>{"S1|ended"});
  // The two session triggers count together, per automation.
  EXPECT_EQ(enqueueAutomationRun(store(), request("A", AutomationTrigger::enriched, {"S1"}), kNow).value(),
            std::nullopt);
  // Automation B has no session-triggered run for S1 yet, so A's run does not hold it back.
  const std::string other = enqueue(request("B", AutomationTrigger::enriched, {"S1"}));
  EXPECT_EQ(links(other), std::vector<std::string>{"S1|enriched"});
  // Other triggers are not limited.
  enqueue(request("A", AutomationTrigger::scheduled, {"S1"}));
  // Two runs for A, ended and scheduled, and one for B; the refused requests added none.
  EXPECT_EQ(count("SELECT COUNT(*) FROM automation_runs"), 3);
}

TEST_F(AutomationRunQueueTest, LongSessionListsAreBoundInSlices) {
  // SQLite limits the parameters of one statement, so 1,201 ids are looked up in parts. The only
  // existing session comes last, so a search that stopped after the first part would miss it.
  addSession("S-last", 0, 10);
  std::vector<std::string> ids;
  for (int i = 0; i < 1200; ++i) ids.push_back("missing-" + std::to_string(i));
  ids.push_back("S-last");
  const std::string first = enqueue(request("A", AutomationTrigger::ended, ids));
  EXPECT_EQ(links(first), std::vector<std::string>{"S-last|ended"});
  // The once-per-session check has to go through all parts too, or it would not find the run
  // already linked to S-last.
  EXPECT_EQ(enqueueAutomationRun(store(), request("A", AutomationTrigger::enriched, ids), kNow).value(), std::nullopt);
}

TEST_F(AutomationRunQueueTest, TrialsAreManualAndReplaceWaitingTrials) {
  addSession("S1", 0, 10);
  enqueue(request("A", AutomationTrigger::ended, {"S1"}));
  // No once-per-session check for a trial, and its links carry the stored trigger.
  const std::string trial = enqueue(request("A", AutomationTrigger::ended, {"S1"}, true));
  // The request said "ended", but a trial with a session trigger is stored as manual.
  EXPECT_EQ(column(trial, "automation_trigger") + "|" + column(trial, "is_trial"), "manual|1");
  EXPECT_EQ(links(trial), std::vector<std::string>{"S1|manual"});

  // "scheduled" is kept for a trial, unlike a session trigger. Queuing this one deletes the trial
  // of the same automation that was still waiting.
  const std::string scheduled = enqueue(request("A", AutomationTrigger::scheduled, {}, true));
  EXPECT_EQ(column(trial, "id"), "");  // replaced
  EXPECT_EQ(column(scheduled, "automation_trigger"), "scheduled");

  // A running trial stays; a trial of another automation stays.
  exec("UPDATE automation_runs SET status = 'running' WHERE id = '" + scheduled + "'");
  const std::string otherAutomation = enqueue(request("B", AutomationTrigger::manual, {}, true));
  enqueue(request("A", AutomationTrigger::manual, {}, true));
  EXPECT_EQ(column(scheduled, "status"), "running");
  EXPECT_EQ(column(otherAutomation, "status"), "pending");
  // The three are A's running trial, B's waiting one and A's newest. Only the first trial was
  // replaced.
  EXPECT_EQ(count("SELECT COUNT(*) FROM automation_runs WHERE is_trial = 1"), 3);
}

TEST_F(AutomationRunQueueTest, KeepsTheTwentyNewestWaitingRuns) {
  // Queued before all the others, so it would be the first to go if trials counted towards the
  // limit.
  const std::string trial = enqueue(request("T", AutomationTrigger::manual, {}, true));
  std::vector<std::string> ids;
  // Equal queueing times: insertion order decides.
  for (int i = 0; i < 21; ++i) ids.push_back(enqueue(request(i % 2 ? "A" : "B", AutomationTrigger::manual), kNow + 5));
  // The 21st run pushes out the first. It is not deleted but marked skipped, ended at the time of
  // that last queuing, 5 seconds or 5000 milliseconds after kNow. The limit spans both
  // automations.
  EXPECT_EQ(column(ids[0], "status") + "|" + column(ids[0], "ended_at"),
            "skipped|" + std::to_string(kNowMilliseconds + 5000));
  EXPECT_EQ(count("SELECT COUNT(*) FROM automation_runs WHERE status = 'pending' AND is_trial = 0"), 20);
  EXPECT_EQ(column(ids[1], "status"), "pending");
  EXPECT_EQ(column(trial, "status"), "pending");
}

TEST_F(AutomationRunQueueTest, ClaimsTrialsFirstThenTheEarliest) {
  addSession("S-late", 60, 70);
  addSession("S-early", 0, 10);
  addSession("S-found", 20, 30);
  addRun("Old", "A", "manual", "pending", std::nullopt, false, -10);
  addRun("Older", "A", "ended", "pending", std::nullopt, false, -20);
  addLink("Older", "S-late", "A", "ended");
  addLink("Older", "S-early", "A", "ended");
  // This link's trigger differs from the run's own, so the session must not be among those handed
  // over with the claim.
  addLink("Older", "S-found", "A", "found");
  // A start without an end does not make a period, so the claim must report none.
  exec("UPDATE automation_runs SET period_start = 1000 WHERE id = 'Older'");
  addRun("Trial", "A", "manual", "pending", std::nullopt, true, 0);
  // 978307200000 milliseconds after 1970 is the start of 2001, which is date 0 here, and the end
  // is 60,000 milliseconds later. The claim therefore reports the interval from 0 to 60.
  exec("UPDATE automation_runs SET period_start = 978307200000, period_end = 978307260000 WHERE id = 'Trial'");

  // The trial was queued last, 20 minutes after "Older", and still comes first.
  auto first = claim(kNow + 1);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(*first, (ClaimedAutomationRun{"Trial", "A", AutomationTrigger::manual, {},
                                          core::DateInterval{0, 60}, true, std::nullopt}));
  EXPECT_EQ(column("Trial", "status") + "|" + column("Trial", "started_at"),
            "running|" + std::to_string(kNowMilliseconds + 1000));

  auto second = claim();
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->id, "Older");
  EXPECT_EQ(second->trigger, AutomationTrigger::ended);
  // The links were inserted with S-late first, so the claim must put the sessions in order itself.
  EXPECT_EQ(second->sessionIDs, (std::vector<std::string>{"S-early", "S-late"}));
  EXPECT_EQ(second->period, std::nullopt);  // only a start

  // Each claim sets its run to running, so the next call moves on to the following one until none
  // is left.
  EXPECT_EQ(claim()->id, "Old");
  EXPECT_EQ(claim(), std::nullopt);
}

TEST_F(AutomationRunQueueTest, UnreadableWaitingRunsAreFailedAndPassedOver) {
  addRun("BadLog1", "A", "manual", "pending", std::string("not json"), false, -30);
  // Valid JSON that still cannot be decoded as a run log, so it is treated like the broken text
  // above.
  addRun("BadLog2", "A", "manual", "pending", std::string(R"({"records":[]})"), false, -20);
  // The log is fine here but the trigger is not a known one, which leads to a different note.
  addRun("BadTrigger", "A", "sometime", "pending", std::nullopt, false, -10);
  const std::string kept = encodeWorkflowRunLog(textLog()).value();
  addRun("Good", "A", "manual", "pending", kept, false, 0);

  // The three bad runs were queued earlier than "Good", so one call has to fail them all before it
  // reaches a run it can return.
  auto claimed = claim();
  ASSERT_TRUE(claimed.has_value());
  EXPECT_EQ(claimed->id, "Good");
  // A readable step log stored with a waiting run is handed over with the claim.
  EXPECT_EQ(claimed->stepLog, textLog());
  for (const std::string id : {"BadLog1", "BadLog2"}) {
    EXPECT_EQ(column(id, "status") + "|" + column(id, "note") + "|" + column(id, "ended_at"),
              "failed|" + std::string(AutomationRunNote::unreadableStepLog) + "|" + std::to_string(kNowMilliseconds));
  }
  EXPECT_EQ(column("BadTrigger", "status") + "|" + column("BadTrigger", "note"),
            "failed|" + std::string(AutomationRunNote::unreadableRun));
  EXPECT_EQ(claim(), std::nullopt);
}

TEST_F(AutomationRunQueueTest, StartsLiveRunsOnlyWithEverySession) {
  addSession("S1", 0, 10);
  // The period and the trial flag are set on purpose: a live run ignores both, as the 0 and NULL
  // below show.
  auto live = AutomationRunRequest{"A", AutomationTrigger::live, {"S1"}, core::DateInterval{0, 10}, true};
  const auto id = startLiveAutomationRun(store(), live, kNow).value();
  ASSERT_TRUE(id.has_value());
  // The row starts as running with a start time and never waits in the queue.
  EXPECT_EQ(column(*id, "status") + "|" + column(*id, "automation_trigger") + "|" + column(*id, "started_at") + "|" +
                column(*id, "is_trial") + "|" + column(*id, "period_start"),
            "running|live|" + std::to_string(kNowMilliseconds) + "|0|NULL");
  EXPECT_EQ(links(*id), std::vector<std::string>{"S1|live"});

  // A single missing session stops a live start, whereas queuing merely drops the missing ones. No
  // row is added.
  live.sessionIDs = {"S1", "gone"};
  EXPECT_EQ(startLiveAutomationRun(store(), live, kNow).value(), std::nullopt);
  EXPECT_EQ(count("SELECT COUNT(*) FROM automation_runs"), 1);
}

TEST_F(AutomationRunQueueTest, FinishesOnlyRunningRuns) {
  addRun("R", "A", "manual", "running");
  addRun("Cleared", "A", "manual", "running");
  // The flag says that this run's content was cleared while it was still running.
  exec("UPDATE automation_runs SET is_result_cleared = 1 WHERE id = 'Cleared'");
  addRun("P", "A", "manual", "pending");

  EXPECT_EQ(finishAutomationRun(store(), "R", AutomationRunStatus::completed, "done", std::nullopt, kNow), true);
  EXPECT_EQ(column("R", "status") + "|" + column("R", "result") + "|" + column("R", "note") + "|" +
                column("R", "ended_at"),
            "completed|done|NULL|" + std::to_string(kNowMilliseconds));
  // The run is no longer running, so the call gives false and the first outcome stays.
  EXPECT_EQ(finishAutomationRun(store(), "R", AutomationRunStatus::failed, "again", "n", kNow), false);
  EXPECT_EQ(column("R", "status"), "completed");

  // The cleared run takes its status and note, but the result text is discarded; otherwise the
  // cleared content would come back.
  EXPECT_EQ(finishAutomationRun(store(), "Cleared", AutomationRunStatus::timeout, "text", "slow", kNow), true);
  EXPECT_EQ(column("Cleared", "status") + "|" + column("Cleared", "result") + "|" + column("Cleared", "note"),
            "timeout|NULL|slow");
  // A waiting run must be claimed before it can be finished.
  EXPECT_EQ(finishAutomationRun(store(), "P", AutomationRunStatus::completed, "x", std::nullopt, kNow), false);
  EXPECT_EQ(column("P", "status"), "pending");
}

TEST_F(AutomationRunQueueTest, RequeueResetsAFinishedRunAndEmptiesItsThread) {
  addSession("S1", 0, 10);
  addRun("Done", "A", "ended", "completed", encodeWorkflowRunLog(textLog()).value());
  addLink("Done", "S1", "A", "ended");
  // This update has no WHERE clause and changes every run, so the other two runs are added only
  // afterwards.
  exec("UPDATE automation_runs SET result = 'r', note = 'n', started_at = 1, ended_at = 2, is_result_cleared = 1");
  ASSERT_EQ(openWorkflowRunThread(store(), "Done",
                                  core::AssistantMessageBody{core::AssistantMessageBody::WorkflowOrganized{}}, kNow),
            true);
  addRun("Live", "A", "live", "completed");
  addRun("Running", "A", "manual", "running");

  ASSERT_TRUE(requeueAutomationRun(store(), "Done", kNow + 60).has_value());
  EXPECT_EQ(column("Done", "status") + "|" + column("Done", "queued_at"),
            "pending|" + std::to_string(kNowMilliseconds + 60'000));
  // Five columns are back to NULL and the cleared flag to 0, so the repeated run can store a
  // result again.
  EXPECT_EQ(column("Done", "result") + column("Done", "note") + column("Done", "step_log") +
                column("Done", "started_at") + column("Done", "ended_at") + column("Done", "is_result_cleared"),
            "NULLNULLNULLNULLNULL0");
  // The thread row stays and only its messages go. The session links stay as well, so the run
  // covers the same sessions again.
  EXPECT_EQ(count("SELECT COUNT(*) FROM assistant_threads WHERE automation_run_id = 'Done'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM assistant_messages"), 0);
  EXPECT_EQ(links("Done"), std::vector<std::string>{"S1|ended"});

  // Neither a live run nor one still running can be queued again; both calls succeed and change
  // nothing.
  ASSERT_TRUE(requeueAutomationRun(store(), "Live", kNow).has_value());
  ASSERT_TRUE(requeueAutomationRun(store(), "Running", kNow).has_value());
  EXPECT_EQ(column("Live", "status") + column("Running", "status"), "completedrunning");
}

TEST_F(AutomationRunQueueTest, StopsEveryRunningRunAtExit) {
  addRun("Live", "A", "live", "running");
  addRun("Claimed", "A", "manual", "running");
  addRun("Waiting", "A", "manual", "pending");
  // Live and claimed runs are both stopped, while the waiting one stays in the queue.
  ASSERT_TRUE(stopRunningAutomationRunsAtExit(store(), kNow).has_value());
  for (const std::string id : {"Live", "Claimed"}) {
    EXPECT_EQ(column(id, "status") + "|" + column(id, "note") + "|" + column(id, "ended_at"),
              "failed|アプリの終了で止めました|" + std::to_string(kNowMilliseconds));
  }
  EXPECT_EQ(column("Waiting", "status"), "pending");
}

TEST_F(AutomationRunQueueTest, RunsGoWithTheirAutomationOrAnyLinkedSession) {
  addSession("S1", 0, 10);
  addSession("S2", 20, 30);
  addRun("A1", "A", "manual", "completed");
  // A waiting trial, there to show that deletion by automation takes runs of any status.
  addRun("A2", "A", "manual", "pending", std::nullopt, true);
  addLink("A1", "S1", "A", "manual");
  ASSERT_EQ(openWorkflowRunThread(store(), "A1",
                                  core::AssistantMessageBody{core::AssistantMessageBody::WorkflowOrganized{}}, kNow),
            true);
  addRun("B1", "B", "ended", "completed");
  addRun("B2", "B", "manual", "running");
  addRun("B3", "B", "manual", "running");
  addLink("B1", "S2", "B", "ended");
  addLink("B2", "S2", "B", "found");  // found only

  ASSERT_TRUE(deleteAutomationRuns(store(), "A").has_value());
  EXPECT_EQ(texts("SELECT id FROM automation_runs ORDER BY id"), (std::vector<std::string>{"B1", "B2", "B3"}));
  // No thread is left and the two links are B's, so the sum of 2 also proves that A1's thread and
  // link are gone.
  EXPECT_EQ(count("SELECT COUNT(*) FROM assistant_threads") + count("SELECT COUNT(*) FROM automation_run_sessions"),
            2);

  // Plain SQL with no store function involved, so the database itself has to remove the linked
  // runs. B2 goes although its only link has the "found" trigger; B3 has no link and stays.
  exec("DELETE FROM sessions WHERE id = 'S2'");
  EXPECT_EQ(texts("SELECT id FROM automation_runs"), std::vector<std::string>{"B3"});
}

TEST_F(AutomationRunQueueTest, ClearingASessionRewritesTheLogsOfItsRuns) {
  addSession("S1", 0, 10);
  addSession("S2", 20, 30);
  const std::string log = encodeWorkflowRunLog(textLog()).value();
  addRun("Queued", "A", "ended", "completed", log);
  addRun("Found", "B", "manual", "completed", log);
  // This log cannot be decoded and so cannot be rewritten. It must be dropped entirely, since it
  // might still hold the session's content.
  addRun("Broken", "C", "manual", "completed", std::string("{broken"));
  addRun("Other", "D", "manual", "completed", log);
  addLink("Queued", "S1", "A", "ended");
  addLink("Found", "S1", "B", "found");
  addLink("Broken", "S1", "C", "manual");
  addLink("Other", "S2", "D", "manual");
  exec("UPDATE automation_runs SET result = 'r'");

  // Results and logs are cleared within one write. An error in the first step is returned at once,
  // before the logs are touched.
  auto cleared = store().write([](platform::Connection& db) -> std::expected<void, StoreWriteError> {
    if (auto results = clearAutomationRunResults(db, "S1"); !results) return results;
    return clearStepLogsOfSessionRuns(db, "S1");
  });
  ASSERT_TRUE(cleared.has_value());
  for (const std::string id : {"Queued", "Found"}) {
    // The log is rewritten, not removed: it must equal textLog after clearing. Links with the
    // "found" trigger count as much as the run's own.
    EXPECT_EQ(storedLog(id), clearedStepLog(textLog())) << id;
    EXPECT_EQ(column(id, "result") + column(id, "is_result_cleared"), "NULL1") << id;
  }
  EXPECT_EQ(column("Broken", "step_log"), "NULL");
  // The run of the other session keeps its log text unchanged and its result.
  EXPECT_EQ(column("Other", "step_log"), log);
  EXPECT_EQ(column("Other", "result"), "r");
}

}  // namespace
}  // namespace nuvaro::store
