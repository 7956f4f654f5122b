/*
 * Drives the rows of automation_runs through their status. Runs enter as pending through
 * enqueueing, or directly as running when live; a claim turns the head of the queue into a running
 * run, finishing or the stop at exit ends it, and requeueing makes an ended run pending again. The
 * status column is the shared state: the updates test it in their WHERE clause, so a call that
 * comes too late matches no row. automation_run_sessions ties runs to sessions and also serves as
 * the memory of which sessions an automation has already handled.
 */
#include "store/writer/automation_run_queue.h"

#include <algorithm>
#include <span>
#include <utility>

#include "platform/sql/statement.h"
#include "platform/uuid/uuid.h"
#include "store/writer/job_queue.h"

namespace nuvaro::store {
namespace {

using core::AutomationTrigger;
using platform::Connection;
using platform::SqlError;
using platform::Statement;

// Session lists are bound in slices of this many ids, well under SQLite's
// smallest variable limit (999), so a long list never fails to prepare.
constexpr std::size_t kIDsPerStatement = 500;

// True when "<head>?,…,?))" selects a true EXISTS for some slice of `ids`,
// with `leading` bound before the ids. `head` ends with the opening of the
// IN list.
std::expected<bool, SqlError> existsForAnyID(Connection& db, std::string_view head,
                                             std::span<const std::string_view> leading,
                                             std::span<const std::string> ids) {
  // Slices are joined by OR: the first hit ends the search. 1200 ids are asked as 500, 500 and
  // 200; an empty list asks nothing and yields false, so callers for whom no ids means no
  // restriction must test for that first.
  for (std::size_t start = 0; start < ids.size(); start += kIDsPerStatement) {
    const auto slice = ids.subspan(start, std::min(kIDsPerStatement, ids.size() - start));
    std::string sql(head);
    for (std::size_t index = 0; index < slice.size(); ++index) sql += index == 0 ? "?" : ",?";
    // Closes both parentheses the head leaves open, the IN list and EXISTS. Two ids end the text
    // as "IN (?,?))".
    sql += "))";
    auto statement = db.prepare(sql);
    if (!statement) return std::unexpected(statement.error());
    // SQLite numbers parameters from 1. The leading values come first because their placeholders
    // stand in the head, before the id list.
    int parameter = 1;
    for (std::string_view value : leading) {
      if (auto bound = statement->bind(parameter++, value); !bound) return std::unexpected(bound.error());
    }
    for (const std::string& id : slice) {
      if (auto bound = statement->bind(parameter++, id); !bound) return std::unexpected(bound.error());
    }
    auto exists = statement->fetchOne([](Statement& row) { return row.boolean(0); });
    if (!exists) return std::unexpected(exists.error());
    // The outer test is for a row, the inner one for its value.
    if (*exists && **exists) return true;
  }
  return false;
}

// A period as its stored bounds; `invalidDate` for a bound with no count.
struct StoredPeriod {
  std::optional<std::int64_t> start;
  std::optional<std::int64_t> end;
};

// Without a period both bounds stay empty and are stored as NULL, which the claim reads back as no
// period.
std::expected<StoredPeriod, StoreWriteError> storedPeriod(const std::optional<core::DateInterval>& period) {
  if (!period) return StoredPeriod{};
  auto start = storedMilliseconds(period->start);
  if (!start) return std::unexpected(start.error());
  auto end = storedMilliseconds(period->end);
  if (!end) return std::unexpected(end.error());
  return StoredPeriod{*start, *end};
}

// The head of the queue as read. A row is unreadable when its id or
// automation id is not text, its trigger is no known raw text, or a number
// column holds something else; its step log separately when the column is
// not text or does not read as a log.
struct QueueHead {
  // The handle for updating the row, because the id column itself may be the unreadable part.
  std::int64_t rowID = 0;
  bool readable = true;
  std::string id;
  std::string automationID;
  AutomationTrigger trigger = AutomationTrigger::manual;
  std::optional<std::int64_t> periodStart;
  std::optional<std::int64_t> periodEnd;
  bool isTrial = false;
  // Stays true for a NULL step_log, since a run without a log is a normal one.
  bool stepLogReadable = true;
  std::optional<WorkflowRunLog> stepLog;
};

// Reads columns by position, so it must match the SELECT in claimAutomationRun. Only a failing
// rowid is returned as an error; other bad columns become flags, because an error would end the
// claim and leave the same row at the head for the next one.
std::expected<QueueHead, SqlError> readQueueHead(Statement& row) {
  QueueHead head;
  auto rowID = row.int64(0);
  if (!rowID) return std::unexpected(rowID.error());
  head.rowID = *rowID;

  auto id = row.text(1);
  auto automationID = row.text(2);
  auto triggerText = row.text(3);
  auto trigger = triggerText ? core::automationTriggerFromRawValue(*triggerText) : std::nullopt;
  auto periodStart = row.optionalInt64(4);
  auto periodEnd = row.optionalInt64(5);
  auto isTrial = row.boolean(6);
  // The period tests ask whether the column could be read, not whether it holds a value, so NULL
  // bounds pass. On failure only rowID is filled in, and that is all the claim needs to fail the
  // row.
  head.readable = id && automationID && trigger && periodStart && periodEnd && isTrial;
  if (!head.readable) return head;
  head.id = std::move(*id);
  head.automationID = std::move(*automationID);
  head.trigger = *trigger;
  head.periodStart = *periodStart;
  head.periodEnd = *periodEnd;
  head.isTrial = *isTrial;

  // Three outcomes: NULL leaves no log and a readable head, text that decodes gives a log, and
  // anything else marks the log unreadable.
  auto stepLogText = row.optionalText(7);
  if (!stepLogText) {
    head.stepLogReadable = false;
  } else if (*stepLogText) {
    head.stepLog = decodeWorkflowRunLog(**stepLogText);
    head.stepLogReadable = head.stepLog.has_value();
  }
  return head;
}

std::expected<void, SqlError> failUnreadable(Connection& db, std::int64_t rowID, std::string_view note,
                                             std::int64_t nowMilliseconds) {
  return db.run("UPDATE automation_runs SET status = 'failed', note = ?, ended_at = ? WHERE rowid = ?", note,
                nowMilliseconds, rowID);
}

// The sessions the run was queued or started with, oldest conversation first.
std::expected<std::vector<std::string>, SqlError> claimedSessions(Connection& db, std::string_view runID) {
  // Links marked "found" are left out, as the run was not given those sessions at its start. The
  // join supplies started_at for the order and drops links whose session is gone.
  auto select = db.prepare(
      "SELECT r.session_id FROM automation_run_sessions r JOIN sessions s ON s.id = r.session_id "
      "WHERE r.run_id = ? AND r.automation_trigger <> ? ORDER BY s.started_at, r.rowid",
      runID, "found");
  if (!select) return std::unexpected(select.error());
  return select->fetchAll([](Statement& row) { return row.text(0); });
}

}  // namespace

std::expected<std::optional<std::string>, StoreWriteError> enqueueAutomationRun(Store& store,
                                                                                const AutomationRunRequest& request,
                                                                                platform::Date now) {
  using Result = std::optional<std::string>;
  auto nowMilliseconds = storedMilliseconds(now);
  if (!nowMilliseconds) return std::unexpected(nowMilliseconds.error());
  auto period = storedPeriod(request.period);
  if (!period) return std::unexpected(period.error());

  const std::string runID = platform::UUID::random().text();
  // A trial previews the workflow by hand (or on its schedule), never as a
  // reaction to a session.
  const AutomationTrigger trigger =
      !request.isTrial ? request.trigger
                       : (request.trigger == AutomationTrigger::scheduled ? AutomationTrigger::scheduled
                                                                          : AutomationTrigger::manual);
  // Taken from the adjusted trigger, not from the request: a trial asked for with an ended trigger
  // is queued as manual, and this text goes to the run row and to the session links alike.
  const std::string_view triggerText = core::rawValue(trigger);
  const std::span<const std::string> sessionIDs(request.sessionIDs);

  return store.write([&](Connection& db) -> std::expected<Result, StoreWriteError> {
    // One existing session is enough here, whereas startLiveAutomationRun wants them all. An empty
    // list skips the test, since such a run is not about particular sessions.
    if (!sessionIDs.empty()) {
      auto anyExists = existsForAnyID(db, "SELECT EXISTS(SELECT 1 FROM sessions WHERE id IN (", {}, sessionIDs);
      if (!anyExists) return std::unexpected(anyExists.error());
      if (!*anyExists) return Result();
    }
    // Keeps an automation from reacting twice to a session: an ended run also blocks a later
    // enriched one, and the reverse. The query looks at links alone, so a run that failed or was
    // skipped still counts, and one covered session turns down the whole request.
    if (core::isSessionTrigger(trigger) && !sessionIDs.empty()) {
      // A named view, because the span below needs the address of an object that lives through the
      // call.
      const std::string_view automationID = request.automationID;
      auto covered = existsForAnyID(db,
                                    "SELECT EXISTS(SELECT 1 FROM automation_run_sessions WHERE automation_id = ? "
                                    "AND automation_trigger IN ('ended', 'enriched') AND session_id IN (",
                                    std::span(&automationID, 1), sessionIDs);
      if (!covered) return std::unexpected(covered.error());
      if (*covered) return Result();
    }
    // Must come before the insert, because the new trial is itself pending and would be deleted
    // too. A trial already running is left alone.
    if (request.isTrial) {
      if (auto replaced = db.run(
              "DELETE FROM automation_runs WHERE automation_id = ? AND is_trial = 1 AND status = 'pending'",
              request.automationID);
          !replaced) {
        return std::unexpected(replaced.error());
      }
    }
    if (auto inserted = db.run(
            "INSERT INTO automation_runs (id, automation_id, automation_trigger, status, queued_at, period_start, "
            "period_end, is_trial) VALUES (?, ?, ?, 'pending', ?, ?, ?, ?)",
            runID, request.automationID, triggerText, *nowMilliseconds, period->start, period->end, request.isTrial);
        !inserted) {
      return std::unexpected(inserted.error());
    }
    if (auto linked = insertRunSessionLinks(db, runID, request.automationID, triggerText, sessionIDs); !linked) {
      return std::unexpected(linked.error());
    }
    // Runs after the insert so that the new run counts: with 20 already waiting there are now 21,
    // and the oldest is skipped. On equal queued_at the later insert is kept. Trials are excluded
    // in both the outer and the inner query, so they neither use up places nor get skipped.
    if (auto trimmed = db.run(
            "UPDATE automation_runs SET status = 'skipped', ended_at = ? "
            "WHERE status = 'pending' AND is_trial = 0 AND id NOT IN ("
            "SELECT id FROM automation_runs WHERE status = 'pending' AND is_trial = 0 "
            "ORDER BY queued_at DESC, rowid DESC LIMIT ?)",
            *nowMilliseconds, pendingAutomationRunLimit);
        !trimmed) {
      return std::unexpected(trimmed.error());
    }
    return Result(runID);
  });
}

std::expected<std::optional<std::string>, StoreWriteError> startLiveAutomationRun(Store& store,
                                                                                  const AutomationRunRequest& request,
                                                                                  platform::Date now) {
  using Result = std::optional<std::string>;
  auto nowMilliseconds = storedMilliseconds(now);
  if (!nowMilliseconds) return std::unexpected(nowMilliseconds.error());
  const std::string runID = platform::UUID::random().text();
  const std::string_view triggerText = core::rawValue(request.trigger);

  return store.write([&](Connection& db) -> std::expected<Result, StoreWriteError> {
    auto exists = db.prepare("SELECT EXISTS(SELECT 1 FROM sessions WHERE id = ?)");
    if (!exists) return std::unexpected(exists.error());
    // All sessions are checked before the first write, so returning at a missing one leaves
    // nothing behind. An empty list passes.
    for (const std::string& sessionID : request.sessionIDs) {
      if (auto bound = exists->bind(1, sessionID); !bound) return std::unexpected(bound.error());
      auto found = exists->fetchOne([](Statement& row) { return row.boolean(0); });
      if (!found) return std::unexpected(found.error());
      if (!*found || !**found) return Result();
    }
    // Starts out as running, so claimAutomationRun never picks it up and the limit on pending runs
    // does not touch it.
    if (auto inserted = db.run(
            "INSERT INTO automation_runs (id, automation_id, automation_trigger, status, queued_at, started_at) "
            "VALUES (?, ?, ?, 'running', ?, ?)",
            runID, request.automationID, triggerText, *nowMilliseconds, *nowMilliseconds);
        !inserted) {
      return std::unexpected(inserted.error());
    }
    if (auto linked = insertRunSessionLinks(db, runID, request.automationID, triggerText, request.sessionIDs);
        !linked) {
      return std::unexpected(linked.error());
    }
    return Result(runID);
  });
}

std::expected<std::optional<ClaimedAutomationRun>, StoreWriteError> claimAutomationRun(Store& store,
                                                                                      platform::Date now) {
  using Result = std::optional<ClaimedAutomationRun>;
  auto nowMilliseconds = storedMilliseconds(now);
  if (!nowMilliseconds) return std::unexpected(nowMilliseconds.error());

  return store.write([&](Connection& db) -> std::expected<Result, StoreWriteError> {
    // Prepared once and fetched again on each pass, where it no longer finds a row failed by the
    // pass before. Trials sort first because is_trial is 1 for them: a trial queued at 200 is
    // taken before an ordinary run queued at 100.
    auto select = db.prepare(
        "SELECT rowid, id, automation_id, automation_trigger, period_start, period_end, is_trial, step_log "
        "FROM automation_runs WHERE status = 'pending' ORDER BY is_trial DESC, queued_at, rowid LIMIT 1");
    if (!select) return std::unexpected(select.error());
    // Each pass either hands out the head or fails it, so the loop ends.
    while (true) {
      auto head = select->fetchOne(readQueueHead);
      if (!head) return std::unexpected(head.error());
      if (!*head) return Result();
      QueueHead& run = **head;
      if (!run.readable || !run.stepLogReadable) {
        // Decided by `readable` first: for an unreadable row the step log was not looked at and
        // its flag is still true.
        const auto note = run.readable ? AutomationRunNote::unreadableStepLog : AutomationRunNote::unreadableRun;
        if (auto failed = failUnreadable(db, run.rowID, note, *nowMilliseconds); !failed) {
          return std::unexpected(failed.error());
        }
        continue;
      }

      // Done in the same write as the SELECT, so the run has left the pending state before it is
      // handed out and a later claim cannot take it again.
      if (auto started = db.run("UPDATE automation_runs SET status = 'running', started_at = ? WHERE rowid = ?",
                                *nowMilliseconds, run.rowID);
          !started) {
        return std::unexpected(started.error());
      }
      // Has to run before the lines below move run.id away.
      auto sessionIDs = claimedSessions(db, run.id);
      if (!sessionIDs) return std::unexpected(sessionIDs.error());

      ClaimedAutomationRun claimed;
      claimed.id = std::move(run.id);
      claimed.automationID = std::move(run.automationID);
      claimed.trigger = run.trigger;
      claimed.sessionIDs = std::move(*sessionIDs);
      // Both bounds are needed to form an interval; a row with only one of them is handed out
      // without a period.
      if (run.periodStart && run.periodEnd) {
        claimed.period = core::DateInterval{platform::dateFromMillisecondsSince1970(*run.periodStart),
                                            platform::dateFromMillisecondsSince1970(*run.periodEnd)};
      }
      claimed.isTrial = run.isTrial;
      claimed.stepLog = std::move(run.stepLog);
      return Result(std::move(claimed));
    }
  });
}

std::expected<bool, StoreWriteError> finishAutomationRun(Store& store, std::string_view runID,
                                                         core::AutomationRunStatus status,
                                                         const std::optional<std::string>& result,
                                                         const std::optional<std::string>& note, platform::Date now) {
  auto nowMilliseconds = storedMilliseconds(now);
  if (!nowMilliseconds) return std::unexpected(nowMilliseconds.error());
  return store.write([&](Connection& db) -> std::expected<bool, StoreWriteError> {
    // The clear flag is read within the UPDATE itself, so results cleared while the run was
    // working are not brought back by its finish; status and note are still written. The test on
    // running keeps a late finish from overwriting a run that was already ended, for example by
    // the stop at exit.
    if (auto finished = db.run(
            "UPDATE automation_runs SET status = ?, result = CASE WHEN is_result_cleared = 1 THEN NULL ELSE ? END, "
            "note = ?, ended_at = ? WHERE id = ? AND status = 'running'",
            core::rawValue(status), result, note, *nowMilliseconds, runID);
        !finished) {
      return std::unexpected(finished.error());
    }
    return db.changes() > 0;
  });
}

std::expected<void, StoreWriteError> requeueAutomationRun(Store& store, std::string_view runID, platform::Date now) {
  auto nowMilliseconds = storedMilliseconds(now);
  if (!nowMilliseconds) return std::unexpected(nowMilliseconds.error());
  return store.write([&](Connection& db) -> std::expected<void, StoreWriteError> {
    // Only ended runs match, so a pending or running one keeps its state. The new queued_at puts
    // the run behind those already waiting. is_result_cleared must return to 0, or
    // finishAutomationRun would discard the result of the new attempt.
    if (auto requeued = db.run(
            "UPDATE automation_runs SET status = 'pending', queued_at = ?, started_at = NULL, ended_at = NULL, "
            "result = NULL, note = NULL, is_result_cleared = 0, step_log = NULL "
            "WHERE id = ? AND status IN ('completed', 'failed', 'timeout', 'skipped') AND automation_trigger <> 'live'",
            *nowMilliseconds, runID);
        !requeued) {
      return std::unexpected(requeued.error());
    }
    // Without this exit, the thread of a run that was not requeued, such as one still running or a
    // live one, would lose its messages.
    if (db.changes() == 0) return {};
    // The thread stays, empty, and fills again as the run posts anew.
    if (auto emptied = db.run(
            "DELETE FROM assistant_messages WHERE thread_id IN "
            "(SELECT id FROM assistant_threads WHERE automation_run_id = ?)",
            runID);
        !emptied) {
      return std::unexpected(emptied.error());
    }
    return {};
  });
}

std::expected<void, StoreWriteError> stopRunningAutomationRunsAtExit(Store& store, platform::Date now) {
  auto nowMilliseconds = storedMilliseconds(now);
  if (!nowMilliseconds) return std::unexpected(nowMilliseconds.error());
  return store.write([&](Connection& db) -> std::expected<void, StoreWriteError> {
    // Pending runs are not touched and can still be claimed later. The stopped ones count as
    // failed, so requeueAutomationRun accepts them unless they are live.
    if (auto stopped = db.run("UPDATE automation_runs SET status = 'failed', note = ?, ended_at = ? "
                              "WHERE status = 'running'",
                              AutomationRunNote::stoppedByAppExit, *nowMilliseconds);
        !stopped) {
      return std::unexpected(stopped.error());
    }
    return {};
  });
}

std::expected<void, StoreWriteError> deleteAutomationRuns(Store& store, std::string_view automationID) {
  return store.write([&](Connection& db) -> std::expected<void, StoreWriteError> {
    // Takes runs in any status. If one was still running, its later finishAutomationRun finds no
    // row and returns false.
    if (auto deleted = db.run("DELETE FROM automation_runs WHERE automation_id = ?", automationID); !deleted) {
      return std::unexpected(deleted.error());
    }
    return {};
  });
}

std::expected<void, StoreWriteError> clearStepLogsOfSessionRuns(Connection& db, std::string_view sessionID) {
  struct StoredLog {
    std::int64_t rowID = 0;
    std::optional<std::string> text;  // none when the column holds something other than text
  };
  // Links of any trigger count here, unlike in claimedSessions, because a log may hold results of
  // sessions the run only found. All rows are fetched before the first update, so the query is not
  // reading a table that the loop changes.
  auto select = db.prepare(
      "SELECT rowid, step_log FROM automation_runs WHERE step_log IS NOT NULL "
      "AND id IN (SELECT run_id FROM automation_run_sessions WHERE session_id = ?)",
      sessionID);
  if (!select) return std::unexpected(select.error());
  auto logs = select->fetchAll([](Statement& row) -> std::expected<StoredLog, SqlError> {
    auto rowID = row.int64(0);
    if (!rowID) return std::unexpected(rowID.error());
    // A column that is not text becomes an empty value instead of an error, so one bad row does
    // not stop the others from being cleared.
    auto text = row.text(1);
    return StoredLog{*rowID, text ? std::optional(std::move(*text)) : std::nullopt};
  });
  if (!logs) return std::unexpected(logs.error());

  for (const StoredLog& stored : *logs) {
    // Stays empty, and so writes NULL, unless the log decodes: a text that cannot be cleared piece
    // by piece is removed whole. A cleared log that cannot be written as text is an error instead,
    // and rows updated before it rely on the caller's rollback.
    std::optional<std::string> rewritten;
    if (auto log = stored.text ? decodeWorkflowRunLog(*stored.text) : std::nullopt) {
      auto text = storedStepLogText(clearedStepLog(*log));
      if (!text) return std::unexpected(text.error());
      rewritten = std::move(*text);
    }
    if (auto written = db.run("UPDATE automation_runs SET step_log = ? WHERE rowid = ?", rewritten, stored.rowID);
        !written) {
      return std::unexpected(written.error());
    }
  }
  return {};
}

}  // namespace nuvaro::store
