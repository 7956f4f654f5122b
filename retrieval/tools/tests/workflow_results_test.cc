/*
 * Checks listWorkflowResults against stored rows: the fixture writes runs and the "automations"
 * setting with SQL, calls the tool, and compares the page of records, its cursor or its error. A
 * run's texts travel through an encoded step log, so the fixture builds one in which exits point
 * back to the write steps whose output they sent. The number pairs given to tools() are the page's
 * character budget and its run limit, and the cases play the two against each other. A last test
 * covers the JSON form of a record without any store.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/automation/workflow_items.h"
#include "core/automation/workflow_step_record.h"
#include "retrieval/tools/budgeted_paging.h"
#include "retrieval/tools/tests/tool_fixtures.h"
#include "retrieval/tools/workflow_result_records.h"
#include "store/writer/workflow_run_log.h"

namespace nuvaro::retrieval {
namespace {

using core::WorkflowItems;
using core::WorkflowStepRecord;
using Kind = ToolError::Kind;
using testing::dateAt;
using testing::kDayOne;
using testing::kMinute;

// A log whose exits delivered `texts` in order, from write steps "w0", "w1"...;
// a text given an iteration comes from that loop iteration.
store::WorkflowRunLog logDelivering(const std::vector<WorkflowTextRecord>& texts) {
  store::WorkflowRunLog log{"digest", {}};
  for (std::size_t index = 0; index < texts.size(); ++index) {
    WorkflowStepRecord write;
    write.stepID = "w" + std::to_string(index);
    write.kind = core::WorkflowStepKind::write;
    write.iteration = texts[index].iteration;
    // The input differs from the output, so a record that took its text from the wrong side of the
    // step would fail the comparisons.
    write.input = WorkflowItems::text("the step's instruction");
    write.output = WorkflowItems::text(texts[index].text);
    log.records.push_back(write);
  }
  // The exits follow all the writes, and each names its source by step id and iteration. For a
  // first text {0, "first"}, the write is "w0" in iteration 0 and the first exit names "w0" and 0;
  // the two must agree for the text to be found.
  for (std::size_t index = 0; index < texts.size(); ++index) {
    WorkflowStepRecord exit;
    exit.stepID = "x";
    exit.kind = core::WorkflowStepKind::exit;
    exit.exit = WorkflowStepRecord::ExitSent{
        {core::WorkflowExit::mail}, 1, 1, "w" + std::to_string(index), texts[index].iteration, std::nullopt};
    log.records.push_back(exit);
  }
  return log;
}

// The defaults describe a completed, uncleared manual run of W1 with one text, so a test names
// just the fields it is about. Designated initialisers must follow the declaration order.
struct RunRow {
  std::string id;
  std::string automationID = "W1";
  std::string status = "completed";
  std::int64_t startedAt = kDayOne;
  std::vector<WorkflowTextRecord> texts = {{std::nullopt, "sent text"}};
  int isResultCleared = 0;
  std::optional<std::string> storedLog = std::nullopt;  // stored as is instead of the log of `texts`
};

class WorkflowResultsToolTest : public testing::ToolTest {
 protected:
  // A stored log bypasses the encoder, which lets a test store text that is no valid log. The run
  // ends one minute after it starts, so a start at kDayOne + 5 minutes is expected back with an
  // end at + 6.
  void addRun(const RunRow& row) {
    const std::string log = row.storedLog ? *row.storedLog : *store::encodeWorkflowRunLog(logDelivering(row.texts));
    run("INSERT INTO automation_runs (id, automation_id, automation_trigger, status, queued_at, started_at, ended_at,"
        " is_result_cleared, step_log) VALUES (?, ?, 'manual', ?, ?, ?, ?, ?, ?)",
        row.id, row.automationID, row.status, row.startedAt, row.startedAt, row.startedAt + kMinute,
        row.isResultCleared, log);
  }
  // Replaces the whole list, so a test can switch names between cases while its runs stay in
  // place.
  void setAutomations(const std::string& json) {
    run("INSERT OR REPLACE INTO settings (key, value) VALUES ('automations', ?)", json);
  }
  // Runs r1 (newest) ... rN a minute apart, all of workflow W1.
  void addRuns(int count) {
    // With count 3, r1 starts at kDayOne + 2 minutes and r3 at kDayOne, so a newest-first listing
    // reads r1, r2, r3.
    for (int index = 1; index <= count; ++index) {
      addRun({.id = "r" + std::to_string(index), .startedAt = kDayOne + (count - index) * kMinute});
    }
  }
  ToolPage<WorkflowResultRecord> list(const RetrievalTools& tools, const WorkflowResultArguments& arguments = {}) {
    return testing::pageOf(tools.listWorkflowResults(arguments));
  }
};

std::vector<std::string> runIDs(const ToolPage<WorkflowResultRecord>& page) {
  return testing::idsOf(page.items, &WorkflowResultRecord::runID);
}

TEST_F(WorkflowResultsToolTest, BuildsRecordsOfNamedWorkflowsOnly) {
  addSession({.id = "S1"});
  addRun({.id = "mail", .status = "failed", .startedAt = kDayOne + 5 * kMinute,
          .texts = {{0, "first"}, {std::nullopt, "second"}}});
  run("INSERT INTO automation_run_sessions (run_id, session_id, automation_id, automation_trigger)"
      " VALUES ('mail', 'S1', 'W1', 'manual')");
  // A cleared run keeps its record but loses its texts, although its log still holds "sent text".
  // That is not a cut, so truncated stays false.
  addRun({.id = "cleared", .startedAt = kDayOne + 4 * kMinute, .isResultCleared = 1});
  addRun({.id = "unnamed", .automationID = "gone", .startedAt = kDayOne + 3 * kMinute});
  // Here "records" is a number instead of a list, so the log cannot be decoded and the run is left
  // out without failing the page.
  addRun({.id = "unreadable", .startedAt = kDayOne + 2 * kMinute, .storedLog = "{\"records\":1}"});
  addRun({.id = "second name", .automationID = "W2", .startedAt = kDayOne + kMinute});
  // W2 is listed twice to pin down that the first entry gives the name; "gone" is in no entry, so
  // its run is skipped.
  setAutomations(R"([{"id":"W1","name":"Weekly mail","steps":[]},{"id":"W2","name":"First"},)"
                 R"({"id":"W2","name":"Second"}])");

  const auto page = list(tools());
  EXPECT_EQ(runIDs(page), (std::vector<std::string>{"mail", "cleared", "second name"}));
  EXPECT_EQ(page.nextCursor, std::nullopt);
  ASSERT_EQ(page.items.size(), 3u);
  EXPECT_EQ(page.items[0], (WorkflowResultRecord{.runID = "mail",
                                                 .workflowID = "W1",
                                                 .workflowName = "Weekly mail",
                                                 .startedAt = dateAt(kDayOne + 5 * kMinute),
                                                 .endedAt = dateAt(kDayOne + 6 * kMinute),
                                                 .status = "failed",
                                                 .sessionIDs = {"S1"},
                                                 .texts = {{0, "first"}, {std::nullopt, "second"}},
                                                 .truncated = false}));
  EXPECT_TRUE(page.items[1].texts.empty());
  EXPECT_FALSE(page.items[1].truncated);
  EXPECT_EQ(page.items[2].workflowName, "First");
}

TEST_F(WorkflowResultsToolTest, WithoutReadableNamesEveryRunIsSkipped) {
  addRuns(3);
  // No setting has been stored at this point, which covers an absent list as well as the malformed
  // ones below.
  EXPECT_TRUE(list(tools()).items.empty());
  for (const char* automations : {"{}", "[{\"id\":\"W1\"}]", "[{\"id\":\"W1\",\"name\":2}]", "not json", "[1]"}) {
    setAutomations(automations);
    const auto page = list(tools(5000, 2));
    EXPECT_TRUE(page.items.empty()) << automations;
    // The read found more runs than the limit: the cursor moves past the skipped ones.
    ASSERT_TRUE(page.nextCursor.has_value()) << automations;
    // The first page used up r1 and r2 although it showed neither; only r3 is left, which is
    // within the limit of 2, so paging ends here.
    const auto next = list(tools(5000, 2), {.period = std::nullopt, .cursor = page.nextCursor});
    EXPECT_TRUE(next.items.empty());
    EXPECT_EQ(next.nextCursor, std::nullopt);
  }
}

TEST_F(WorkflowResultsToolTest, CursorOnlyWhenMoreRunsRemain) {
  setAutomations(R"([{"id":"W1","name":"W"}])");
  addRuns(3);
  // Exactly as many runs as the limit: a full page alone must not produce a cursor.
  EXPECT_EQ(list(tools(5000, 3)).nextCursor, std::nullopt);

  std::vector<std::string> seen;
  WorkflowResultArguments arguments;
  // Two pages are enough, r1 and r2 and then r3. The bound of 4 makes a cursor that never ends
  // fail the comparison instead of hanging the test.
  for (int page = 0; page < 4; ++page) {
    const auto found = list(tools(5000, 2), arguments);
    for (const auto& id : runIDs(found)) seen.push_back(id);
    if (!found.nextCursor) break;
    arguments.cursor = found.nextCursor;
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"r1", "r2", "r3"}));

  // A budget that holds one run per page cuts the page and moves the cursor
  // just past the last run kept.
  const auto cut = list(tools(12, 3));
  EXPECT_EQ(runIDs(cut), std::vector<std::string>{"r1"});
  const auto rest = list(tools(5000, 3), {.period = std::nullopt, .cursor = cut.nextCursor});
  EXPECT_EQ(runIDs(rest), (std::vector<std::string>{"r2", "r3"}));
}

TEST_F(WorkflowResultsToolTest, OneRunOverTheBudgetHasItsTextsCut) {
  struct Case {
    std::int64_t nameLength;
    std::vector<std::int64_t> textLengths;
    std::vector<std::int64_t> keptLengths;
    bool truncated;
  };
  // The budget is 100 characters and the name is charged first. In the first case 10 + 60 leaves
  // 30 of the 50; in the second the 95 is cut to 90 and the next text is dropped, not kept as an
  // empty one. A name of 100 or more leaves no room for texts, yet the run is still listed. The
  // last case adds up to exactly 100 and is not truncated.
  const std::vector<Case> cases{
      {10, {60, 50}, {60, 30}, true},
      {10, {95, 5}, {90}, true},
      {120, {10}, {}, true},
      {100, {1}, {}, true},
      {10, {40, 50}, {40, 50}, false},
  };
  int index = 0;
  for (const auto& c : cases) {
    const std::string id = "W" + std::to_string(++index);
    std::vector<WorkflowTextRecord> texts;
    for (auto length : c.textLengths) texts.push_back({std::nullopt, std::string(static_cast<std::size_t>(length), 'x')});
    // Names of multi-byte characters: lengths count characters, not bytes.
    std::string name;
    // Each of these characters takes three bytes in UTF-8. Counting bytes would charge 30 for a
    // name of 10 and leave only 10 for the second text of the first case.
    for (std::int64_t i = 0; i < c.nameLength; ++i) name += "名";
    run("DELETE FROM automation_runs");
    setAutomations("[{\"id\":\"" + id + "\",\"name\":\"" + name + "\"}]");
    addRun({.id = "run", .automationID = id, .texts = texts});

    const auto page = list(tools(100, 10));
    ASSERT_EQ(page.items.size(), 1u) << index;
    std::vector<std::int64_t> kept;
    // The texts are plain 'x', so their size in bytes equals their length in characters.
    for (const auto& text : page.items[0].texts) kept.push_back(static_cast<std::int64_t>(text.text.size()));
    EXPECT_EQ(kept, c.keptLengths) << index;
    EXPECT_EQ(page.items[0].truncated, c.truncated) << index;
  }
}

TEST_F(WorkflowResultsToolTest, PeriodCursorAndScope) {
  setAutomations(R"([{"id":"W1","name":"W"}])");
  addRun({.id = "day one", .startedAt = kDayOne + 60 * kMinute});
  addRun({.id = "day two", .startedAt = kDayOne + 25 * 60 * kMinute});
  // The period keeps the run one hour after kDayOne and drops the one 25 hours after it.
  EXPECT_EQ(runIDs(list(tools(), {.period = "2026-03-02", .cursor = std::nullopt})),
            std::vector<std::string>{"day one"});

  // A properly encoded cursor that carries the tag of another tool, so it is refused for its
  // origin and not for its form.
  const auto wrongTool = encodeCursor(kListEventsCursorTag, kDayOne, "x");
  // In the first row both values are bad and the period error wins, which fixes the order in which
  // they are checked.
  const std::vector<std::pair<WorkflowResultArguments, Kind>> failures{
      {{.period = "no such period", .cursor = "not a cursor"}, Kind::period},
      {{.period = std::nullopt, .cursor = "not a cursor"}, Kind::cursor},
      {{.period = std::nullopt, .cursor = wrongTool}, Kind::cursor},
  };
  for (const auto& [arguments, kind] : failures) {
    const auto result = tools().listWorkflowResults(arguments);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), toolError(kind));
  }
  // These scopes give an empty page even with an unreadable period and cursor, so the scope has to
  // be decided before the arguments are read.
  for (const auto& scope : {core::RetrievalScope::counterpart("A社"), core::RetrievalScope::session("S1")}) {
    const auto page = tools(5000, 50, scope).listWorkflowResults({.period = "??", .cursor = "bad"});
    ASSERT_TRUE(page.has_value());
    EXPECT_TRUE(page->items.empty());
  }
}

TEST(WorkflowResultRecordTest, JsonFormRoundTrips) {
  const WorkflowResultRecord record{.runID = "R",
                                    .workflowID = "W",
                                    .workflowName = "Name",
                                    .startedAt = 800000000,
                                    .endedAt = 800000060,
                                    .status = "timeout",
                                    .sessionIDs = {"S1", "S2"},
                                    .texts = {{2, "a"}, {std::nullopt, "b/c"}},
                                    .truncated = true};
  const auto dates = RecordDateForm::secondsSince2001();
  const auto json = toJson(record, dates);
  ASSERT_TRUE(json.has_value());
  // Field order is part of the form (ordered_json compares it).
  EXPECT_EQ(*json, nlohmann::ordered_json::parse(
            R"({"runID":"R","workflowID":"W","workflowName":"Name","startedAt":800000000,"endedAt":800000060,)"
            R"("status":"timeout","sessionIDs":["S1","S2"],"texts":[{"iteration":2,"text":"a"},{"text":"b/c"}],)"
            R"("truncated":true})"));
  // Reading goes through the dumped text and a plain json object, which does not keep field order;
  // order matters for writing only.
  EXPECT_EQ(workflowResultRecordFromJson(nlohmann::json::parse(json->dump()), dates), record);

  auto missing = nlohmann::json::parse(json->dump());
  // An absent list is an error and is not read as an empty one.
  missing.erase("texts");
  EXPECT_EQ(workflowResultRecordFromJson(missing, dates).error().kind, platform::JsonErrorKind::missingMember);
  // An iteration written as text is refused; records get none of the leniency that tool arguments
  // get.
  EXPECT_EQ(workflowTextRecordFromJson(nlohmann::json::parse(R"({"iteration":"1","text":"t"})")).error().kind,
            platform::JsonErrorKind::wrongType);
}

}  // namespace
}  // namespace nuvaro::retrieval
