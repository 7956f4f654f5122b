/*
 * Checks how StoreReader reads automation runs: single runs with their step logs, lists by
 * session, automation, interval or latest run, workflow periods, paged workflow results and
 * cleared results. Each test adds rows through addRun and link, then compares the ids that come
 * back, mostly in order. Many rows differ from a listed one in a single field, so a wrong result
 * points to the rule that failed. The results tests extend the same fixture and query through one
 * helper.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/automation/automation_trigger.h"
#include "core/automation/workflow_items.h"
#include "core/automation/workflow_step_record.h"
#include "store/reader/automation_run.h"
#include "store/reader/store_reader.h"
#include "store/reader/tests/reader_fixtures.h"
#include "store/writer/workflow_run_log.h"

namespace nuvaro::store {
namespace {

using core::WorkflowItems;
using core::WorkflowStepRecord;
using testing::dateAt;
using testing::valueOf;

constexpr std::int64_t kMinute = 60'000;
constexpr std::int64_t kTen = 1'772'413'200'000;  // 2026-03-02 10:00 in Tokyo

// A row of automation_runs as a test writes it.
struct RunRow {
  // Tests set fields by designated initializers, which must follow this declaration order.
  // Whatever they leave out describes a manual, completed run of automation A that took one
  // minute.
  std::string id;
  std::string automationID = "A";
  std::string trigger = "manual";
  std::string status = "completed";
  std::int64_t queuedAt = kTen;
  // Filled by default, so rows for pending runs must set the start and end to nullopt themselves,
  // and running ones the end.
  std::optional<std::int64_t> startedAt = kTen;
  std::optional<std::int64_t> endedAt = kTen + kMinute;
  std::optional<std::string> result = std::nullopt;
  std::optional<std::string> note = std::nullopt;
  int isResultCleared = 0;
  int isTrial = 0;
  std::optional<std::string> stepLog = std::nullopt;
  std::optional<std::int64_t> periodEnd = std::nullopt;
};

// A log with one write step whose text an exit delivered.
WorkflowRunLog deliveredLog(const std::string& text) {
  WorkflowStepRecord write;
  write.stepID = "w";
  write.kind = core::WorkflowStepKind::write;
  write.output = WorkflowItems::text(text);
  WorkflowStepRecord exit;
  exit.stepID = "x";
  exit.kind = core::WorkflowStepKind::exit;
  // The "w" here matches the write step's id above. That link is how the delivered text is found
  // again from the exit record.
  exit.exit = WorkflowStepRecord::ExitSent{{core::WorkflowExit::conversation}, 1, 5, "w", std::nullopt, std::nullopt};
  return WorkflowRunLog{"digest", {write, exit}};
}

// Uses the writer's own encoder, so a run read back can be compared with deliveredLog as a round
// trip. The dereference requires that encoding succeeded.
std::string storedLog(const std::string& text) { return *encodeWorkflowRunLog(deliveredLog(text)); }

std::vector<std::string> runIDs(const std::vector<AutomationRun>& runs) {
  std::vector<std::string> ids;
  for (const auto& run : runs) ids.push_back(run.id);
  return ids;
}

std::vector<std::string> runIDs(const Found<WorkflowResultRun>& found) {
  std::vector<std::string> ids;
  for (const auto& item : found.items) ids.push_back(item.run.id);
  return ids;
}

class AutomationRunsTest : public testing::ReaderTest {
 protected:
  // The values are bound by position: thirteen columns, thirteen arguments in the same order. A
  // new column has to be added at the same place in both, and an empty optional is stored as NULL.
  void addRun(const RunRow& row) {
    run("INSERT INTO automation_runs (id, automation_id, automation_trigger, status, queued_at, started_at, ended_at,"
        " result, note, is_result_cleared, is_trial, step_log, period_end) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        row.id, row.automationID, row.trigger, row.status, row.queuedAt, row.startedAt, row.endedAt, row.result,
        row.note, row.isResultCleared, row.isTrial, row.stepLog, row.periodEnd);
  }
  // A link row has its own automation id and trigger beside the run's, and the two may differ.
  // Tests use this to link a run as "found" whatever started it.
  void link(const std::string& runID, const std::string& sessionID, const std::string& trigger,
            const std::string& automationID = "A") {
    run("INSERT INTO automation_run_sessions (run_id, session_id, automation_id, automation_trigger) VALUES (?, ?, ?, ?)",
        runID, sessionID, automationID, trigger);
  }
};

TEST_F(AutomationRunsTest, DecodesEveryColumnAndTheStepLogStates) {
  addRun({.id = "full", .trigger = "scheduled", .status = "failed", .result = "sent", .note = "why",
          .isResultCleared = 1, .isTrial = 1, .stepLog = storedLog("hello")});
  addRun({.id = "open", .status = "pending", .startedAt = std::nullopt, .endedAt = std::nullopt});
  // This log is not JSON at all, while the next one parses but lacks what a log needs. Both must
  // be reported in the same way.
  addRun({.id = "not json", .stepLog = "{"});
  addRun({.id = "no fields", .stepLog = R"({"records":[]})"});
  addRun({.id = "bad trigger", .trigger = "hourly"});
  addRun({.id = "bad status", .status = "done"});
  const StoreReader reader = openReader();

  const auto full = valueOf(reader.automationRun("full"));
  ASSERT_TRUE(full.has_value());
  EXPECT_EQ(*full, (AutomationRun{.id = "full",
                                  .automationID = "A",
                                  .trigger = core::AutomationTrigger::scheduled,
                                  .status = core::AutomationRunStatus::failed,
                                  .queuedAt = dateAt(kTen),
                                  .startedAt = dateAt(kTen),
                                  .endedAt = dateAt(kTen + kMinute),
                                  .result = "sent",
                                  .note = "why",
                                  .isResultCleared = true,
                                  .isTrial = true,
                                  .stepLog = deliveredLog("hello"),
                                  .isStepLogUnreadable = false}));

  const auto open = valueOf(reader.automationRun("open"));
  ASSERT_TRUE(open.has_value());
  EXPECT_EQ(open->startedAt, std::nullopt);
  EXPECT_EQ(open->endedAt, std::nullopt);
  // A missing log is not an unreadable one: NULL leaves the flag false, whereas the broken logs
  // below set it.
  EXPECT_EQ(open->stepLog, std::nullopt);
  EXPECT_FALSE(open->isStepLogUnreadable);

  // A broken step log costs the log alone. The run is still returned, with the flag telling it
  // apart from a run without a log.
  for (const char* id : {"not json", "no fields"}) {
    const auto run = valueOf(reader.automationRun(id));
    ASSERT_TRUE(run.has_value()) << id;
    EXPECT_EQ(run->stepLog, std::nullopt) << id;
    EXPECT_TRUE(run->isStepLogUnreadable) << id;
  }
  // An unknown trigger or status, unlike a broken log, makes the whole run unreadable, and it then
  // looks the same as a run that does not exist.
  EXPECT_EQ(valueOf(reader.automationRun("bad trigger")), std::nullopt);
  EXPECT_EQ(valueOf(reader.automationRun("bad status")), std::nullopt);
  EXPECT_EQ(valueOf(reader.automationRun("nothing")), std::nullopt);
}

TEST_F(AutomationRunsTest, RunListsKeepEndOrQueueTimeOrderAndTheirExclusions) {
  addSession({.id = "S", .startedAt = kTen - 60 * kMinute});
  // Ended 10:05, pending queued 10:00, ended 09:55, and two equal end times.
  addRun({.id = "r1", .endedAt = kTen + 5 * kMinute});
  // A pending run has no end time, so its queue time of 10:00 places it between r3 at 09:55 and r1
  // at 10:05.
  addRun({.id = "r2", .status = "pending", .queuedAt = kTen, .startedAt = std::nullopt, .endedAt = std::nullopt});
  addRun({.id = "r3", .endedAt = kTen - 5 * kMinute});
  addRun({.id = "r5", .endedAt = kTen + 9 * kMinute});
  // Inserted after r5 with the same end time. The expected r5, r4 shows that ties keep insertion
  // order instead of sorting by id.
  addRun({.id = "r4", .endedAt = kTen + 9 * kMinute});
  addRun({.id = "found only", .endedAt = kTen});
  addRun({.id = "live", .trigger = "live", .result = "text"});
  addRun({.id = "live trial", .trigger = "live", .result = "text", .isTrial = 1});
  addRun({.id = "live without result", .trigger = "live"});
  addRun({.id = "live running", .trigger = "live", .status = "running", .result = "text"});
  addRun({.id = "trial", .isTrial = 1});
  for (const char* id : {"r1", "r2", "r3", "r5", "r4", "live", "live trial", "live without result", "live running", "trial"}) {
    // The run's id is passed as the link's automation id, while the run rows all say A. The
    // listings below therefore do not depend on the two agreeing.
    link(id, "S", std::string(id).starts_with("live") ? "live" : "ended", id);
  }
  // This run is completed like the others, so its "found" link is what keeps it out of the
  // session's list.
  link("found only", "S", "found");
  const StoreReader reader = openReader();

  // The one-argument form takes a session id, the two-argument form an automation id and a limit.
  // Trial, live and found runs are left out here.
  EXPECT_EQ(runIDs(valueOf(reader.automationRuns(std::string_view("S")))),
            (std::vector<std::string>{"r3", "r2", "r1", "r5", "r4"}));
  // Live results need a result text and a finished run. Trials are kept, unlike in the list above.
  EXPECT_EQ(runIDs(valueOf(reader.liveAutomationResults("S"))), (std::vector<std::string>{"live", "live trial"}));
  EXPECT_TRUE(valueOf(reader.automationRuns(std::string_view("elsewhere"))).empty());
}

TEST_F(AutomationRunsTest, NewestRunsOfAnAutomationByLimit) {
  for (int index = 1; index <= 5; ++index) {
    addRun({.id = "r" + std::to_string(index), .endedAt = kTen + index * kMinute});
  }
  addRun({.id = "other", .automationID = "B"});
  const StoreReader reader = openReader();
  // The limit picks the newest runs, but they are returned oldest first: a limit of 2 gives r4,
  // r5. Zero and negative limits give nothing.
  const std::vector<std::pair<std::int64_t, std::vector<std::string>>> cases{
      {2, {"r4", "r5"}}, {10, {"r1", "r2", "r3", "r4", "r5"}}, {0, {}}, {-1, {}}};
  for (const auto& [limit, expected] : cases) {
    EXPECT_EQ(runIDs(valueOf(reader.automationRuns("A", limit))), expected) << limit;
  }
}

TEST_F(AutomationRunsTest, ScheduledRunsEndedInAHalfOpenInterval) {
  addRun({.id = "at start", .trigger = "scheduled", .endedAt = kTen});
  addRun({.id = "inside", .trigger = "scheduled", .endedAt = kTen + 30 * kMinute});
  addRun({.id = "at end", .trigger = "scheduled", .endedAt = kTen + 60 * kMinute});
  addRun({.id = "not ended", .trigger = "scheduled", .status = "running", .endedAt = std::nullopt});
  addRun({.id = "trial", .trigger = "scheduled", .endedAt = kTen, .isTrial = 1});
  addRun({.id = "manual", .endedAt = kTen});
  // The start belongs to the interval and the end does not, so a run ending at exactly 11:00 falls
  // to the next hour and adjacent hours never share a run. The manual run and the trial end inside
  // the hour and are still left out.
  const core::DateInterval hour{dateAt(kTen), dateAt(kTen + 60 * kMinute)};
  EXPECT_EQ(runIDs(valueOf(openReader().scheduledAutomationRuns(hour))),
            (std::vector<std::string>{"at start", "inside"}));
}

TEST_F(AutomationRunsTest, LatestRunPerAutomation) {
  addRun({.id = "a old", .endedAt = kTen});
  // Still pending, but queued at 10:01, which makes it later than the run that ended at 10:00. The
  // trial below is later still and is ignored.
  addRun({.id = "a new", .status = "pending", .queuedAt = kTen + kMinute, .startedAt = std::nullopt,
          .endedAt = std::nullopt, .result = "kept out", .stepLog = storedLog("private")});
  addRun({.id = "a newer trial", .endedAt = kTen + 9 * kMinute, .isTrial = 1});
  addRun({.id = "trials only", .automationID = "T", .isTrial = 1});
  addRun({.id = "b old", .automationID = "B", .endedAt = kTen});
  // The newest row of B cannot be decoded. B then has no entry at all, as the read does not step
  // back to "b old".
  addRun({.id = "b unreadable", .automationID = "B", .status = "whatever", .endedAt = kTen + kMinute});
  addRun({.id = "c first", .automationID = "C", .endedAt = kTen});
  // Equal end times: the run inserted last wins.
  addRun({.id = "c second", .automationID = "C", .endedAt = kTen});

  const auto latest = valueOf(openReader().latestAutomationRuns());
  std::map<std::string, std::string> ids;
  for (const auto& [automation, run] : latest) ids[automation] = run.id;
  // T is missing as well, because its one run is a trial.
  EXPECT_EQ(ids, (std::map<std::string, std::string>{{"A", "a new"}, {"C", "c second"}}));
  const AutomationRun& a = latest.at("A");
  // These entries come without content. The result is dropped and the step log arrives in its
  // cleared form, so the steps stay visible while the text an exit delivered cannot be recovered
  // from it.
  EXPECT_EQ(a.result, std::nullopt);
  ASSERT_TRUE(a.stepLog.has_value());
  EXPECT_EQ(*a.stepLog, clearedStepLog(deliveredLog("private")));
  EXPECT_TRUE(exitSourceOutputs(*a.stepLog).empty());
}

TEST_F(AutomationRunsTest, WorkflowPeriodReads) {
  addRun({.id = "done", .status = "completed", .periodEnd = kTen});
  addRun({.id = "skipped", .status = "skipped", .periodEnd = kTen + kMinute});
  addRun({.id = "failed", .status = "failed", .periodEnd = kTen + 2 * kMinute});
  addRun({.id = "timeout", .status = "timeout", .periodEnd = kTen + 3 * kMinute});
  addRun({.id = "trial", .isTrial = 1, .periodEnd = kTen + 4 * kMinute});
  addRun({.id = "no period", .automationID = "B"});
  addSession({.id = "waiting", .startedAt = kTen - kMinute, .endedAt = kTen + 20 * kMinute});
  addSession({.id = "summarised", .startedAt = kTen - 2 * kMinute, .endedAt = kTen + 10 * kMinute,
              .summary = "done"});
  addSession({.id = "failed", .startedAt = kTen - 3 * kMinute, .endedAt = kTen, .enrichmentFailed = 1});
  addSession({.id = "at end", .startedAt = kTen, .endedAt = kTen + 60 * kMinute});
  addSession({.id = "open", .startedAt = kTen});
  const StoreReader reader = openReader();

  // Completed and skipped runs move the period forward. The failed, timed-out and trial runs have
  // later period ends but do not count, so the answer is 10:01 and not 10:04.
  EXPECT_EQ(valueOf(reader.lastPeriodEnd("A")), dateAt(kTen + kMinute));
  // Automation B has a completed run, but one without a period end.
  EXPECT_EQ(valueOf(reader.lastPeriodEnd("B")), std::nullopt);
  EXPECT_EQ(valueOf(reader.lastPeriodEnd("unknown")), std::nullopt);

  const core::DateInterval hour{dateAt(kTen), dateAt(kTen + 60 * kMinute)};
  // Of the three sessions that ended within the hour, one has its summary and one failed
  // enrichment, so neither is awaited any more. The session ending at 11:00 is outside the
  // interval.
  EXPECT_EQ(valueOf(reader.sessionEndsAwaitingSummary(hour)), std::vector<platform::Date>{dateAt(kTen + 20 * kMinute)});
  std::vector<std::string> ended;
  for (const auto& session : valueOf(reader.sessionsEnded(hour))) ended.push_back(session.id);
  // All three count as ended, whatever became of their summaries. They come earliest end first
  // (10:00, 10:10, 10:20), the reverse of how they were inserted.
  EXPECT_EQ(ended, (std::vector<std::string>{"failed", "summarised", "waiting"}));
}

class WorkflowResultsTest : public AutomationRunsTest {
 protected:
  // Opens a reader for each call, so rows added before the call are what it is meant to see.
  Found<WorkflowResultRun> results(const WorkflowResultMatch& match) {
    return valueOf(openReader().workflowResults(match));
  }
};

TEST_F(WorkflowResultsTest, ListsOnlyFinishedWorkflowRunsNewestStartFirst) {
  const std::string log = storedLog("text");
  addRun({.id = "completed", .startedAt = kTen + 5 * kMinute, .stepLog = log});
  addRun({.id = "failed", .trigger = "ended", .status = "failed", .startedAt = kTen + 4 * kMinute, .stepLog = log});
  addRun({.id = "timeout", .trigger = "scheduled", .status = "timeout", .startedAt = kTen + 3 * kMinute,
          .stepLog = log});
  addRun({.id = "enriched", .trigger = "enriched", .startedAt = kTen + 2 * kMinute, .stepLog = log});
  // A log that cannot be decoded still marks a workflow run, so the run is listed with its flag
  // set. "no log" below has NULL there and is left out.
  addRun({.id = "unreadable log", .startedAt = kTen + kMinute, .stepLog = "not a log"});
  // Clearing a result does not take the run off the list.
  addRun({.id = "cleared", .startedAt = kTen, .isResultCleared = 1, .stepLog = log});
  // Never listed.
  addRun({.id = "trial", .isTrial = 1, .stepLog = log});
  addRun({.id = "live", .trigger = "live", .stepLog = log});
  // Excluded by its automation id alone; the rest of the row is that of a listed run.
  addRun({.id = "organizer", .automationID = std::string(core::NotesOrganizerAutomation::id), .stepLog = log});
  addRun({.id = "pending", .status = "pending", .startedAt = std::nullopt, .endedAt = std::nullopt,
          .stepLog = log});
  addRun({.id = "running", .status = "running", .endedAt = std::nullopt, .stepLog = log});
  addRun({.id = "skipped", .status = "skipped", .stepLog = log});
  addRun({.id = "no log"});
  addRun({.id = "unknown status", .status = "paused", .stepLog = log});

  const auto found = results({.limit = 50});
  EXPECT_EQ(runIDs(found),
            (std::vector<std::string>{"completed", "failed", "timeout", "enriched", "unreadable log", "cleared"}));
  ASSERT_EQ(found.items.size(), 6u);
  EXPECT_EQ(found.items[0].run.stepLog, deliveredLog("text"));
  // The position pairs the start time with the run id. Passed back as .after, it marks where the
  // next page begins.
  EXPECT_EQ(found.items[0].position, (Position{kTen + 5 * kMinute, "completed"}));
  EXPECT_TRUE(found.items[4].run.isStepLogUnreadable);
  EXPECT_TRUE(found.items[5].run.isResultCleared);

  EXPECT_TRUE(results({.limit = 0}).items.empty());
  EXPECT_TRUE(results({.limit = -1}).items.empty());  // not SQLite's "no limit"
  // The cut comes after sorting, so the two newest starts remain.
  EXPECT_EQ(runIDs(results({.limit = 2})), (std::vector<std::string>{"completed", "failed"}));
}

TEST_F(WorkflowResultsTest, IntervalByStartAndKeysetPaging) {
  const std::string log = storedLog("text");
  // Ends within the hour but starts a millisecond before it. The next run starts in time and ends
  // after the hour, so the start alone decides.
  addRun({.id = "before", .startedAt = kTen - 1, .endedAt = kTen + kMinute, .stepLog = log});
  addRun({.id = "at start", .startedAt = kTen, .endedAt = kTen + 90 * kMinute, .stepLog = log});
  addRun({.id = "b", .startedAt = kTen + 30 * kMinute, .stepLog = log});
  addRun({.id = "c", .startedAt = kTen + 30 * kMinute, .stepLog = log});
  // Three runs share the start 10:30 and were inserted as b, c, a. The expected c, b, a shows ties
  // sorted by id, descending, which gives paging a fixed order.
  addRun({.id = "a", .startedAt = kTen + 30 * kMinute, .stepLog = log});
  addRun({.id = "at end", .startedAt = kTen + 60 * kMinute, .stepLog = log});
  const core::DateInterval hour{dateAt(kTen), dateAt(kTen + 60 * kMinute)};

  EXPECT_EQ(runIDs(results({.interval = hour, .limit = 50})), (std::vector<std::string>{"c", "b", "a", "at start"}));

  // Page by page, two at a time, each page after the last position shown.
  std::vector<std::string> paged;
  std::optional<Position> after;
  // Page one gives c, b; page two continues after b with a, "at start"; page three is empty and
  // ends the loop. The cap of five keeps a position that fails to advance from looping forever.
  for (int page = 0; page < 5; ++page) {
    const auto found = results({.interval = hour, .after = after, .limit = 2});
    if (found.items.empty()) break;
    for (const auto& item : found.items) paged.push_back(item.run.id);
    after = found.items.back().position;
  }
  EXPECT_EQ(paged, (std::vector<std::string>{"c", "b", "a", "at start"}));
  // Resuming at "c" must still return b, which has the same start. Comparing start times alone
  // would skip it, or repeat c.
  EXPECT_EQ(runIDs(results({.after = Position{kTen + 30 * kMinute, "c"}, .limit = 1})), std::vector<std::string>{"b"});
}

TEST_F(WorkflowResultsTest, SessionIDsOfEveryLinkInLinkOrder) {
  const std::string log = storedLog("text");
  for (const char* id : {"S3", "S1", "S2"}) addSession({.id = id, .startedAt = kTen - 60 * kMinute});
  addRun({.id = "linked", .trigger = "ended", .startedAt = kTen + kMinute, .stepLog = log});
  addRun({.id = "alone", .stepLog = log});
  // Linked in the order S3, S1, S2, which is neither the order the sessions were added in nor
  // sorted by id, so the expectation can only come from the links themselves.
  link("linked", "S3", "ended");
  link("linked", "S1", "found");
  link("linked", "S2", "found");

  const auto found = results({.limit = 10});
  ASSERT_EQ(runIDs(found), (std::vector<std::string>{"linked", "alone"}));
  EXPECT_EQ(found.items[0].sessionIDs, (std::vector<std::string>{"S3", "S1", "S2"}));
  // A run without links is listed too, with an empty list of sessions.
  EXPECT_TRUE(found.items[1].sessionIDs.empty());
}

TEST_F(WorkflowResultsTest, ClearedResultRunIDs) {
  addRun({.id = "cleared", .isResultCleared = 1});
  addRun({.id = "kept"});
  const StoreReader reader = openReader();
  // An id without a run counts as cleared, so a caller can drop its content either way. The
  // repeated id appears once, as the result is a set.
  EXPECT_EQ(valueOf(reader.clearedResultRunIDs({"cleared", "kept", "gone", "cleared"})),
            (std::set<std::string>{"cleared", "gone"}));
  EXPECT_TRUE(valueOf(reader.clearedResultRunIDs({})).empty());
}

TEST_F(WorkflowResultsTest, ObservesUnclearedRunIDs) {
  addRun({.id = "one"});
  addRun({.id = "two", .status = "failed", .isTrial = 1});
  // The reader is a temporary that ends with this statement, so the stream has to keep working
  // without it.
  auto stream = StoreReader(store_).observeUnclearedResultRunIDs();
  // The first value is the current set, before any change. Failed runs and trials belong to it
  // too.
  EXPECT_EQ(stream.next(), (std::set<std::string>{"one", "two"}));

  // A change that leaves the set as it was delivers nothing; clearing does.
  run("UPDATE automation_runs SET status = 'timeout', step_log = '{}' WHERE id = 'one'");
  run("UPDATE automation_runs SET is_result_cleared = 1, result = NULL WHERE id = 'two'");
  // Had the status change above been delivered, this call would return both ids again.
  EXPECT_EQ(stream.next(), (std::set<std::string>{"one"}));
}

}  // namespace
}  // namespace nuvaro::store
