// A store on a fresh database file with helpers to seed automation runs and
// read them back, shared by the run-queue and run-log tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "store/writer/tests/job_queue_fixture.h"
#include "store/writer/workflow_run_log.h"

namespace nuvaro::store::testing {

class AutomationRunFixture : public StoreFixture {
 protected:
  // A run row as the queue would leave it, queued at kNow plus `queuedMinutes`.
  void addRun(const std::string& id, const std::string& automationID, const std::string& trigger,
              const std::string& status, const std::optional<std::string>& stepLog = std::nullopt,
              bool isTrial = false, std::int64_t queuedMinutes = 0) {
    auto done = store().write([&](platform::Connection& db) {
      return db.run(
          "INSERT INTO automation_runs (id, automation_id, automation_trigger, status, queued_at, step_log, is_trial) "
          "VALUES (?, ?, ?, ?, ?, ?, ?)",
          id, automationID, trigger, status, kNowMilliseconds + queuedMinutes * 60'000, stepLog, isTrial);
    });
    ASSERT_TRUE(done.has_value()) << platform::describe(done.error());
  }
  void addLink(const std::string& runID, const std::string& sessionID, const std::string& automationID,
               const std::string& trigger) {
    auto done = store().write([&](platform::Connection& db) {
      return db.run(
          "INSERT INTO automation_run_sessions (run_id, session_id, automation_id, automation_trigger) "
          "VALUES (?, ?, ?, ?)",
          runID, sessionID, automationID, trigger);
    });
    ASSERT_TRUE(done.has_value()) << platform::describe(done.error());
  }

  // One column of one run as text ("NULL" for NULL, "" for no such run).
  std::string column(const std::string& runID, const std::string& name) {
    auto values = texts("SELECT COALESCE(CAST(" + name + " AS TEXT), 'NULL') FROM automation_runs WHERE id = '" +
                        runID + "'");
    return values.empty() ? std::string() : values.front();
  }
  // "session|trigger" of every link of the run, by session id.
  std::vector<std::string> links(const std::string& runID) {
    return texts("SELECT session_id || '|' || automation_trigger FROM automation_run_sessions WHERE run_id = '" +
                 runID + "' ORDER BY session_id");
  }
  // The run's stored step log, read back; none when NULL or unreadable.
  std::optional<WorkflowRunLog> storedLog(const std::string& runID) {
    auto values = texts("SELECT step_log FROM automation_runs WHERE id = '" + runID + "' AND step_log IS NOT NULL");
    if (values.empty()) return std::nullopt;
    return decodeWorkflowRunLog(values.front());
  }
};

}  // namespace nuvaro::store::testing
