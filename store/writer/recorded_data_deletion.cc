#include "store/writer/recorded_data_deletion.h"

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

Rows deleteOneSession(Connection& db, const std::string& sessionID, std::int64_t now) {
  DeletedRows rows;
  auto attachments = textColumn(db, "SELECT id FROM attachments WHERE session_id = ?", sessionID);
  if (!attachments) return std::unexpected(attachments.error());
  rows.attachmentIDs = std::move(*attachments);
  auto segments = integerOrZero(db, "SELECT COUNT(*) FROM transcript_segments WHERE session_id = ?", sessionID);
  if (!segments) return std::unexpected(segments.error());
  rows.segments = *segments;
  if (auto deleted = deleteSession(db, sessionID, now); !deleted) return std::unexpected(deleted.error());
  if (auto swept = sweepOrphans(db); !swept) return std::unexpected(swept.error());
  return rows;
}

Rows deleteInterval(Connection& db, const core::DateInterval& interval, std::int64_t now) {
  auto start = storedMilliseconds(interval.start);
  if (!start) return std::unexpected(start.error());
  auto end = storedMilliseconds(interval.end);
  if (!end) return std::unexpected(end.error());

  DeletedRows rows;
  // Only sessions that lose every segment lose their attachments.
  auto attachments = textColumn(db,
                                "SELECT a.id FROM attachments a WHERE a.session_id IN (SELECT session_id FROM "
                                "transcript_segments WHERE started_at < ? AND ended_at > ? AND session_id IS NOT NULL) "
                                "AND NOT EXISTS (SELECT 1 FROM transcript_segments t WHERE t.session_id = a.session_id "
                                "AND NOT (t.started_at < ? AND t.ended_at > ?))",
                                *end, *start, *end, *start);
  if (!attachments) return std::unexpected(attachments.error());
  rows.attachmentIDs = std::move(*attachments);

  auto affected = textColumn(db,
                             "SELECT DISTINCT session_id FROM transcript_segments WHERE started_at < ? AND ended_at > ? "
                             "AND session_id IS NOT NULL",
                             *end, *start);
  if (!affected) return std::unexpected(affected.error());
  if (auto deleted = db.run("DELETE FROM transcript_segments WHERE started_at < ? AND ended_at > ?", *end, *start);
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
  if (auto swept = sweepOrphans(db); !swept) return std::unexpected(swept.error());
  return rows;
}

Rows deleteBefore(Connection& db, platform::Date cutOff, std::int64_t now) {
  auto before = storedMilliseconds(cutOff);
  if (!before) return std::unexpected(before.error());

  DeletedRows rows;
  auto attachments = textColumn(
      db, "SELECT a.id FROM attachments a JOIN sessions s ON s.id = a.session_id WHERE s.started_at < ?", *before);
  if (!attachments) return std::unexpected(attachments.error());
  rows.attachmentIDs = std::move(*attachments);
  auto segments = integerOrZero(db,
                          "SELECT COUNT(*) FROM transcript_segments t LEFT JOIN sessions s ON s.id = t.session_id "
                          "WHERE s.started_at < ? OR (t.session_id IS NULL AND t.started_at < ?)",
                          *before, *before);
  if (!segments) return std::unexpected(segments.error());
  rows.segments = *segments;

  const SqlCondition oldSessions{"SELECT id FROM sessions WHERE started_at < ?", {*before}};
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
    if (auto deleted = db.run(sql, *before); !deleted) return std::unexpected(deleted.error());
  }
  if (auto swept = sweepOrphans(db); !swept) return std::unexpected(swept.error());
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

std::expected<DeletedRows, StoreWriteError> deleteRecordedRows(Connection& db, const core::DeletionTarget& target,
                                                               std::int64_t nowMilliseconds) {
  using Target = core::DeletionTarget;
  return std::visit(
      [&](const auto& value) -> Rows {
        using V = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<V, Target::Session>) {
          return deleteOneSession(db, value.id, nowMilliseconds);
        } else if constexpr (std::is_same_v<V, Target::Interval>) {
          return deleteInterval(db, value.interval, nowMilliseconds);
        } else if constexpr (std::is_same_v<V, Target::Before>) {
          return deleteBefore(db, value.date, nowMilliseconds);
        } else {
          return deleteEverything(db);
        }
      },
      target.value);
}

}  // namespace nuvaro::store
