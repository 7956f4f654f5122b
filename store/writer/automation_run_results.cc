/*
 * Empties the results of a session's automation runs with one UPDATE, then has the same runs' step
 * logs cleared, returning the first error so that the caller can roll back both.
 */
#include "store/writer/automation_run_results.h"

#include "store/writer/automation_run_queue.h"

namespace nuvaro::store {

std::expected<void, StoreWriteError> clearAutomationRunResults(platform::Connection& db, std::string_view sessionID) {
  if (auto cleared = db.run("UPDATE automation_runs SET result = NULL, is_result_cleared = 1 "
                            "WHERE id IN (SELECT run_id FROM automation_run_sessions WHERE session_id = ?)",
                            sessionID);
      !cleared) {
    return std::unexpected(cleared.error());
  }
  return clearStepLogsOfSessionRuns(db, sessionID);
}

}  // namespace nuvaro::store
