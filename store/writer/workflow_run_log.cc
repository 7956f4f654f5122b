/*
 * Turns the log of a workflow run into stored JSON and back, answers questions about its records,
 * and carries out the store operations that save a log, link a run to sessions, requeue a run and
 * post to its thread. Lookups rest on one notion of a source, a step ID compared canonically plus
 * an optional iteration, shared by equality, hash and record matching. Each operation does its
 * reads and writes inside one store.write callback and passes SQL errors on as they come. A run
 * that is missing or does not qualify is reported through the returned value, not as an error.
 */
#include "store/writer/workflow_run_log.h"

#include <algorithm>
#include <set>
#include <unordered_set>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

#include "core/common/value_hash.h"
#include "platform/json/reader.h"
#include "platform/sql/connection.h"
#include "platform/sql/statement.h"
#include "platform/text/canonical_text.h"
#include "platform/text/normalization.h"
#include "platform/uuid/uuid.h"
#include "store/schema/assistant_message_append.h"
#include "store/writer/job_queue.h"

namespace nuvaro::store {
namespace {

using core::WorkflowItems;
using core::WorkflowStepRecord;
using platform::Connection;
using platform::Statement;

// The text an output holds; nullptr for the id-list cases or no output.
const std::string* outputText(const WorkflowStepRecord& record) {
  // The pointer handed back reaches into the record, so it is good only while the log lives;
  // callers copy the text before returning it.
  if (!record.output) return nullptr;
  const auto* text = std::get_if<WorkflowItems::Text>(&record.output->value);
  return text ? &text->text : nullptr;
}

// The latest completed write execution of `source`, searching from the end.
const WorkflowStepRecord* latestCompletedWrite(const WorkflowRunLog& log, const WorkflowRunLog::Source& source) {
  // Going backwards makes the last execution win when a step is recorded more than once. A later
  // failed execution does not hide an earlier completed one. The pointer returned belongs to the
  // log's own vector, so the log must not be changed while it is in use.
  auto found = std::find_if(log.records.rbegin(), log.records.rend(), [&](const WorkflowStepRecord& record) {
    return record.kind == core::WorkflowStepKind::write && record.state == WorkflowStepRecord::State::completed &&
           matchesSource(record, source);
  });
  return found == log.records.rend() ? nullptr : &*found;
}

// A text column that may be NULL or hold another type: both read as none,
// so a damaged value is passed over rather than failing the operation.
std::optional<std::string> textOrNone(const Statement& row, int index) {
  // The outer layer says whether the column could be read as text, the inner one whether it was
  // NULL. Both collapse here, so callers cannot tell a damaged value from an absent one.
  auto text = row.optionalText(index);
  return text ? std::move(*text) : std::nullopt;
}

// Decides which bodies openWorkflowRunThread accepts. A new kind of body is refused there until it
// is added to this list.
bool isWorkflowRunBody(const core::AssistantMessageBody& body) {
  using Body = core::AssistantMessageBody;
  return std::holds_alternative<Body::WorkflowResult>(body.value) ||
         std::holds_alternative<Body::WorkflowMailDraft>(body.value) ||
         std::holds_alternative<Body::WorkflowOrganized>(body.value);
}

}  // namespace

// Has to agree with the hash at the end and with matchesSource. If equal sources hashed
// differently, exitSourceOutputs could deliver one text twice.
bool WorkflowRunLog::Source::operator==(const Source& other) const {
  return platform::canonicallyEqual(stepID, other.stepID) && iteration == other.iteration;
}

bool WorkflowRunLog::operator==(const WorkflowRunLog& other) const {
  return platform::canonicallyEqual(workflowDigest, other.workflowDigest) && records == other.records;
}

// Applies the same rule as Source equality straight to a record, without copying its step ID into
// a Source. A record without an iteration matches only a source without one, so iteration 0 and
// none stay apart.
bool matchesSource(const WorkflowStepRecord& record, const WorkflowRunLog::Source& source) {
  return platform::canonicallyEqual(record.stepID, source.stepID) && record.iteration == source.iteration;
}

// Fails as a whole when a record holds something JSON cannot express, such as an infinite number;
// no partial text is returned.
std::expected<std::string, platform::JsonWriteError> encodeWorkflowRunLog(const WorkflowRunLog& log) {
  nlohmann::ordered_json records = nlohmann::ordered_json::array();
  for (const WorkflowStepRecord& record : log.records) records.push_back(core::toJson(record));
  nlohmann::ordered_json document = nlohmann::ordered_json::object();
  document["records"] = std::move(records);
  document["workflowDigest"] = log.workflowDigest;
  // The default options sort the keys of every object, the records' too.
  return platform::writeJson(document);
}

std::expected<std::string, StoreWriteError> storedStepLogText(const WorkflowRunLog& log) {
  auto text = encodeWorkflowRunLog(log);
  if (!text) return std::unexpected(StoreWriteError(StoreWriteErrorKind::unwritableJson));
  return std::move(*text);
}

// Reads all or nothing: one bad record gives no log. Skipping it instead would shift the positions
// at which retryAutomationRun cuts and could hide a failed step. Callers get no reason for the
// failure, just the absence of a log.
std::optional<WorkflowRunLog> decodeWorkflowRunLog(std::string_view text) {
  auto document = platform::parseJsonObject(text);
  if (!document) return std::nullopt;
  auto records = platform::requiredArray(*document, "records");
  if (!records) return std::nullopt;
  auto digest = platform::requiredString(*document, "workflowDigest");
  if (!digest) return std::nullopt;

  WorkflowRunLog log{std::move(*digest), {}};
  log.records.reserve((*records)->size());
  for (std::size_t index = 0; index < (*records)->size(); ++index) {
    auto record = core::workflowStepRecordFromJson((**records)[index], platform::elementPath("records", index));
    if (!record) return std::nullopt;
    log.records.push_back(std::move(*record));
  }
  return log;
}

// Works on a copy and leaves the argument alone. Text inputs, text outputs and filing previews go;
// ID lists stay, and so does everything in an exit.
WorkflowRunLog clearedStepLog(const WorkflowRunLog& log) {
  WorkflowRunLog cleared = log;
  for (WorkflowStepRecord& record : cleared.records) {
    // The type check matters: resetting the field outright would also remove the note and session
    // IDs that a cleared log keeps.
    if (record.input && record.input->isText()) record.input.reset();
    if (record.output && record.output->isText()) record.output.reset();
    if (record.filed) record.filed = record.filed->withoutPreview();
  }
  return cleared;
}

// Lists the texts that exits sent, one per source, in the order of each source's first exit. Exits
// from w2, w1 and w1 again give two entries, w2 before w1.
std::vector<ExitSourceOutput> exitSourceOutputs(const WorkflowRunLog& log) {
  std::vector<ExitSourceOutput> delivered;
  // Membership goes by canonical equality, so two spellings of the same step ID count as one
  // source.
  std::unordered_set<WorkflowRunLog::Source> taken;
  for (const WorkflowStepRecord& record : log.records) {
    if (!record.exit) continue;
    WorkflowRunLog::Source source{record.exit->sourceStepID, record.exit->sourceIteration};
    // The search covers the whole log, not just the records before this exit, so a write recorded
    // after the exit would be the one chosen.
    const WorkflowStepRecord* written = latestCompletedWrite(log, source);
    if (written == nullptr) continue;
    const std::string* text = outputText(*written);
    // Skips a write that produced ID lists and a source already listed. There is no fallback: if
    // the latest completed write holds IDs, an earlier text of the same step is not used.
    if (text == nullptr || taken.contains(source)) continue;
    delivered.push_back(ExitSourceOutput{source.iteration, *text});
    taken.insert(std::move(source));
  }
  return delivered;
}

// Gives the same answer, none, whether the step has no completed write in that iteration or its
// latest one produced IDs instead of text.
std::optional<std::string> writtenStepText(const WorkflowRunLog& log, std::string_view stepID,
                                           std::optional<std::int64_t> iteration) {
  const WorkflowStepRecord* written = latestCompletedWrite(log, WorkflowRunLog::Source{std::string(stepID), iteration});
  if (written == nullptr) return std::nullopt;
  const std::string* text = outputText(*written);
  return text ? std::optional<std::string>(*text) : std::nullopt;
}

// Returns a copy of the failed record nearest the end, so the result does not depend on the log
// staying alive.
std::optional<WorkflowStepRecord> lastFailedStepRecord(const WorkflowRunLog& log) {
  auto found = std::find_if(log.records.rbegin(), log.records.rend(), [](const WorkflowStepRecord& record) {
    return record.state == WorkflowStepRecord::State::failed;
  });
  if (found == log.records.rend()) return std::nullopt;
  return *found;
}

// Whether the full or the cleared log is stored depends on the run's flag, read in the same
// callback as the UPDATE. The status of the run plays no part. Anything that fails before the
// UPDATE leaves the stored log as it was.
std::expected<bool, StoreWriteError> saveStepLog(Store& store, std::string_view runID, const WorkflowRunLog& log) {
  return store.write([&](Connection& db) -> std::expected<bool, StoreWriteError> {
    auto select = db.prepare("SELECT is_result_cleared FROM automation_runs WHERE id = ?", runID);
    if (!select) return std::unexpected(select.error());
    auto cleared = select->fetchOne([](Statement& row) { return row.boolean(0); });
    if (!cleared) return std::unexpected(cleared.error());
    // Three layers are in play: the SQL outcome, whether a row was found, and the flag. This tests
    // the second; the flag itself is read with two dereferences below.
    if (!*cleared) return false;

    auto text = storedStepLogText(**cleared ? clearedStepLog(log) : log);
    if (!text) return std::unexpected(text.error());
    if (auto saved = db.run("UPDATE automation_runs SET step_log = ? WHERE id = ?", *text, runID); !saved) {
      return std::unexpected(saved.error());
    }
    return true;
  });
}

// The outcome has three shapes: an error, a success without a list when the run does not exist,
// and a list of those requested sessions that are linked once the inserts are done, including
// links made by earlier calls.
std::expected<std::optional<std::vector<std::string>>, StoreWriteError> linkRunToSessions(
    Store& store, std::string_view runID, std::span<const std::string> sessionIDs, bool found) {
  using Result = std::optional<std::vector<std::string>>;
  return store.write([&](Connection& db) -> std::expected<Result, StoreWriteError> {
    struct Run {
      std::string automationID;
      std::string trigger;
    };
    auto select = db.prepare("SELECT automation_id, automation_trigger FROM automation_runs WHERE id = ?", runID);
    if (!select) return std::unexpected(select.error());
    auto run = select->fetchOne([](Statement& row) -> std::expected<Run, platform::SqlError> {
      auto automationID = row.text(0);
      if (!automationID) return std::unexpected(automationID.error());
      auto trigger = row.text(1);
      if (!trigger) return std::unexpected(trigger.error());
      return Run{std::move(*automationID), std::move(*trigger)};
    });
    if (!run) return std::unexpected(run.error());
    if (!*run) return Result();

    // The view may point into the fetched run, which stays alive until the callback returns and so
    // outlasts the inserts.
    const std::string_view triggerText = found ? std::string_view("found") : std::string_view((*run)->trigger);
    if (auto linked = insertRunSessionLinks(db, runID, (*run)->automationID, triggerText, sessionIDs); !linked) {
      return std::unexpected(linked.error());
    }

    // The links are read back because an ignored insert is not an error: a session that does not
    // exist, or a link the table refuses, passes silently and shows up only as a missing row.
    auto links = db.prepare("SELECT session_id FROM automation_run_sessions WHERE run_id = ?", runID);
    if (!links) return std::unexpected(links.error());
    auto linkedIDs = links->fetchAll([](Statement& row) { return row.text(0); });
    if (!linkedIDs) return std::unexpected(linkedIDs.error());
    const std::set<std::string, std::less<>> linked(linkedIDs->begin(), linkedIDs->end());

    std::vector<std::string> result;
    // Walking the request rather than the rows keeps the caller's order and repeats, and leaves
    // out links that were not asked for.
    for (const std::string& sessionID : sessionIDs) {
      if (linked.contains(sessionID)) result.push_back(sessionID);
    }
    return Result(std::move(result));
  });
}

// Runs on a connection handed in, so its rows belong to whatever write the caller has open. It
// stops at the first SQL error.
std::expected<void, platform::SqlError> insertRunSessionLinks(Connection& db, std::string_view runID,
                                                              std::string_view automationID,
                                                              std::string_view triggerText,
                                                              std::span<const std::string> sessionIDs) {
  for (const std::string& sessionID : sessionIDs) {
    // Selecting from sessions makes an unknown ID insert no row at all. A link that already exists
    // is ignored, so it keeps the trigger it was first stored with.
    if (auto linked = db.run("INSERT OR IGNORE INTO automation_run_sessions "
                             "(run_id, session_id, automation_id, automation_trigger) "
                             "SELECT ?, id, ?, ? FROM sessions WHERE id = ?",
                             runID, automationID, triggerText, sessionID);
        !linked) {
      return linked;
    }
  }
  return {};
}

// Puts a failed or timed-out run back in the queue with the part of its log that is still good.
// Naming a step cuts the log at that failure; naming none is accepted only when no record failed.
// False means the run was left untouched.
std::expected<bool, StoreWriteError> retryAutomationRun(Store& store, std::string_view runID,
                                                        std::optional<std::string> stepID,
                                                        std::optional<std::int64_t> iteration, platform::Date now) {
  // Converting the time first means one that cannot be stored is reported before the database is
  // touched.
  auto nowMilliseconds = storedMilliseconds(now);
  if (!nowMilliseconds) return std::unexpected(nowMilliseconds.error());
  return store.write([&](Connection& db) -> std::expected<bool, StoreWriteError> {
    auto select = db.prepare(
        "SELECT step_log FROM automation_runs WHERE id = ? AND status IN ('failed', 'timeout') "
        "AND automation_trigger <> 'live'",
        runID);
    if (!select) return std::unexpected(select.error());
    auto stored = select->fetchOne([](Statement& row) { return textOrNone(row, 0); });
    if (!stored) return std::unexpected(stored.error());
    // Covers a run that is missing or has the wrong status or trigger, and one whose log is NULL
    // or not text.
    if (!*stored || !**stored) return false;
    auto log = decodeWorkflowRunLog(***stored);
    if (!log) return false;

    const auto failed = [](const WorkflowStepRecord& record) {
      return record.state == WorkflowStepRecord::State::failed;
    };
    // Starting at the full size means that nothing is cut unless a failed step is named.
    std::size_t cut = log->records.size();
    if (stepID) {
      const WorkflowRunLog::Source source{*stepID, iteration};
      // Takes the first failed record of that source, counting from the front. With a completed, a
      // failed and a completed record, naming the failed one gives a cut of 1, and the third
      // record is dropped with it.
      auto at = std::find_if(log->records.begin(), log->records.end(), [&](const WorkflowStepRecord& record) {
        return failed(record) && matchesSource(record, source);
      });
      if (at == log->records.end()) return false;
      cut = static_cast<std::size_t>(at - log->records.begin());
    } else if (std::any_of(log->records.begin(), log->records.end(), failed)) {
      // The log does contain a failure but the caller named none, so there is no place to cut and
      // the retry is refused.
      return false;
    }
    // The cut never exceeds the current size, so this can only shorten the log.
    log->records.resize(cut);

    auto text = storedStepLogText(*log);
    if (!text) return std::unexpected(text.error());
    // This UPDATE goes by ID alone and relies on the SELECT above for the checks of status and
    // trigger. The result column is left out, so the earlier result survives the retry.
    if (auto requeued = db.run(
            "UPDATE automation_runs SET status = 'pending', queued_at = ?, started_at = NULL, ended_at = NULL, "
            "note = NULL, step_log = ? WHERE id = ?",
            *nowMilliseconds, *text, runID);
        !requeued) {
      return std::unexpected(requeued.error());
    }
    return true;
  });
}

// True means the body is in the run's thread, whether posted now or before. False covers a body of
// another kind, a missing or trial run, and a full thread.
std::expected<bool, StoreWriteError> openWorkflowRunThread(Store& store, std::string_view runID,
                                                           const core::AssistantMessageBody& body,
                                                           platform::Date now) {
  if (!isWorkflowRunBody(body)) return false;
  auto nowMilliseconds = storedMilliseconds(now);
  if (!nowMilliseconds) return std::unexpected(nowMilliseconds.error());
  return store.write([&](Connection& db) -> std::expected<bool, StoreWriteError> {
    auto select = db.prepare("SELECT is_trial FROM automation_runs WHERE id = ?", runID);
    if (!select) return std::unexpected(select.error());
    auto isTrial = select->fetchOne([](Statement& row) { return row.boolean(0); });
    if (!isTrial) return std::unexpected(isTrial.error());
    // Trial runs never get a thread.
    if (!*isTrial || **isTrial) return false;

    // On a conflict the existing thread keeps its ID and times, so the fresh UUID may go unused.
    // That is why the ID is read back below instead of being taken from here.
    if (auto opened = db.run(
            "INSERT INTO assistant_threads (id, kind, automation_run_id, created_at, last_activity_at) "
            "VALUES (?, 'workflowRun', ?, ?, ?) ON CONFLICT DO NOTHING",
            platform::UUID::random().text(), runID, *nowMilliseconds, *nowMilliseconds);
        !opened) {
      return std::unexpected(opened.error());
    }
    auto thread = db.prepare("SELECT id FROM assistant_threads WHERE automation_run_id = ?", runID);
    if (!thread) return std::unexpected(thread.error());
    auto threadID = thread->fetchOne([](Statement& row) { return row.text(0); });
    if (!threadID) return std::unexpected(threadID.error());
    if (!*threadID) return false;

    auto messages = db.prepare("SELECT body FROM assistant_messages WHERE thread_id = ?", **threadID);
    if (!messages) return std::unexpected(messages.error());
    auto bodies = messages->fetchAll([](Statement& row) { return textOrNone(row, 0); });
    if (!bodies) return std::unexpected(bodies.error());
    // Stored bodies are decoded and compared as values, so a difference in JSON layout does not
    // make a second message. Bodies that cannot be read never match, but they still count towards
    // the limit.
    for (const auto& stored : *bodies) {
      if (!stored) continue;
      auto posted = core::AssistantMessageBody::fromJsonText(*stored);
      if (posted && *posted == body) return true;
    }
    // Has to come after the duplicate search, or repeating a body in a full thread would report
    // false although it is already there.
    if (bodies->size() >= workflowRunThreadMessageLimit) return false;

    // Runs before each new message, so sessions linked to the run since the last post join the
    // thread too. A repeated body returns earlier and adds none.
    if (auto linked = db.run("INSERT OR IGNORE INTO assistant_thread_sessions (thread_id, session_id) "
                             "SELECT ?, session_id FROM automation_run_sessions WHERE run_id = ?",
                             **threadID, runID);
        !linked) {
      return std::unexpected(linked.error());
    }
    auto appended = appendAssistantMessage(db, **threadID, core::AssistantMessageRole::nuvaro, body, now);
    if (!appended) return std::unexpected(appended.error());
    return true;
  });
}

}  // namespace nuvaro::store

// Uses the canonical hash of the step ID so that equal spellings land together, as Source equality
// requires.
std::size_t std::hash<nuvaro::store::WorkflowRunLog::Source>::operator()(
    const nuvaro::store::WorkflowRunLog::Source& source) const noexcept {
  std::size_t seed = nuvaro::platform::canonicalHash(source.stepID);
  if (source.iteration) {
    // The leading 1 marks that an iteration follows: iteration 0 mixes in 1 and then 0, while no
    // iteration mixes in a single 0, so the two take different paths.
    nuvaro::core::combineHash(seed, 1);
    nuvaro::core::combineHash(seed, *source.iteration);
  } else {
    nuvaro::core::combineHash(seed, 0);
  }
  return seed;
}
