// The automation run queue: queueing runs (once per session for ended and
// enriched sessions), starting live runs, claiming (trial runs first),
// finishing, requeueing, stopping at exit, deleting, trimming to the newest
// waiting runs, and rewriting the step logs of runs whose results were cleared.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/automation/automation_trigger.h"
#include "core/intelligence/date_interval.h"
#include "platform/sql/connection.h"
#include "platform/time/date.h"
#include "store/schema/store_write_error.h"
#include "store/writer/store.h"
#include "store/writer/workflow_run_log.h"

namespace nuvaro::store {

// What a trigger asks to be queued. `sessionIDs` are the sessions the run is
// about (may be empty).
struct AutomationRunRequest {
  std::string automationID;
  core::AutomationTrigger trigger = core::AutomationTrigger::manual;
  std::vector<std::string> sessionIDs;
  std::optional<core::DateInterval> period;
  bool isTrial = false;
  bool operator==(const AutomationRunRequest&) const = default;
};

// A run as the runner receives it. `sessionIDs` are the sessions it was
// queued or started with, oldest conversation first; `stepLog` holds the
// records a retry kept.
struct ClaimedAutomationRun {
  std::string id;
  std::string automationID;
  core::AutomationTrigger trigger = core::AutomationTrigger::manual;
  std::vector<std::string> sessionIDs;
  std::optional<core::DateInterval> period;
  bool isTrial = false;
  std::optional<WorkflowRunLog> stepLog;
  bool operator==(const ClaimedAutomationRun&) const = default;
};

// The notes the store itself writes on runs.
namespace AutomationRunNote {
// On runs still running when the application ends.
inline constexpr std::string_view stoppedByAppExit = "アプリの終了で止めました";
// On a waiting run whose stored step log cannot be read.
inline constexpr std::string_view unreadableStepLog = "記録を読めませんでした";
// On a waiting run whose row cannot be read (a trigger text no build knows,
// a column of the wrong type), failed so that it never blocks later claims.
inline constexpr std::string_view unreadableRun = "実行を読めませんでした";
}  // namespace AutomationRunNote

// How many waiting non-trial runs the queue keeps, across all automations.
inline constexpr std::int64_t pendingAutomationRunLimit = 20;

// --- Operations, one write transaction each --------------------------------

// Queues a pending run at `now` and returns its new id. A trial is stored
// with trigger scheduled (for scheduled) or manual, and replaces the waiting
// trials of its automation. None, writing nothing, when sessions are listed
// and none exists, or when an ended/enriched run of the automation already
// covers a listed session. Afterwards only the pendingAutomationRunLimit
// newest waiting non-trial runs stay pending; older ones become skipped.
// Fails with `invalidDate` or the database's error.
std::expected<std::optional<std::string>, StoreWriteError> enqueueAutomationRun(Store& store,
                                                                                const AutomationRunRequest& request,
                                                                                platform::Date now);

// Writes a running run started at `now` with the request's trigger and
// sessions (period and trial flag unused) and returns its id. None, writing
// nothing, when a listed session is missing. Fails with `invalidDate` or the
// database's error.
std::expected<std::optional<std::string>, StoreWriteError> startLiveAutomationRun(Store& store,
                                                                                  const AutomationRunRequest& request,
                                                                                  platform::Date now);

// Marks the next waiting run (trials first, then the earliest queued, then
// the earliest inserted) running at `now` and returns it. Waiting runs whose
// row or step log cannot be read are failed with a note on the way and never
// handed out. None when no run is waiting. Fails with `invalidDate` or the
// database's error.
std::expected<std::optional<ClaimedAutomationRun>, StoreWriteError> claimAutomationRun(Store& store,
                                                                                      platform::Date now);

// Ends a running run with `status`, `result` (dropped when the run's results
// were cleared while it ran) and `note` at `now`. True when a running run was
// finished; false, changing nothing, otherwise. Fails with `invalidDate` or
// the database's error.
std::expected<bool, StoreWriteError> finishAutomationRun(Store& store, std::string_view runID,
                                                         core::AutomationRunStatus status,
                                                         const std::optional<std::string>& result,
                                                         const std::optional<std::string>& note, platform::Date now);

// Puts a finished run that is not live back into the queue at `now`, with
// result, note, step log and clear flag reset and its thread's messages
// deleted (the thread stays). Any other run is left alone. Fails with
// `invalidDate` or the database's error.
std::expected<void, StoreWriteError> requeueAutomationRun(Store& store, std::string_view runID, platform::Date now);

// Fails every running run, live ones included, with
// AutomationRunNote::stoppedByAppExit at `now`. Fails with `invalidDate` or
// the database's error.
std::expected<void, StoreWriteError> stopRunningAutomationRunsAtExit(Store& store, platform::Date now);

// Deletes every run of the automation, with its links and thread. Fails with
// the database's error.
std::expected<void, StoreWriteError> deleteAutomationRuns(Store& store, std::string_view automationID);

// --- Steps inside the caller's write transaction --------------------------

// Replaces the stored step log of every run linked to `sessionID` (found
// sessions included) by its cleared copy, or by NULL when it does not read.
// The second half of clearing a session's run results, after the results
// themselves were emptied. Fails with `unwritableJson` or the database's
// error; the caller's transaction should then be rolled back.
std::expected<void, StoreWriteError> clearStepLogsOfSessionRuns(platform::Connection& db,
                                                                std::string_view sessionID);

}  // namespace nuvaro::store
