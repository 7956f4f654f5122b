// The step log of one workflow run: its stored JSON text, its cleared copy,
// lookups over its records, and the store operations a running workflow
// calls besides the run queue (saving the log, linking found sessions,
// retrying from a failed step, posting to the run's thread).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/assistant/assistant_message.h"
#include "core/automation/workflow_step_record.h"
#include "platform/json/writer.h"
#include "platform/sql/connection.h"
#include "platform/sql/sql_error.h"
#include "platform/time/date.h"
#include "store/schema/store_write_error.h"
#include "store/writer/store.h"

namespace nuvaro::store {

// The records of one run, in the order the runner appended them, with the
// digest of the workflow version they belong to (the host computes it).
struct WorkflowRunLog {
  // One execution of a step, as an exit record names the step whose output
  // it delivered. Equal when the step ids are canonically equal and the
  // iterations are both absent or equal.
  struct Source {
    std::string stepID;
    std::optional<std::int64_t> iteration;
    bool operator==(const Source& other) const;
  };

  std::string workflowDigest;
  std::vector<core::WorkflowStepRecord> records;

  // Equal digests (canonically) and equal records in order.
  bool operator==(const WorkflowRunLog& other) const;
};

// The most messages a run's thread takes.
inline constexpr std::size_t workflowRunThreadMessageLimit = 50;

// True when `record` is the execution `source` names: the same step id and
// the same iteration (both absent, or both present and equal).
bool matchesSource(const core::WorkflowStepRecord& record, const WorkflowRunLog::Source& source);

// --- The log as a value (no database) --------------------------------------

// The stored text: {"records":[…],"workflowDigest":"…"}, every object's keys
// sorted, compact, "/" escaped, instants as seconds since 2001. Fails, with
// no text, when the JSON writer refuses a value (a non-finite readThrough,
// invalid UTF-8).
std::expected<std::string, platform::JsonWriteError> encodeWorkflowRunLog(const WorkflowRunLog& log);

// The same text for a store write, the writer's refusal as `unwritableJson`.
std::expected<std::string, StoreWriteError> storedStepLogText(const WorkflowRunLog& log);

// The log `text` holds; none when it is not a JSON object, lacks "records"
// (an array) or "workflowDigest" (a text), or any record does not read.
// Other members are ignored.
std::optional<WorkflowRunLog> decodeWorkflowRunLog(std::string_view text);

// The copy kept once the run's results were cleared: inputs and outputs that
// hold text are dropped and filings lose their preview; everything else
// (digest, order, exits, reasons, counts) stays.
WorkflowRunLog clearedStepLog(const WorkflowRunLog& log);

// One text a run delivered, with the iteration of the execution it came from.
struct ExitSourceOutput {
  std::optional<std::int64_t> iteration;
  std::string text;
  bool operator==(const ExitSourceOutput&) const = default;
};

// What the run delivered: for each exit record in log order, the text output
// of the latest completed write execution of its source, each source once,
// in the order of the first exit that delivered it. Exits whose source has no
// such record, or whose record's output is not text, add nothing.
std::vector<ExitSourceOutput> exitSourceOutputs(const WorkflowRunLog& log);

// The text output of the latest completed write execution of `stepID` in
// `iteration`; none when there is no such record or its output is not text.
std::optional<std::string> writtenStepText(const WorkflowRunLog& log, std::string_view stepID,
                                           std::optional<std::int64_t> iteration);

// The last record whose state is failed; none when no record failed.
std::optional<core::WorkflowStepRecord> lastFailedStepRecord(const WorkflowRunLog& log);

// --- Store operations, one write transaction each --------------------------

// Stores `log` as the run's step log (its cleared copy when the run's
// results were cleared), whatever the run's status. False, writing nothing,
// when there is no such run. Fails with `unwritableJson` when the log has no
// JSON text (nothing is stored), or the database's error.
std::expected<bool, StoreWriteError> saveStepLog(Store& store, std::string_view runID, const WorkflowRunLog& log);

// Links the existing sessions among `sessionIDs` to the run: as "found" when
// `found`, else with the run's own trigger. An existing link keeps its
// trigger; a second ended/enriched link of the automation to a session is
// not made. Returns the given ids (in order, repeats kept) that are linked to
// the run afterwards; none when there is no such run. Fails with the
// database's error.
std::expected<std::optional<std::vector<std::string>>, StoreWriteError> linkRunToSessions(
    Store& store, std::string_view runID, std::span<const std::string> sessionIDs, bool found);

// Puts a failed or timed-out run that is not live back into the queue at
// `now`, keeping the records before the first failed execution of `stepID`
// in `iteration` (or, with no step, every record when none failed) and its
// result, clear flag, links and thread. False, writing nothing, when the run
// does not qualify, has no readable log, the step has no failed record, or no
// step is named and a record failed. Fails with `invalidDate`,
// `unwritableJson` or the database's error.
std::expected<bool, StoreWriteError> retryAutomationRun(Store& store, std::string_view runID,
                                                        std::optional<std::string> stepID,
                                                        std::optional<std::int64_t> iteration, platform::Date now);

// Posts a workflowResult, workflowMailDraft or workflowOrganized body into
// the run's "workflowRun" thread (made at the first post, linked to every
// session of the run). True when the body is in the thread, posted now or
// before; false for another body, a missing or trial run, or a thread that
// already holds workflowRunThreadMessageLimit messages. Fails with
// `invalidDate`, `unwritableJson` or the database's error.
std::expected<bool, StoreWriteError> openWorkflowRunThread(Store& store, std::string_view runID,
                                                           const core::AssistantMessageBody& body,
                                                           platform::Date now);

// --- Steps inside the caller's write transaction --------------------------

// Links each existing session among `sessionIDs` to the run with
// `triggerText` ("found" or a trigger's raw text), in order; missing
// sessions, links the run already has and second ended/enriched links of the
// automation to a session are passed over. Returns the database's error.
std::expected<void, platform::SqlError> insertRunSessionLinks(platform::Connection& db, std::string_view runID,
                                                              std::string_view automationID,
                                                              std::string_view triggerText,
                                                              std::span<const std::string> sessionIDs);

}  // namespace nuvaro::store

// Hashes the step id (canonically), then 0 for an absent iteration or 1
// followed by the iteration, so equal sources hash alike.
template <>
struct std::hash<nuvaro::store::WorkflowRunLog::Source> {
  std::size_t operator()(const nuvaro::store::WorkflowRunLog::Source& source) const noexcept;
};
