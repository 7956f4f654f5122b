/*
 * Moves rows of the jobs table between pending, running, completed and failed. The enqueue
 * functions insert pending rows with one SQL statement over the sessions that need work; a claim
 * turns a row to running and hands out its id, session and attempt count; the caller then
 * completes, fails or defers the job with that same value. The moves out of running match on the
 * running status, so a report on a job that is already pending again or deleted changes no row.
 * Functions that take a Store do their work in one write, while those that take a Connection are
 * steps for a write the caller has open.
 */
#include "store/writer/job_queue.h"

#include <bit>
#include <chrono>
#include <limits>
#include <unordered_set>

#include "core/intelligence/enrichment.h"
#include "store/schema/embedding_vectors.h"

namespace nuvaro::store {
namespace {

using platform::Connection;
using platform::SqlError;
using platform::Statement;

// What a claim read from the first pending row: either a readable job, or
// the row id of a row that could not be read.
struct ClaimCandidate {
  // Addresses the row when its own id is NULL or unreadable, which an update by id could not
  // reach.
  std::int64_t rowID = 0;
  std::optional<std::string> id;
  std::optional<std::string> target;
  std::optional<std::int64_t> attempts;
  // One missing field is enough to make the row unusable, because a Job needs all three.
  bool readable() const { return id && target && attempts; }
};

// The claim shared by the three session kinds.
// An unreadable head row is failed so that the rows behind it can be reached.
template <class Job>
std::expected<std::optional<Job>, StoreWriteError> claimSessionJob(Store& store, JobType type, platform::Date now) {
  // Converted before the write begins, so a date that cannot be stored fails without touching a
  // row.
  auto nowMilliseconds = storedMilliseconds(now);
  if (!nowMilliseconds) return std::unexpected(nowMilliseconds.error());
  return store.write([&](Connection& db) -> std::expected<std::optional<Job>, StoreWriteError> {
    // The join leaves out jobs whose session is gone. SQLite sorts NULL as the smallest value, so
    // descending order puts sessions without an end last; rowid settles what is still equal, in
    // favour of the smaller one.
    auto select = db.prepare(
        "SELECT j.rowid, j.id, j.target_id, j.attempts FROM jobs j JOIN sessions s ON s.id = j.target_id "
        "WHERE j.status = 'pending' AND j.type = ? "
        "ORDER BY s.ended_at DESC, s.started_at DESC, j.rowid LIMIT 1",
        rawValue(type));
    if (!select) return std::unexpected(select.error());
    // Each further round follows a row that was just failed and so left the pending set, which is
    // why the loop comes to an end.
    while (true) {
      auto head = select->fetchOne([](Statement& row) -> ClaimCandidate {
        ClaimCandidate candidate;
        // The columns are read leniently: a bad one leaves its field empty instead of failing the
        // whole fetch, so the loop can deal with that row and go on.
        candidate.rowID = row.int64(0).value_or(0);
        if (auto id = row.text(1)) candidate.id = std::move(*id);
        if (auto target = row.text(2)) candidate.target = std::move(*target);
        if (auto attempts = row.int64(3)) candidate.attempts = *attempts;
        return candidate;
      });
      if (!head) return std::unexpected(head.error());
      // No pending row is left. This is a success with an empty result, unlike the database error
      // above.
      if (!*head) return std::optional<Job>();
      ClaimCandidate& candidate = **head;
      if (!candidate.readable()) {
        // Uses the rowid, since the id may be the very column that could not be read. The attempt
        // count is left alone.
        if (auto failed = db.run("UPDATE jobs SET status = 'failed', updated_at = ? WHERE rowid = ?", *nowMilliseconds,
                                 candidate.rowID);
            !failed) {
          return std::unexpected(failed.error());
        }
        // The same select now finds the next row, as the failed one no longer matches the pending
        // status.
        continue;
      }
      // The new count is both stored and handed out, so the job's value agrees with its row: a
      // stored 0 becomes 1 on the first claim. Failing and deferring later work from the
      // handed-out number.
      const std::int64_t attempts = *candidate.attempts + 1;
      if (auto claimed = db.run("UPDATE jobs SET status = 'running', attempts = ?, updated_at = ? WHERE id = ?",
                                attempts, *nowMilliseconds, *candidate.id);
          !claimed) {
        return std::unexpected(claimed.error());
      }
      // The strings are moved only now, after the update above has used the id. Every Job type
      // must keep its fields in the order id, session, attempts for this initialization to fit.
      return std::optional<Job>(Job{std::move(*candidate.id), std::move(*candidate.target), attempts});
    }
  });
}

// Shared by the embedding and supersede failures. It adds the date check and the write around
// failRunningJob and passes on its answer, true only when the job has failed for good.
template <class Job>
std::expected<bool, StoreWriteError> failSessionJob(Store& store, const Job& job, bool permanent, platform::Date now) {
  auto nowMilliseconds = storedMilliseconds(now);
  if (!nowMilliseconds) return std::unexpected(nowMilliseconds.error());
  return store.write([&](Connection& db) -> std::expected<bool, StoreWriteError> {
    auto failed = failRunningJob(db, job.id, job.attempts, permanent, *nowMilliseconds);
    if (!failed) return std::unexpected(failed.error());
    return *failed;
  });
}

// Shared by the three session kinds: the date check and the write around deferRunningJob. The
// caller is not told whether the job was still running.
template <class Job>
std::expected<void, StoreWriteError> deferSessionJob(Store& store, const Job& job, platform::Date now) {
  auto nowMilliseconds = storedMilliseconds(now);
  if (!nowMilliseconds) return std::unexpected(nowMilliseconds.error());
  return store.write([&](Connection& db) -> std::expected<void, StoreWriteError> {
    if (auto deferred = deferRunningJob(db, job.id, job.attempts, *nowMilliseconds); !deferred) {
      return std::unexpected(deferred.error());
    }
    return {};
  });
}

}  // namespace

std::string_view rawValue(JobType type) { return platform::rawValue(kJobTypeRawValues, type); }

// The id travels as a bound argument and not as part of the SQL text, so its characters need no
// quoting.
SqlCondition sessionIDCondition(std::string_view sessionID) { return {"s.id = ?", {std::string(sessionID)}}; }

// Unlike sessionIDCondition this is a bare value, for SQL that needs the id itself and not a test
// on the alias s.
SqlCondition sessionIDSelector(std::string_view sessionID) { return {"?", {std::string(sessionID)}}; }

std::int64_t currentTimeMilliseconds() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// Selects and inserts in one statement, so a second call finds the pending rows of the first and
// adds no duplicates. A failed embedding job blocks its session too, so nothing here retries it.
// With another model, a session that has a completed job and embeddings of the old model is queued
// again, because the last condition holds back only sessions with no embeddings at all.
std::expected<void, StoreWriteError> enqueueEmbeddingJobs(Store& store, platform::Date now, std::string_view modelID) {
  auto nowMilliseconds = storedMilliseconds(now);
  if (!nowMilliseconds) return std::unexpected(nowMilliseconds.error());
  const std::string_view type = rawValue(JobType::embedding);
  return store.write([&](Connection& db) -> std::expected<void, StoreWriteError> {
    // The last condition keeps a session whose embedding completed with no
    // windows from being queued, claimed and completed again without end:
    // windows come from the transcript alone, so another try (or another
    // model) finds none either until the transcript changes, and a change
    // removes the session's jobs.
    auto queued = db.run(
        "INSERT INTO jobs (id, type, target_id, status, attempts, updated_at) "
        "SELECT lower(hex(randomblob(16))), ?, s.id, 'pending', 0, ? FROM sessions s "
        "WHERE (s.summary IS NOT NULL OR s.enrichment_failed = 1) "
        "AND EXISTS (SELECT 1 FROM transcript_segments t WHERE t.session_id = s.id) "
        "AND NOT EXISTS (SELECT 1 FROM embeddings e WHERE e.session_id = s.id AND e.model_id = ?) "
        "AND NOT EXISTS (SELECT 1 FROM jobs j WHERE j.target_id = s.id AND j.type = ? "
        "AND j.status IN ('pending', 'running', 'failed')) "
        "AND NOT (EXISTS (SELECT 1 FROM jobs j WHERE j.target_id = s.id AND j.type = ? AND j.status = 'completed') "
        "AND NOT EXISTS (SELECT 1 FROM embeddings e WHERE e.session_id = s.id))",
        type, *nowMilliseconds, modelID, type, type);
    if (!queued) return std::unexpected(queued.error());
    return {};
  });
}

std::expected<void, StoreWriteError> enqueueEnrichment(Store& store, std::string_view sessionID, platform::Date now) {
  auto nowMilliseconds = storedMilliseconds(now);
  if (!nowMilliseconds) return std::unexpected(nowMilliseconds.error());
  return store.write([&](Connection& db) -> std::expected<void, StoreWriteError> {
    if (auto queued = enqueueEnrichmentJobs(db, sessionIDCondition(sessionID), *nowMilliseconds); !queued) {
      return std::unexpected(queued.error());
    }
    return {};
  });
}

// The reset does not ask who holds a running job, so this must come before the first claim: a job
// claimed earlier would turn pending and could be handed out twice. Attempts stay as they are. A
// job interrupted at its third try returns with 3, is claimed with 4, and then fails for good on
// its first reported failure.
std::expected<void, StoreWriteError> prepareJobsAtLaunch(Store& store, platform::Date now) {
  auto nowMilliseconds = storedMilliseconds(now);
  if (!nowMilliseconds) return std::unexpected(nowMilliseconds.error());
  return store.write([&](Connection& db) -> std::expected<void, StoreWriteError> {
    if (auto reset = db.run("UPDATE jobs SET status = 'pending', updated_at = ? "
                            "WHERE status = 'running' AND type IN (?, ?, ?, ?)",
                            *nowMilliseconds, rawValue(JobType::metadataEnrichment), rawValue(JobType::supersede),
                            rawValue(JobType::embedding), rawValue(JobType::attachmentText));
        !reset) {
      return std::unexpected(reset.error());
    }
    // The condition "1" is true for every session and brings no arguments.
    if (auto queued = enqueueEnrichmentJobs(db, SqlCondition{"1", {}}, *nowMilliseconds); !queued) {
      return std::unexpected(queued.error());
    }
    return {};
  });
}

std::expected<std::optional<EmbeddingJob>, StoreWriteError> claimEmbeddingJob(Store& store, platform::Date now) {
  return claimSessionJob<EmbeddingJob>(store, JobType::embedding, now);
}

std::expected<std::optional<EnrichmentJob>, StoreWriteError> claimEnrichmentJob(Store& store, platform::Date now) {
  return claimSessionJob<EnrichmentJob>(store, JobType::metadataEnrichment, now);
}

std::expected<std::optional<SupersedeJob>, StoreWriteError> claimSupersedeJob(Store& store, platform::Date now) {
  return claimSessionJob<SupersedeJob>(store, JobType::supersede, now);
}

// Works in the order check, complete, replace, so both false results come before any embedding is
// touched. The completion is stamped with the current clock time, as the caller passes no date.
std::expected<bool, StoreWriteError> completeEmbeddingJob(Store& store, const EmbeddingJob& job,
                                                          std::span<const EmbeddedWindow> windows,
                                                          std::string_view modelID) {
  return store.write([&](Connection& db) -> std::expected<bool, StoreWriteError> {
    // The segments are read inside this write because the transcript may have changed since the
    // job was claimed.
    auto select = db.prepare("SELECT seq FROM transcript_segments WHERE session_id = ?", job.sessionID);
    if (!select) return std::unexpected(select.error());
    auto seqs = select->fetchAll([](Statement& row) { return row.int64(0); });
    if (!seqs) return std::unexpected(seqs.error());
    const std::unordered_set<std::int64_t> current(seqs->begin(), seqs->end());
    // Only the two ends of a window are looked up. With segments 0 to 5 stored, a window from 4 to
    // 7 is refused because 7 is gone. An empty list passes, and the job then completes without
    // windows.
    for (const auto& [window, vector] : windows) {
      if (window.sessionID != job.sessionID || current.empty() || !current.contains(window.firstSeq) ||
          !current.contains(window.lastSeq)) {
        return false;
      }
    }

    // Comes before the delete so that a job no longer running leaves the stored embeddings as they
    // are.
    auto completed = completeRunningJob(db, job.id, currentTimeMilliseconds());
    if (!completed) return std::unexpected(completed.error());
    if (!*completed) return false;

    // Limited to this model: the session's embeddings of other models stay.
    if (auto removed = db.run("DELETE FROM embeddings WHERE session_id = ? AND model_id = ?", job.sessionID, modelID);
        !removed) {
      return std::unexpected(removed.error());
    }
    auto insert = db.prepare(
        "INSERT OR REPLACE INTO embeddings (session_id, first_seq, last_seq, model_id, vector) VALUES (?, ?, ?, ?, ?)");
    if (!insert) return std::unexpected(insert.error());
    for (const auto& [window, vector] : windows) {
      // SQLite refuses new bindings on a statement that has run until it is reset. On the first
      // round the reset changes nothing.
      insert->reset();
      if (auto bound = insert->bindAll(job.sessionID, window.firstSeq, window.lastSeq, modelID, storedVectorBytes(vector));
          !bound) {
        return std::unexpected(bound.error());
      }
      if (auto stored = insert->run(); !stored) return std::unexpected(stored.error());
    }
    return true;
  });
}

std::expected<bool, StoreWriteError> failEmbeddingJob(Store& store, const EmbeddingJob& job, bool permanent,
                                                      platform::Date now) {
  return failSessionJob(store, job, permanent, now);
}

std::expected<bool, StoreWriteError> failSupersedeJob(Store& store, const SupersedeJob& job, bool permanent,
                                                      platform::Date now) {
  return failSessionJob(store, job, permanent, now);
}

std::expected<void, StoreWriteError> deferEmbeddingJob(Store& store, const EmbeddingJob& job, platform::Date now) {
  return deferSessionJob(store, job, now);
}

std::expected<void, StoreWriteError> deferEnrichmentJob(Store& store, const EnrichmentJob& job, platform::Date now) {
  return deferSessionJob(store, job, now);
}

std::expected<void, StoreWriteError> deferSupersedeJob(Store& store, const SupersedeJob& job, platform::Date now) {
  return deferSessionJob(store, job, now);
}

// The condition's text is placed into both statements, so it must refer to sessions by the alias
// s, and its arguments must be bound in both. The parentheses keep an OR inside it from escaping
// the tests that follow.
std::expected<void, SqlError> enqueueEnrichmentJobs(Connection& db, const SqlCondition& condition,
                                                    std::int64_t nowMilliseconds) {
  // Must run before the queueing: the empty summary is not NULL, so the second statement passes
  // these sessions over. It also makes them eligible in enqueueEmbeddingJobs, which asks for a
  // summary that is not NULL.
  const std::string markShort =
      "UPDATE sessions AS s SET summary = '' WHERE (" + condition.sql +
      ") AND s.summary IS NULL AND s.enrichment_failed = 0 "
      "AND ((SELECT COUNT(*) FROM transcript_segments t WHERE t.session_id = s.id) < ? "
      "OR (SELECT COALESCE(SUM(LENGTH(t.text)), 0) FROM transcript_segments t WHERE t.session_id = s.id) < ?)";
  auto mark = db.prepare(markShort);
  if (!mark) return std::unexpected(mark.error());
  // The placeholders are numbered by position, so the two limits follow the condition's arguments:
  // with "s.id = ?" they are numbers 2 and 3, with the condition "1" they are numbers 1 and 2.
  auto next = bindArguments(*mark, condition.arguments, 1);
  if (!next) return std::unexpected(next.error());
  if (auto bound = mark->bind(*next, core::minimumEnrichmentSegments); !bound) return bound;
  if (auto bound = mark->bind(*next + 1, core::minimumEnrichmentCharacters); !bound) return bound;
  if (auto marked = mark->run(); !marked) return marked;

  // An old failed or completed job does not hold a session back here; enrichment_failed and the
  // summary decide that.
  const std::string queueJobs =
      "INSERT INTO jobs (id, type, target_id, status, attempts, updated_at) "
      "SELECT lower(hex(randomblob(16))), ?, s.id, 'pending', 0, ? FROM sessions s WHERE (" +
      condition.sql +
      ") AND s.summary IS NULL AND s.enrichment_failed = 0 "
      "AND NOT EXISTS (SELECT 1 FROM jobs j WHERE j.target_id = s.id AND j.type = ? "
      "AND j.status IN ('pending', 'running'))";
  auto queue = db.prepare(queueJobs, rawValue(JobType::metadataEnrichment), nowMilliseconds);
  if (!queue) return std::unexpected(queue.error());
  // Type and time take the first two places, so the condition starts at 3. The type for the
  // duplicate check comes after it, at 4 when the condition has one argument.
  auto after = bindArguments(*queue, condition.arguments, 3);
  if (!after) return std::unexpected(after.error());
  if (auto bound = queue->bind(*after, rawValue(JobType::metadataEnrichment)); !bound) return bound;
  return queue->run();
}

// Takes two statements because target_id names a session for three of the types and an attachment
// for the fourth.
std::expected<void, SqlError> deleteOrphanJobs(Connection& db) {
  if (auto sessionJobs =
          db.run("DELETE FROM jobs WHERE type IN (?, ?, ?) AND target_id NOT IN (SELECT id FROM sessions)",
                 rawValue(JobType::metadataEnrichment), rawValue(JobType::supersede), rawValue(JobType::embedding));
      !sessionJobs) {
    return sessionJobs;
  }
  return db.run("DELETE FROM jobs WHERE type = ? AND target_id NOT IN (SELECT id FROM attachments)",
                rawValue(JobType::attachmentText));
}

std::expected<bool, SqlError> failRunningJob(Connection& db, std::string_view jobID, std::int64_t attempts,
                                             bool permanent, std::int64_t nowMilliseconds) {
  // Judged by the count the caller got from its claim, not by the stored one. With a limit of 3,
  // attempts 1 and 2 go back to pending and attempt 3 fails.
  const bool failsForGood = permanent || attempts >= kJobAttemptLimit;
  if (auto updated = db.run("UPDATE jobs SET status = ?, updated_at = ? WHERE id = ? AND status = 'running'",
                            failsForGood ? "failed" : "pending", nowMilliseconds, jobID);
      !updated) {
    return std::unexpected(updated.error());
  }
  // The change count belongs to the latest statement, so nothing may run between the update and
  // this line. False covers both a job put back for another try and one that was not running.
  return failsForGood && db.changes() > 0;
}

// Undoes the increment of the claim: a job claimed for the first time carries 1 and goes back with
// 0. Deferring can therefore repeat without using up the attempt limit.
std::expected<void, SqlError> deferRunningJob(Connection& db, std::string_view jobID, std::int64_t attempts,
                                              std::int64_t nowMilliseconds) {
  return db.run("UPDATE jobs SET status = 'pending', attempts = ?, updated_at = ? WHERE id = ? AND status = 'running'",
                attempts - 1, nowMilliseconds, jobID);
}

// The caller must look at the result before it writes what the job produced, since false means no
// running job of that id was found.
std::expected<bool, SqlError> completeRunningJob(Connection& db, std::string_view jobID, std::int64_t nowMilliseconds) {
  if (auto updated = db.run("UPDATE jobs SET status = 'completed', updated_at = ? WHERE id = ? AND status = 'running'",
                            nowMilliseconds, jobID);
      !updated) {
    return std::unexpected(updated.error());
  }
  return db.changes() > 0;
}

}  // namespace nuvaro::store
