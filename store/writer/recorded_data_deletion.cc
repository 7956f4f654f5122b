#include "store/writer/recorded_data_deletion.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <variant>

#include "store/schema/single_values.h"
#include "store/schema/sql_condition.h"
#include "store/writer/capture_writes.h"
#include "store/writer/enrichment_writes.h"
#include "store/writer/event_writes.h"
#include "store/writer/job_queue.h"

namespace nuvaro::store {
namespace {

using platform::Connection;
using platform::SqlError;
using platform::Statement;

using Rows = std::expected<DeletedRows, StoreWriteError>;

// SQLite finds the rows that reference a deleted row through the referencing
// column, and two such columns have no index: without these, every deleted
// segment would scan all of `session_speakers` and every deleted event all of
// `assistant_threads`. They are built inside the deletion's own transaction
// and dropped before its commit, so the stored schema never holds them.
constexpr std::string_view kCreateLookupIndexes =
    "CREATE INDEX deletion_speakers_auto_segment ON session_speakers (auto_segment_id);"
    "CREATE INDEX deletion_threads_older_event ON assistant_threads (older_event_id);";
constexpr std::string_view kDropLookupIndexes =
    "DROP INDEX deletion_speakers_auto_segment;"
    "DROP INDEX deletion_threads_older_event;";

// Below this many segments, one session goes faster by the scans than by
// building the indexes over both tables.
constexpr std::int64_t kSessionSegmentsWorthIndexes = 200;

// Runs `deletion` between the creation and the drop of the lookup indexes.
// A failing deletion leaves them to the rollback of the transaction.
template <class F>
Rows withLookupIndexes(Connection& db, F&& deletion) {
  if (auto created = db.execute(kCreateLookupIndexes); !created) return std::unexpected(created.error());
  Rows rows = deletion();
  if (!rows) return rows;
  if (auto dropped = db.execute(kDropLookupIndexes); !dropped) return std::unexpected(dropped.error());
  return rows;
}

// Walks `sessions` (start and segment count, oldest first) until the ones
// taken hold `segments` (at least the oldest), and returns the start of the
// next session that started later than the last one taken, so that sessions
// starting at the same instant go together; `whenAllTaken` when the walk
// runs out.
std::expected<std::int64_t, SqlError> stepCutOff(Statement& sessions, std::int64_t segments, std::int64_t whenAllTaken) {
  std::int64_t taken = 0;
  std::optional<std::int64_t> lastStart;
  for (;;) {
    auto row = sessions.step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return whenAllTaken;
    auto start = sessions.int64(0);
    if (!start) return std::unexpected(start.error());
    if (lastStart && taken >= segments && *start > *lastStart) return *start;
    auto count = sessions.int64(1);
    if (!count) return std::unexpected(count.error());
    taken += *count;
    lastStart = *start;
  }
}

Rows deleteOneSession(Connection& db, const std::string& sessionID, std::int64_t now) {
  DeletedRows rows;
  auto attachments = textColumn(db, "SELECT id FROM attachments WHERE session_id = ?", sessionID);
  if (!attachments) return std::unexpected(attachments.error());
  rows.attachmentIDs = std::move(*attachments);
  auto segments = integerOrZero(db, "SELECT COUNT(*) FROM transcript_segments WHERE session_id = ?", sessionID);
  if (!segments) return std::unexpected(segments.error());
  rows.segments = *segments;
  auto deletion = [&]() -> Rows {
    if (auto deleted = deleteSession(db, sessionID, now); !deleted) return std::unexpected(deleted.error());
    if (auto swept = sweepOrphans(db); !swept) return std::unexpected(swept.error());
    return std::move(rows);
  };
  return rows.segments < kSessionSegmentsWorthIndexes ? deletion() : withLookupIndexes(db, deletion);
}

// Runs `sql` with `arguments` bound to its "?" placeholders in order.
std::expected<void, SqlError> runWith(Connection& db, const std::string& sql, const std::vector<SqlArgument>& arguments) {
  auto statement = db.prepare(sql);
  if (!statement) return std::unexpected(statement.error());
  if (auto bound = bindArguments(*statement, arguments); !bound) return std::unexpected(bound.error());
  return statement->run();
}

std::vector<SqlArgument> joined(std::vector<SqlArgument> first, const std::vector<SqlArgument>& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

// The rows one step of a deletion removes, named by selectors of their ids:
// the sessions that go whole and the segments that go.
struct DoomedRows {
  SqlCondition sessions;
  SqlCondition segments;
};

DoomedRows doomedBefore(std::int64_t before) {
  return {{"SELECT id FROM sessions WHERE started_at < ?", {before}},
          {"SELECT id FROM transcript_segments WHERE session_id IN (SELECT id FROM sessions WHERE started_at < ?) "
           "UNION ALL SELECT id FROM transcript_segments WHERE session_id IS NULL AND started_at < ?",
           {before, before}}};
}

// The segments a step of an interval deletion removes, as a condition on
// `transcript_segments`: those that overlap `start`..`end` (milliseconds) of
// the sessions that started before `sessionsBefore` and the session-less ones
// that started before it. For `kAllSessions` that is every segment that
// overlaps the interval, found through its start rather than through every
// session's segments.
SqlCondition intervalSegments(std::int64_t start, std::int64_t end, std::int64_t sessionsBefore) {
  if (sessionsBefore == kAllSessions) return {"started_at < ? AND ended_at > ?", {end, start}};
  return {"started_at < ? AND ended_at > ? AND (session_id IN (SELECT id FROM sessions WHERE started_at < ?) OR "
          "(session_id IS NULL AND started_at < ?))",
          {end, start, sessionsBefore, sessionsBefore}};
}

// A session goes whole when every one of its segments overlaps the interval.
DoomedRows doomedInInterval(const SqlCondition& segments, std::int64_t start, std::int64_t end) {
  return {{"SELECT s.id FROM sessions s WHERE s.id IN (SELECT session_id FROM transcript_segments WHERE " +
               segments.sql +
               ") AND NOT EXISTS (SELECT 1 FROM transcript_segments t WHERE t.session_id = s.id AND "
               "NOT (t.started_at < ? AND t.ended_at > ?))",
           joined(segments.arguments, {end, start})},
          {"SELECT id FROM transcript_segments WHERE " + segments.sql, segments.arguments}};
}

// Deletes the action items and jobs that removing `doomed` orphans: those of
// `itemIDs` (a JSON array) outside the doomed sessions that cite a doomed
// segment, and the jobs of the doomed sessions and of their attachments. It
// runs before those rows go, while they can still be named; an item of a
// doomed session goes with it by cascade.
std::expected<void, SqlError> sweepOrphansOf(Connection& db, const DoomedRows& doomed, std::string_view itemIDs) {
  if (itemIDs != "[]") {
    if (auto items = runWith(db,
                             "DELETE FROM action_items WHERE id IN (SELECT value FROM json_each(?)) AND session_id NOT IN (" +
                                 doomed.sessions.sql +
                                 ") AND json_valid(segment_ids) AND EXISTS (SELECT 1 FROM "
                                 "json_each(action_items.segment_ids) j WHERE j.value IN (" +
                                 doomed.segments.sql + "))",
                             joined(joined({std::string(itemIDs)}, doomed.sessions.arguments), doomed.segments.arguments));
        !items) {
      return items;
    }
  }
  return runWith(db,
                 "DELETE FROM jobs WHERE (type IN (?, ?, ?) AND target_id IN (" + doomed.sessions.sql +
                     ")) OR (type = ? AND target_id IN (SELECT id FROM attachments WHERE session_id IN (" +
                     doomed.sessions.sql + ")))",
                 joined(joined(joined({std::string(rawValue(JobType::metadataEnrichment)),
                                       std::string(rawValue(JobType::supersede)),
                                       std::string(rawValue(JobType::embedding))},
                                      doomed.sessions.arguments),
                               {std::string(rawValue(JobType::attachmentText))}),
                        doomed.sessions.arguments));
}

// The ids, as a JSON array, of the action items that cite a segment for which
// `citation` holds (over the segment `t` and the item `a`).
std::expected<std::string, SqlError> itemsCiting(Connection& db, const SqlCondition& citation) {
  auto ids = db.prepare(
      "SELECT json_group_array(a.id) FROM action_items a WHERE a.segment_ids <> '[]' AND json_valid(a.segment_ids) "
      "AND EXISTS (SELECT 1 FROM json_each(a.segment_ids) j JOIN transcript_segments t ON t.id = j.value WHERE " +
      citation.sql + ")");
  if (!ids) return std::unexpected(ids.error());
  if (auto bound = bindArguments(*ids, citation.arguments); !bound) return std::unexpected(bound.error());
  auto row = ids->fetchOne([](Statement& found) { return found.text(0); });
  if (!row) return std::unexpected(row.error());
  return row->value_or("[]");
}

// Deletes the segments that overlap `start`..`end` (milliseconds) of the
// sessions that started before `sessionsBefore`, and the session-less ones
// that started before it, with what follows from their removal. Sessions go
// whole: a session's overlapping segments all go in the same call.
Rows deleteInterval(Connection& db, std::int64_t start, std::int64_t end, std::int64_t sessionsBefore,
                    std::int64_t now, const OrphanSweep& sweep) {
  DeletedRows rows;
  // Only sessions that lose every segment lose their attachments.
  // Each attachment's session is looked at through its own segments, rather
  // than every segment of the interval in every step.
  auto attachments = textColumn(db,
                                "SELECT a.id FROM attachments a JOIN sessions s ON s.id = a.session_id "
                                "WHERE s.started_at < ? AND EXISTS (SELECT 1 FROM transcript_segments t WHERE "
                                "t.session_id = a.session_id AND t.started_at < ? AND t.ended_at > ?) "
                                "AND NOT EXISTS (SELECT 1 FROM transcript_segments t WHERE t.session_id = a.session_id "
                                "AND NOT (t.started_at < ? AND t.ended_at > ?))",
                                sessionsBefore, end, start, end, start);
  if (!attachments) return std::unexpected(attachments.error());
  rows.attachmentIDs = std::move(*attachments);

  const SqlCondition segments = intervalSegments(start, end, sessionsBefore);
  auto affectedSessions =
      db.prepare("SELECT DISTINCT session_id FROM transcript_segments WHERE session_id IS NOT NULL AND " + segments.sql);
  if (!affectedSessions) return std::unexpected(affectedSessions.error());
  if (auto bound = bindArguments(*affectedSessions, segments.arguments); !bound) return std::unexpected(bound.error());
  auto affected = affectedSessions->fetchAll([](Statement& row) { return row.text(0); });
  if (!affected) return std::unexpected(affected.error());
  if (!sweep.wholeStore) {
    if (auto swept = sweepOrphansOf(db, doomedInInterval(segments, start, end), sweep.crossCitingItems); !swept) {
      return std::unexpected(swept.error());
    }
  }
  if (auto deleted = runWith(db, "DELETE FROM transcript_segments WHERE " + segments.sql, segments.arguments);
      !deleted) {
    return std::unexpected(deleted.error());
  }
  rows.segments = db.changes();
  for (const std::string& sessionID : *affected) {
    if (auto fitted = reconcileSessionAfterRemoval(db, sessionID, now); !fitted) return std::unexpected(fitted.error());
    if (auto reset = resetSessionDerivedData(db, sessionID, now); !reset) return std::unexpected(reset.error());
    if (auto threads = db.run("DELETE FROM assistant_threads WHERE kind = 'question' AND id IN "
                              "(SELECT thread_id FROM assistant_thread_sessions WHERE session_id = ?)",
                              sessionID);
        !threads) {
      return std::unexpected(threads.error());
    }
  }
  if (sweep.wholeStore) {
    if (auto swept = sweepOrphans(db); !swept) return std::unexpected(swept.error());
  }
  return rows;
}

Rows deleteBefore(Connection& db, std::int64_t before, std::int64_t now, const OrphanSweep& sweep) {
  DeletedRows rows;
  auto attachments = textColumn(
      db, "SELECT a.id FROM attachments a JOIN sessions s ON s.id = a.session_id WHERE s.started_at < ?", before);
  if (!attachments) return std::unexpected(attachments.error());
  rows.attachmentIDs = std::move(*attachments);
  // The segments of the old sessions and the old session-less ones, each
  // counted through its index rather than by a walk over every segment.
  auto segments = integerOrZero(db,
                                "SELECT (SELECT COUNT(*) FROM transcript_segments WHERE session_id IN "
                                "(SELECT id FROM sessions WHERE started_at < ?)) + (SELECT COUNT(*) FROM "
                                "transcript_segments WHERE session_id IS NULL AND started_at < ?)",
                                before, before);
  if (!segments) return std::unexpected(segments.error());
  rows.segments = *segments;

  if (!sweep.wholeStore) {
    if (auto swept = sweepOrphansOf(db, doomedBefore(before), sweep.crossCitingItems); !swept) {
      return std::unexpected(swept.error());
    }
  }
  const SqlCondition oldSessions{"SELECT id FROM sessions WHERE started_at < ?", {before}};
  if (auto events = deleteEventsRepairingSupersedes(db, oldSessions, now); !events) {
    return std::unexpected(events.error());
  }
  for (std::string_view sql : {
           "DELETE FROM sessions WHERE started_at < ?;",
           "DELETE FROM transcript_segments WHERE session_id IS NULL AND started_at < ?;",
           "DELETE FROM capture_gaps WHERE ended_at IS NOT NULL AND started_at < ?;",
           "DELETE FROM assistant_threads WHERE kind != 'commitment' AND created_at < ? AND NOT EXISTS "
           "(SELECT 1 FROM assistant_thread_sessions ts WHERE ts.thread_id = assistant_threads.id)",
       }) {
    if (auto deleted = db.run(sql, before); !deleted) return std::unexpected(deleted.error());
  }
  if (sweep.wholeStore) {
    if (auto swept = sweepOrphans(db); !swept) return std::unexpected(swept.error());
  }
  return rows;
}

Rows deleteEverything(Connection& db) {
  DeletedRows rows;
  auto segments = integerOrZero(db, "SELECT COUNT(*) FROM transcript_segments");
  if (!segments) return std::unexpected(segments.error());
  rows.segments = *segments;
  if (auto deleted = db.execute(
          "DELETE FROM transcript_segments;"
          "DELETE FROM sessions;"
          "DELETE FROM notes;"
          "DELETE FROM folders;"
          "DELETE FROM automation_runs;"
          "DELETE FROM capture_gaps WHERE ended_at IS NOT NULL;"
          "DELETE FROM assistant_threads;"
          "DELETE FROM brain_item_sources;"
          "DELETE FROM brain_items;"
          "DELETE FROM brain_sources;"
          "DELETE FROM brain_tombstones;");
      !deleted) {
    return std::unexpected(deleted.error());
  }
  if (auto jobs = deleteOrphanJobs(db); !jobs) return std::unexpected(jobs.error());
  return rows;
}

}  // namespace

std::expected<void, SqlError> deleteSession(Connection& db, std::string_view sessionID, std::int64_t nowMilliseconds) {
  if (auto events = deleteEventsRepairingSupersedes(db, sessionIDSelector(sessionID), nowMilliseconds); !events) {
    return events;
  }
  return db.run("DELETE FROM sessions WHERE id = ?", sessionID);
}

std::expected<DeletedRows, StoreWriteError> deleteRecordedRowsBefore(Connection& db, std::int64_t cutOffMilliseconds,
                                                                     std::int64_t nowMilliseconds,
                                                                     const OrphanSweep& sweep) {
  return withLookupIndexes(db, [&] { return deleteBefore(db, cutOffMilliseconds, nowMilliseconds, sweep); });
}

std::expected<DeletedRows, StoreWriteError> deleteRecordedRowsInInterval(Connection& db, std::int64_t startMilliseconds,
                                                                         std::int64_t endMilliseconds,
                                                                         std::int64_t sessionsBeforeMilliseconds,
                                                                         std::int64_t nowMilliseconds,
                                                                         const OrphanSweep& sweep) {
  return withLookupIndexes(db, [&] {
    return deleteInterval(db, startMilliseconds, endMilliseconds, sessionsBeforeMilliseconds, nowMilliseconds, sweep);
  });
}

std::expected<std::string, SqlError> itemsCitingOtherSessionsBefore(Connection& db,
                                                                  std::int64_t cutOffMilliseconds) {
  return itemsCiting(db, {"t.session_id IS NOT a.session_id AND ((t.session_id IS NULL AND t.started_at < ?) OR "
                          "t.session_id IN (SELECT id FROM sessions WHERE started_at < ?))",
                          {cutOffMilliseconds, cutOffMilliseconds}});
}

std::expected<std::string, SqlError> itemsCitingSegmentsInInterval(Connection& db, std::int64_t startMilliseconds,
                                                                  std::int64_t endMilliseconds) {
  return itemsCiting(db, {"t.started_at < ? AND t.ended_at > ?", {endMilliseconds, startMilliseconds}});
}

std::expected<std::int64_t, SqlError> retentionStepCutOff(Connection& db, std::int64_t cutOffMilliseconds,
                                                          std::int64_t segments) {
  auto sessions = db.prepare(
      "SELECT s.started_at, (SELECT COUNT(*) FROM transcript_segments t WHERE t.session_id = s.id) FROM sessions s "
      "WHERE s.started_at < ? ORDER BY s.started_at",
      cutOffMilliseconds);
  if (!sessions) return std::unexpected(sessions.error());
  return stepCutOff(*sessions, segments, cutOffMilliseconds);
}

std::expected<std::int64_t, SqlError> intervalStepCutOff(Connection& db, std::int64_t startMilliseconds,
                                                         std::int64_t endMilliseconds, std::int64_t segments,
                                                         std::int64_t sessionsFromMilliseconds) {
  std::int64_t from = sessionsFromMilliseconds;
  if (from == kNoStepBefore) {
    auto oldest = db.prepare(
        "SELECT MIN(s.started_at) FROM transcript_segments t JOIN sessions s ON s.id = t.session_id "
        "WHERE t.started_at < ? AND t.ended_at > ?",
        endMilliseconds, startMilliseconds);
    if (!oldest) return std::unexpected(oldest.error());
    auto found = oldest->fetchOne([](Statement& row) { return row.optionalInt64(0); });
    if (!found) return std::unexpected(found.error());
    if (!*found || !**found) return kAllSessions;
    from = ***found;
  }
  // The walk goes by the sessions' starts, each session's segments counted
  // through its own index entries, so a step reads its own sessions rather
  // than every segment of the interval. A session it misses (one that
  // started after the interval's end, or before `from` and was given a
  // segment in the interval since) only makes the step smaller: the last
  // step deletes the whole interval's rest.
  auto sessions = db.prepare(
      "SELECT s.started_at, (SELECT COUNT(*) FROM transcript_segments t WHERE t.session_id = s.id "
      "AND t.started_at < ? AND t.ended_at > ?) FROM sessions s WHERE s.started_at >= ? AND s.started_at < ? "
      "ORDER BY s.started_at",
      endMilliseconds, startMilliseconds, from, endMilliseconds);
  if (!sessions) return std::unexpected(sessions.error());
  return stepCutOff(*sessions, segments, kAllSessions);
}

std::expected<DeletedRows, StoreWriteError> deleteRecordedRows(Connection& db, const core::DeletionTarget& target,
                                                               std::int64_t nowMilliseconds) {
  using Target = core::DeletionTarget;
  return std::visit(
      [&](const auto& value) -> Rows {
        using V = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<V, Target::Session>) {
          return deleteOneSession(db, value.id, nowMilliseconds);
        } else if constexpr (std::is_same_v<V, Target::Interval>) {
          auto start = storedMilliseconds(value.interval.start);
          if (!start) return std::unexpected(start.error());
          auto end = storedMilliseconds(value.interval.end);
          if (!end) return std::unexpected(end.error());
          return deleteRecordedRowsInInterval(db, *start, *end, kAllSessions, nowMilliseconds);
        } else if constexpr (std::is_same_v<V, Target::Before>) {
          auto before = storedMilliseconds(value.date);
          if (!before) return std::unexpected(before.error());
          return deleteRecordedRowsBefore(db, *before, nowMilliseconds);
        } else {
          return withLookupIndexes(db, [&] { return deleteEverything(db); });
        }
      },
      target.value);
}

}  // namespace nuvaro::store
