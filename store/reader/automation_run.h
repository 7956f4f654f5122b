// AutomationRun: one automation run as the reader decodes it from its row,
// and the match and result types of the finished-workflow-results read.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "core/automation/automation_trigger.h"
#include "core/intelligence/date_interval.h"
#include "platform/sql/sql_error.h"
#include "platform/sql/statement.h"
#include "platform/time/date.h"
#include "store/reader/found.h"
#include "store/writer/workflow_run_log.h"

namespace nuvaro::store {

// One row of `automation_runs`; equal when all fields are equal.
struct AutomationRun {
  std::string id;
  std::string automationID;
  core::AutomationTrigger trigger = core::AutomationTrigger::manual;
  core::AutomationRunStatus status = core::AutomationRunStatus::pending;
  platform::Date queuedAt = 0;
  std::optional<platform::Date> startedAt;
  std::optional<platform::Date> endedAt;
  std::optional<std::string> result;
  std::optional<std::string> note;
  bool isResultCleared = false;
  bool isTrial = false;
  std::optional<WorkflowRunLog> stepLog;
  bool isStepLogUnreadable = false;  // the row holds step-log text that does not decode
  bool operator==(const AutomationRun&) const = default;
};

// How a decoded run keeps its step log.
enum class StepLogForm {
  full,     // as stored
  cleared,  // the copy clearedStepLog makes (texts dropped)
};

// The run of a row carrying the columns of `automation_runs` (read by name);
// none when its trigger or status text is not a known raw value. Step-log
// text that does not decode gives no log and `isStepLogUnreadable`. Fails
// only when a required column is missing, NULL or of the wrong type.
std::expected<std::optional<AutomationRun>, platform::SqlError> automationRunFromRow(const platform::Statement& row,
                                                                                    StepLogForm form);

// What the finished-workflow-results read selects.
struct WorkflowResultMatch {
  std::optional<core::DateInterval> interval{};  // runs started within it (end excluded)
  std::optional<Position> after{};               // runs after this position, newest start first
  std::int64_t limit = 0;                      // the most runs to return
  bool operator==(const WorkflowResultMatch&) const = default;
};

// One finished run with every session linked to it, in link order.
struct WorkflowResultRun {
  AutomationRun run;
  std::vector<std::string> sessionIDs;
  Position position;  // the run's start in milliseconds, its id
  bool operator==(const WorkflowResultRun&) const = default;
};

}  // namespace nuvaro::store
