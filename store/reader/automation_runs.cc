// The reader's automation-run reads: run lists, workflow periods and the
// finished workflow results.
#include <array>
#include <string>
#include <utility>

#include "store/reader/automation_run.h"
#include "store/reader/session_rows.h"
#include "store/reader/sql_arguments.h"
#include "store/reader/store_reader.h"

namespace nuvaro::store {
namespace {

using platform::Connection;
using platform::SqlError;
using platform::Statement;

// A run that has not ended is placed by its queue time. The text needs the alias r and ends in a
// placeholder, so the limit must be the last value bound.
constexpr std::string_view kRunOrder = " ORDER BY COALESCE(r.ended_at, r.queued_at), r.rowid LIMIT ?";

// The latest read selects no result text, so a map of latest runs never
// carries one.
constexpr std::string_view kLatestRunColumns =
    "r.id, r.automation_id, r.automation_trigger, r.status, r.queued_at, r.started_at, r.ended_at, NULL AS result, "
    "r.note,\nr.is_result_cleared, r.is_trial, r.step_log";

template <class T>
std::optional<platform::Date> optionalDate(const std::optional<T>& milliseconds) {
  if (!milliseconds) return std::nullopt;
  return platform::dateFromMillisecondsSince1970(*milliseconds);
}

// The start and end of a half-open interval condition, in milliseconds.
std::expected<std::array<std::int64_t, 2>, SqlError> startAndEnd(const core::DateInterval& interval) {
  auto start = millisecondsArgument(interval.start);
  if (!start) return std::unexpected(start.error());
  auto end = millisecondsArgument(interval.end);
  if (!end) return std::unexpected(end.error());
  return std::array<std::int64_t, 2>{*start, *end};
}

// Runs "SELECT <columns> FROM automation_runs r WHERE <condition>" in run
// order, with `values` and then the limit -1 bound; rows that yield no run
// are left out.
template <class... Vs>
std::expected<std::vector<AutomationRun>, SqlError> runsWhere(Connection& connection, std::string_view columns,
                                                              std::string_view condition, StepLogForm form,
                                                              const Vs&... values) {
  // The columns must include every name automationRunFromRow reads, and the condition's
  // placeholders must match the values in number and order.
  std::string sql = "SELECT ";
  sql += columns;
  sql += " FROM automation_runs r WHERE ";
  sql += condition;
  sql += kRunOrder;
  // In SQLite a negative limit means no limit, so all matching rows come back.
  auto statement = connection.prepare(sql, values..., std::int64_t{-1});
  if (!statement) return std::unexpected(statement.error());
  auto rows = statement->fetchAll([form](const Statement& row) { return automationRunFromRow(row, form); });
  if (!rows) return std::unexpected(rows.error());
  std::vector<AutomationRun> runs;
  runs.reserve(rows->size());
  for (auto& row : *rows) {
    if (row) runs.push_back(std::move(*row));
  }
  return runs;
}

// The session ids linked to each run, in link (rowid) order. No statement
// runs for an empty list.
std::expected<std::map<std::string, std::vector<std::string>>, SqlError> runSessionIDs(
    Connection& connection, const std::vector<std::string>& runIDs) {
  std::map<std::string, std::vector<std::string>> linked;
  if (runIDs.empty()) return linked;
  std::string sql = "SELECT run_id, session_id FROM automation_run_sessions WHERE run_id IN (";
  for (std::size_t i = 0; i < runIDs.size(); ++i) sql += i == 0 ? "?" : ", ?";
  sql += ")\nORDER BY rowid";
  auto statement = connection.prepare(sql);
  if (!statement) return std::unexpected(statement.error());
  for (std::size_t i = 0; i < runIDs.size(); ++i) {
    // SQLite numbers placeholders from 1, so the id at index 0 is bound to placeholder 1.
    if (auto bound = statement->bind(static_cast<int>(i) + 1, runIDs[i]); !bound) {
      return std::unexpected(bound.error());
    }
  }
  while (true) {
    auto ready = statement->step();
    if (!ready) return std::unexpected(ready.error());
    if (!*ready) break;
    auto runID = statement->text(0);
    if (!runID) return std::unexpected(runID.error());
    auto sessionID = statement->text(1);
    if (!sessionID) return std::unexpected(sessionID.error());
    // Rows arrive in rowid order over all runs, so appending keeps each run's own list in link
    // order. A run without links gets no entry, which the caller must allow for.
    linked[std::move(*runID)].push_back(std::move(*sessionID));
  }
  return linked;
}

// Every trigger but live, quoted and joined: the triggers whose runs are
// workflow results.
std::string workflowResultTriggerList() {
  // Built from kAllAutomationTriggers, so a trigger added there is let in without a change here.
  // The raw values stand in the SQL text between single quotes, unescaped, so none may contain a
  // quote.
  std::string list;
  for (core::AutomationTrigger trigger : core::kAllAutomationTriggers) {
    if (trigger == core::AutomationTrigger::live) continue;
    if (!list.empty()) list += ", ";
    list += '\'';
    list += core::rawValue(trigger);
    list += '\'';
  }
  return list;
}

std::expected<Found<WorkflowResultRun>, SqlError> readWorkflowResults(Connection& connection,
                                                                     const WorkflowResultMatch& match) {
  // Built once, on the first call, as it does not depend on the match. It ends in a placeholder,
  // so the excluded automation's id is the first value bound.
  static const std::string kFinished =
      "r.is_trial = 0 AND r.step_log IS NOT NULL AND r.started_at IS NOT NULL AND r.ended_at IS NOT NULL\n"
      "  AND r.status IN ('completed', 'failed', 'timeout') AND r.automation_trigger IN (" +
      workflowResultTriggerList() + ") AND r.automation_id <> ?";
  std::string sql = "SELECT r.* FROM automation_runs r WHERE " + kFinished;
  std::array<std::int64_t, 2> started{};
  if (match.interval) {
    auto bounds = startAndEnd(*match.interval);
    if (!bounds) return std::unexpected(bounds.error());
    started = *bounds;
    sql += " AND r.started_at >= ? AND r.started_at < ?";
  }
  // Continues a newest-first list strictly after a position. With the position at 5000 and id m, a
  // run started at 4999 passes, and so does one at 5000 with id c; ids m and z at 5000 do not. The
  // test must agree with the ORDER BY below, or pages would repeat or skip runs.
  if (match.after) sql += " AND (r.started_at < ? OR (r.started_at = ? AND r.id < ?))";
  sql += " ORDER BY r.started_at DESC, r.id DESC LIMIT ?";

  auto statement = connection.prepare(sql);
  if (!statement) return std::unexpected(statement.error());
  int index = 0;
  // Each call takes the next placeholder, so the calls must follow the order in which the
  // conditions were appended, under the same tests on the match. Once a bind fails, the error is
  // kept and the later ones are skipped.
  auto bind = [&](const auto& value) { return statement->bind(++index, value); };
  auto bound = bind(core::NotesOrganizerAutomation::id);
  if (bound && match.interval) bound = bind(started[0]);
  if (bound && match.interval) bound = bind(started[1]);
  // The position's time is bound twice, for the earlier-start test and for the equal-start test.
  if (bound && match.after) bound = bind(match.after->time);
  if (bound && match.after) bound = bind(match.after->time);
  if (bound && match.after) bound = bind(match.after->tiebreak);
  if (bound) bound = bind(clampedLimit(match.limit));
  if (!bound) return std::unexpected(bound.error());

  auto rows = statement->fetchAll([](const Statement& row) { return automationRunFromRow(row, StepLogForm::full); });
  if (!rows) return std::unexpected(rows.error());
  std::vector<AutomationRun> runs;
  std::vector<std::string> ids;
  for (auto& row : *rows) {
    if (!row) continue;
    // Copied before the next line moves the run away. The collected ids let one statement fetch
    // the sessions of all runs.
    ids.push_back(row->id);
    runs.push_back(std::move(*row));
  }
  auto linked = runSessionIDs(connection, ids);
  if (!linked) return std::unexpected(linked.error());

  Found<WorkflowResultRun> found;
  // Counts the rows the statement returned, before undecodable ones were dropped. With 20 rows of
  // which one has an unknown status, this is 20 while the items number at most 19.
  found.statementRows = static_cast<std::int64_t>(rows->size());
  found.items.reserve(runs.size());
  for (auto& run : runs) {
    if (!run.startedAt) continue;
    auto milliseconds = platform::millisecondsSince1970(*run.startedAt);
    // A run whose start cannot be turned back into milliseconds has no position to continue from
    // and is left out.
    if (!milliseconds) continue;
    auto sessions = linked->find(run.id);
    // The session lookup and the position both use the run's id, so they must come before the run
    // is moved into the result.
    Position position{*milliseconds, run.id};
    std::vector<std::string> sessionIDs = sessions == linked->end() ? std::vector<std::string>() : sessions->second;
    found.items.push_back(WorkflowResultRun{std::move(run), std::move(sessionIDs), std::move(position)});
  }
  return found;
}

// Takes in each run whose cleared flag is 0, whether or not it has a result.
// observeUnclearedResultRunIDs passes this function on as its query.
std::expected<std::set<std::string>, SqlError> unclearedResultRunIDs(Connection& connection) {
  auto statement = connection.prepare("SELECT id FROM automation_runs WHERE is_result_cleared = 0");
  if (!statement) return std::unexpected(statement.error());
  auto ids = statement->fetchAll([](const Statement& row) { return row.text(0); });
  if (!ids) return std::unexpected(ids.error());
  return std::set<std::string>(std::make_move_iterator(ids->begin()), std::make_move_iterator(ids->end()));
}

}  // namespace

// Trigger and status are read first: when either is unknown the row yields none at once, and an
// error in a later column goes unreported. For other rows the first column error ends the
// decoding.
std::expected<std::optional<AutomationRun>, SqlError> automationRunFromRow(const Statement& row, StepLogForm form) {
  auto triggerText = row.text("automation_trigger");
  if (!triggerText) return std::unexpected(triggerText.error());
  auto trigger = core::automationTriggerFromRawValue(*triggerText);
  if (!trigger) return std::optional<AutomationRun>();
  auto statusText = row.text("status");
  if (!statusText) return std::unexpected(statusText.error());
  auto status = core::automationRunStatusFromRawValue(*statusText);
  if (!status) return std::optional<AutomationRun>();

  AutomationRun run;
  run.trigger = *trigger;
  run.status = *status;
  auto endedAt = row.optionalInt64("ended_at");
  if (!endedAt) return std::unexpected(endedAt.error());
  run.endedAt = optionalDate(*endedAt);
  auto startedAt = row.optionalInt64("started_at");
  if (!startedAt) return std::unexpected(startedAt.error());
  run.startedAt = optionalDate(*startedAt);
  auto stepLog = row.optionalText("step_log");
  if (!stepLog) return std::unexpected(stepLog.error());
  // NULL leaves no log and the flag false, text that decodes gives a log, and text that does not
  // gives no log with the flag true. An absent log alone therefore does not mean that none was
  // stored.
  if (*stepLog) {
    run.stepLog = decodeWorkflowRunLog(**stepLog);
    run.isStepLogUnreadable = !run.stepLog;
    if (run.stepLog && form == StepLogForm::cleared) run.stepLog = clearedStepLog(*run.stepLog);
  }
  auto id = row.text("id");
  if (!id) return std::unexpected(id.error());
  run.id = std::move(*id);
  auto automationID = row.text("automation_id");
  if (!automationID) return std::unexpected(automationID.error());
  run.automationID = std::move(*automationID);
  auto queuedAt = row.int64("queued_at");
  if (!queuedAt) return std::unexpected(queuedAt.error());
  run.queuedAt = platform::dateFromMillisecondsSince1970(*queuedAt);
  auto result = row.optionalText("result");
  if (!result) return std::unexpected(result.error());
  run.result = std::move(*result);
  auto note = row.optionalText("note");
  if (!note) return std::unexpected(note.error());
  run.note = std::move(*note);
  auto isResultCleared = row.boolean("is_result_cleared");
  if (!isResultCleared) return std::unexpected(isResultCleared.error());
  run.isResultCleared = *isResultCleared;
  auto isTrial = row.boolean("is_trial");
  if (!isTrial) return std::unexpected(isTrial.error());
  run.isTrial = *isTrial;
  return std::optional<AutomationRun>(std::move(run));
}

// Runs linked to the session, without live and trial runs. The placeholders take the session id
// and then the trigger value that the subquery rules out.
std::expected<std::vector<AutomationRun>, SqlError> StoreReader::automationRuns(std::string_view sessionID) const {
  return read([&](Connection& connection) {
    return runsWhere(connection, "r.*",
                     "r.automation_trigger <> 'live' AND r.is_trial = 0\n"
                     "  AND r.id IN (SELECT run_id FROM automation_run_sessions WHERE session_id = ? AND "
                     "automation_trigger <> ?)",
                     StepLogForm::full, sessionID, std::string_view("found"));
  });
}

std::expected<std::vector<AutomationRun>, SqlError> StoreReader::automationRuns(std::string_view automationID,
                                                                                std::int64_t limit) const {
  auto runs = read([&](Connection& connection) {
    return runsWhere(connection, "r.*", "r.automation_id = ?", StepLogForm::full, automationID);
  });
  if (!runs) return runs;
  const auto kept = static_cast<std::size_t>(clampedLimit(limit));
  // Runs come oldest first, so trimming the front keeps the newest: of five runs with a limit of
  // 2, the first three go and the last two stay, still oldest first. A LIMIT in the statement
  // would keep the oldest instead. Trimming after decoding also means that undecodable rows do not
  // use up the limit.
  if (runs->size() > kept) runs->erase(runs->begin(), runs->end() - static_cast<std::ptrdiff_t>(kept));
  return runs;
}

std::expected<std::optional<AutomationRun>, SqlError> StoreReader::automationRun(std::string_view id) const {
  auto runs = read(
      [&](Connection& connection) { return runsWhere(connection, "r.*", "r.id = ?", StepLogForm::full, id); });
  if (!runs) return std::unexpected(runs.error());
  // Empty both when no row has the id and when its row does not decode; the caller cannot tell the
  // two apart.
  if (runs->empty()) return std::optional<AutomationRun>();
  return std::optional<AutomationRun>(std::move(runs->front()));
}

std::expected<std::vector<AutomationRun>, SqlError> StoreReader::liveAutomationResults(
    std::string_view sessionID) const {
  // The result is only tested for NULL, so a completed run with an empty result text is included.
  return read([&](Connection& connection) {
    return runsWhere(connection, "r.*",
                     "r.automation_trigger = 'live' AND r.status = 'completed' AND r.result IS NOT NULL\n"
                     "  AND r.id IN (SELECT run_id FROM automation_run_sessions WHERE session_id = ?)",
                     StepLogForm::full, sessionID);
  });
}

std::expected<std::vector<AutomationRun>, SqlError> StoreReader::scheduledAutomationRuns(
    const core::DateInterval& endedIn) const {
  auto bounds = startAndEnd(endedIn);
  if (!bounds) return std::unexpected(bounds.error());
  return read([&](Connection& connection) {
    // The end is excluded, so a run that ended exactly where two adjoining intervals meet falls in
    // the second only. A run with no end time fails both comparisons and is left out.
    return runsWhere(connection, "r.*",
                     "r.automation_trigger = 'scheduled' AND r.is_trial = 0 AND r.ended_at >= ? AND r.ended_at < ?",
                     StepLogForm::full, (*bounds)[0], (*bounds)[1]);
  });
}

std::expected<std::map<std::string, AutomationRun>, SqlError> StoreReader::latestAutomationRuns() const {
  // Ranks each automation's non-trial runs by end time, or queue time when not ended, and keeps
  // the first; the higher rowid wins a tie. A run ended at 100 loses to one queued at 200 that has
  // not ended. If the top run does not decode, its automation is absent from the map, because the
  // statement has already ruled out the older ones.
  auto runs = read([&](Connection& connection) {
    return runsWhere(connection, kLatestRunColumns,
                     "r.id IN (SELECT id FROM (SELECT id, ROW_NUMBER() OVER (PARTITION BY automation_id\n"
                     "         ORDER BY COALESCE(ended_at, queued_at) DESC, rowid DESC) AS n FROM automation_runs "
                     "WHERE is_trial = 0) WHERE n = 1)",
                     StepLogForm::cleared);
  });
  if (!runs) return std::unexpected(runs.error());
  std::map<std::string, AutomationRun> latest;
  for (auto& run : *runs) {
    // The key is copied first because the next line moves the run.
    std::string key = run.automationID;
    latest.insert_or_assign(std::move(key), std::move(run));
  }
  return latest;
}

std::expected<std::optional<platform::Date>, SqlError> StoreReader::lastPeriodEnd(
    std::string_view automationID) const {
  return read([&](Connection& connection) -> std::expected<std::optional<platform::Date>, SqlError> {
    // Failed and timed-out runs are passed over, so their periods do not count as covered. With a
    // completed run's period ending at 100 and a failed one's at 200, the answer is 100. A pending
    // run does count.
    auto statement = connection.prepare(
        "SELECT MAX(period_end) FROM automation_runs\n"
        "WHERE automation_id = ? AND is_trial = 0 AND status NOT IN ('failed', 'timeout')",
        automationID);
    if (!statement) return std::unexpected(statement.error());
    auto value = statement->fetchOne([](const Statement& row) { return row.optionalInt64(0); });
    if (!value) return std::unexpected(value.error());
    // MAX over no rows gives one row holding NULL; a missing row is folded into the same case, and
    // both give no date.
    return optionalDate(value->value_or(std::nullopt));
  });
}

std::expected<std::vector<platform::Date>, SqlError> StoreReader::sessionEndsAwaitingSummary(
    const core::DateInterval& interval) const {
  auto bounds = startAndEnd(interval);
  if (!bounds) return std::unexpected(bounds.error());
  return read([&](Connection& connection) -> std::expected<std::vector<platform::Date>, SqlError> {
    // A session leaves this list once it has a summary or its enrichment is marked failed, so a
    // failed one is not waited for.
    auto statement = connection.prepare(
        "SELECT s.ended_at FROM sessions s\n"
        "WHERE s.ended_at >= ? AND s.ended_at < ? AND s.summary IS NULL AND s.enrichment_failed = 0\n"
        "ORDER BY s.ended_at",
        (*bounds)[0], (*bounds)[1]);
    if (!statement) return std::unexpected(statement.error());
    return statement->fetchAll([](const Statement& row) -> std::expected<platform::Date, SqlError> {
      auto endedAt = row.int64(0);
      if (!endedAt) return std::unexpected(endedAt.error());
      return platform::dateFromMillisecondsSince1970(*endedAt);
    });
  });
}

std::expected<std::vector<core::Session>, SqlError> StoreReader::sessionsEnded(
    const core::DateInterval& interval) const {
  auto bounds = startAndEnd(interval);
  if (!bounds) return std::unexpected(bounds.error());
  return read([&](Connection& connection) -> std::expected<std::vector<core::Session>, SqlError> {
    // The window tests the end but the order is by start: a session from 10 to 50 comes before one
    // from 20 to 30. The WHERE is appended to sessionRowSQL, whose text must therefore end where a
    // WHERE can follow.
    auto statement = connection.prepare(
        sessionRowSQL() + "\nWHERE s.ended_at >= ? AND s.ended_at < ?\nGROUP BY s.id ORDER BY s.started_at",
        (*bounds)[0], (*bounds)[1]);
    if (!statement) return std::unexpected(statement.error());
    return statement->fetchAll(sessionFromRow);
  });
}

std::expected<Found<WorkflowResultRun>, SqlError> StoreReader::workflowResults(
    const WorkflowResultMatch& match) const {
  return read([&](Connection& connection) { return readWorkflowResults(connection, match); });
}

std::expected<std::set<std::string>, SqlError> StoreReader::clearedResultRunIDs(
    const std::vector<std::string>& among) const {
  if (among.empty()) return std::set<std::string>();
  return read([&](Connection& connection) -> std::expected<std::set<std::string>, SqlError> {
    std::set<std::string> cleared;
    for (const std::string& id : among) {
      // Asks for an uncleared row, so an id with no row at all lands in the set along with one
      // whose flag is set. Asking for a cleared row instead would leave out runs that no longer
      // exist.
      auto statement = connection.prepare(
          "SELECT EXISTS(SELECT 1 FROM automation_runs WHERE id = ? AND is_result_cleared = 0)", id);
      if (!statement) return std::unexpected(statement.error());
      auto uncleared = statement->fetchOne([](const Statement& row) { return row.boolean(0); });
      if (!uncleared) return std::unexpected(uncleared.error());
      if (!uncleared->value_or(false)) cleared.insert(id);
    }
    return cleared;
  });
}

platform::AsyncStream<std::set<std::string>> StoreReader::observeUnclearedResultRunIDs() const {
  return observeStringSet(unclearedResultRunIDs);
}

}  // namespace nuvaro::store
