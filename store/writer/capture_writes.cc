/*
 * Turns captured segments, capture gaps and speaker names into rows. The two segment operations
 * prepare one CaptureStatements inside their write transaction and run its save per segment: the
 * session row, then the segment, then the removal of replaced segments and a sweep for orphans. An
 * error returned from any step leaves the transaction's body at once, so later steps never run on
 * a half-done state. The reconcile and sweep steps work on the caller's connection and open no
 * transaction, so their changes stand or fall with the caller's.
 */
#include "store/writer/capture_writes.h"

#include "core/common/white_space.h"

#include <utility>

#include "platform/text/graphemes.h"
#include "platform/text/trimming.h"
#include "platform/text/unicode_properties.h"
#include "store/writer/enrichment_writes.h"
#include "store/writer/event_writes.h"
#include "store/writer/job_queue.h"

namespace nuvaro::store {
namespace {

using platform::Connection;
using platform::SqlError;
using platform::Statement;

// Drops a success value the caller has no use for and lifts the SqlError into the wider
// StoreWriteError, so that plain database calls and date conversions can share one return type.
template <class T>
std::expected<void, StoreWriteError> asWriteResult(std::expected<T, SqlError> done) {
  if (!done) return std::unexpected(done.error());
  return {};
}

// The statements of saveCapture, prepared once per transaction and bound
// again for each segment.
class CaptureStatements {
 public:
  // The constructor is private, so an instance exists only when all five statements compiled; the
  // first that fails ends the preparation with its error.
  static std::expected<CaptureStatements, SqlError> prepare(Connection& db) {
    // A plain INSERT with no conflict clause: an id that is already stored makes it fail instead
    // of overwriting the session.
    auto createSession = db.prepare(
        "INSERT INTO sessions (id, started_at, ended_at, primary_app_bundle_id, primary_app_name) "
        "VALUES (?, ?, ?, ?, ?)");
    if (!createSession) return std::unexpected(createSession.error());
    // SQLite's two-argument MIN and MAX give NULL for a NULL argument, so a
    // session stored without an end keeps none.
    auto widenSession = db.prepare(
        "UPDATE sessions SET started_at = MIN(started_at, ?), ended_at = MAX(ended_at, ?), "
        "primary_app_bundle_id = ?, primary_app_name = ? WHERE id = ?");
    if (!widenSession) return std::unexpected(widenSession.error());
    auto insertSegment = db.prepare(
        "INSERT INTO transcript_segments (id, session_id, started_at, ended_at, source, app_bundle_id, app_name, "
        "window_title, speaker_role, text, speaker_id, speaker_confidence, voice_is_user) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    if (!insertSegment) return std::unexpected(insertSegment.error());
    auto sessionOfSegment = db.prepare("SELECT session_id FROM transcript_segments WHERE id = ?");
    if (!sessionOfSegment) return std::unexpected(sessionOfSegment.error());
    auto deleteSegment = db.prepare("DELETE FROM transcript_segments WHERE id = ?");
    if (!deleteSegment) return std::unexpected(deleteSegment.error());
    return CaptureStatements(std::move(*createSession), std::move(*widenSession), std::move(*insertSegment),
                             std::move(*sessionOfSegment), std::move(*deleteSegment));
  }

  // The session is written before the segment that refers to it. Widening an unknown session
  // changes no row and is no error by itself; the segment's insert is then what fails.
  std::expected<void, StoreWriteError> save(Connection& db, const core::Segment& segment, std::string_view sessionID,
                                            bool isNewSession, const std::optional<core::AppIdentity>& primaryApp,
                                            std::span<const std::string> replacedSegmentIDs) {
    // Both dates are converted before the first statement runs, so a date that cannot be stored
    // fails before this segment has changed anything.
    auto startedAt = storedMilliseconds(segment.startedAt);
    if (!startedAt) return std::unexpected(startedAt.error());
    auto endedAt = storedMilliseconds(segment.endedAt);
    if (!endedAt) return std::unexpected(endedAt.error());
    // These views point into the caller's primaryApp and are only used during this call. No
    // application binds NULL, which on widening overwrites the one stored before.
    const auto primaryBundleID = primaryApp ? std::optional<std::string_view>(primaryApp->bundleID) : std::nullopt;
    const auto primaryName = primaryApp ? std::optional<std::string_view>(primaryApp->name) : std::nullopt;

    if (isNewSession) {
      if (auto r = runWith(createSession_, sessionID, *startedAt, *endedAt, primaryBundleID, primaryName); !r) return r;
    } else {
      // Here the session id is bound last, for the WHERE clause. A session stored as 1000 to 5000
      // given a segment of 4000 to 7000 becomes 1000 to 7000; a segment inside the range leaves
      // the times alone.
      if (auto r = runWith(widenSession_, *startedAt, *endedAt, primaryBundleID, primaryName, sessionID); !r) return r;
    }

    const auto appBundleID = segment.app ? std::optional<std::string_view>(segment.app->bundleID) : std::nullopt;
    const auto appName = segment.app ? std::optional<std::string_view>(segment.app->name) : std::nullopt;
    // The new segment goes in before the replaced ones go out. If B replaces A, the only segment
    // of a session, B already keeps that session alive when A is deleted; in the other order the
    // session would be deleted as empty and B would have nothing to belong to.
    if (auto r = runWith(insertSegment_, segment.id, sessionID, *startedAt, *endedAt, core::rawValue(segment.source),
                         appBundleID, appName, segment.windowTitle, core::rawValue(segment.speakerRole), segment.text,
                         segment.speakerID, segment.speakerConfidence, segment.voiceIsUser);
        !r) {
      return r;
    }

    // The sweep looks at all action items, not at one session's, so it is skipped when nothing was
    // replaced and otherwise runs once, after the last removal.
    if (replacedSegmentIDs.empty()) return {};
    for (const std::string& replacedID : replacedSegmentIDs) {
      if (auto r = removeReplaced(db, replacedID); !r) return r;
    }
    return asWriteResult(sweepOrphans(db));
  }

 private:
  CaptureStatements(Statement createSession, Statement widenSession, Statement insertSegment,
                    Statement sessionOfSegment, Statement deleteSegment)
      : createSession_(std::move(createSession)),
        widenSession_(std::move(widenSession)),
        insertSegment_(std::move(insertSegment)),
        sessionOfSegment_(std::move(sessionOfSegment)),
        deleteSegment_(std::move(deleteSegment)) {}

  template <class... Vs>
  static std::expected<void, StoreWriteError> runWith(Statement& statement, const Vs&... values) {
    // SQLite refuses to bind values to a statement that has been stepped and not reset, so the
    // reset comes first. The values are bound in the order of the question marks in the SQL.
    statement.reset();
    if (auto bound = statement.bindAll(values...); !bound) return std::unexpected(bound.error());
    return asWriteResult(statement.run());
  }

  // Removes one replaced segment and what depended on it; an id that names
  // no segment, or a segment outside any session, is passed over.
  std::expected<void, StoreWriteError> removeReplaced(Connection& db, const std::string& replacedID) {
    // The session is looked up before the delete, because afterwards no row tells which session
    // the segment was in.
    sessionOfSegment_.reset();
    if (auto bound = sessionOfSegment_.bind(1, replacedID); !bound) return std::unexpected(bound.error());
    auto row = sessionOfSegment_.fetchOne([](Statement& found) { return found.optionalText(0); });
    if (!row) return std::unexpected(row.error());
    // Two absences are told apart by the types and treated alike: the outer optional is empty when
    // no row matched, the inner one when the row's session_id is NULL.
    if (!*row || !**row) return {};
    const std::string sessionID = std::move(***row);

    if (auto r = runWith(deleteSegment_, replacedID); !r) return r;
    // One clock reading serves both the event repair and the reset below, so their times agree.
    const std::int64_t now = currentTimeMilliseconds();
    if (auto r = asWriteResult(reconcileSessionAfterRemoval(db, sessionID, now)); !r) return r;
    // Only threads of kind 'question' go; threads of other kinds linked to the session are left by
    // this statement.
    if (auto r = asWriteResult(db.run("DELETE FROM assistant_threads WHERE kind = 'question' AND id IN "
                                      "(SELECT thread_id FROM assistant_thread_sessions WHERE session_id = ?)",
                                      sessionID));
        !r) {
      return r;
    }
    // The query has no condition on a job's state, so any job row for the session counts. It must
    // run before the final sweep, which deletes jobs.
    auto hadJobs = db.prepare("SELECT EXISTS(SELECT 1 FROM jobs WHERE target_id = ?)", sessionID);
    if (!hadJobs) return std::unexpected(hadJobs.error());
    auto anyJob = hadJobs->fetchOne([](Statement& found) { return found.boolean(0); });
    if (!anyJob) return std::unexpected(anyJob.error());
    // EXISTS gives one row in every case, so the fallback only unwraps the optional.
    if (anyJob->value_or(false)) return resetSessionDerivedData(db, sessionID, now);
    return {};
  }

  Statement createSession_;
  Statement widenSession_;
  Statement insertSegment_;
  Statement sessionOfSegment_;
  Statement deleteSegment_;
};

}  // namespace

// Fits the session to what is left, in an order where the last two statements exclude each other:
// the UPDATE needs a remaining segment, the DELETE needs none. Times are recomputed, not merged as
// in widening, so a session of 1000 to 7000 whose remaining segment spans 2000 to 4000 shrinks to
// that, and one stored without an end receives one.
std::expected<void, SqlError> reconcileSessionAfterRemoval(Connection& db, std::string_view sessionID,
                                                           std::int64_t nowMilliseconds) {
  if (auto events = deleteEventsRepairingSupersedes(db, sessionIDSelector(sessionID), nowMilliseconds); !events) {
    return events;
  }
  // Without the EXISTS condition, MIN and MAX over no rows would write NULL into both times of a
  // session about to be deleted.
  if (auto fitted =
          db.run("UPDATE sessions SET "
                 "started_at = (SELECT MIN(started_at) FROM transcript_segments WHERE session_id = sessions.id), "
                 "ended_at = (SELECT MAX(ended_at) FROM transcript_segments WHERE session_id = sessions.id) "
                 "WHERE id = ? AND EXISTS (SELECT 1 FROM transcript_segments WHERE session_id = sessions.id)",
                 sessionID);
      !fitted) {
    return fitted;
  }
  return db.run(
      "DELETE FROM sessions WHERE id = ? AND NOT EXISTS "
      "(SELECT 1 FROM transcript_segments WHERE session_id = sessions.id)",
      sessionID);
}

// One missing segment is enough to delete an item: with '["a","b"]' and only a still stored, the
// item goes. The json_valid test stands before json_each because json_each raises an error on
// malformed text, which would fail the whole statement.
std::expected<void, SqlError> sweepOrphans(Connection& db) {
  if (auto items =
          db.run("DELETE FROM action_items WHERE segment_ids <> '[]' AND (NOT json_valid(segment_ids) OR EXISTS ("
                 "SELECT 1 FROM json_each(action_items.segment_ids) j "
                 "WHERE j.value NOT IN (SELECT id FROM transcript_segments)))");
      !items) {
    return items;
  }
  return deleteOrphanJobs(db);
}

std::expected<void, StoreWriteError> saveCapture(Store& store, const core::Segment& segment, std::string_view sessionID,
                                                 bool isNewSession, const std::optional<core::AppIdentity>& primaryApp,
                                                 std::span<const std::string> replacedSegmentIDs) {
  // The statements are local to the lambda, so they are destroyed before the store can finish the
  // transaction.
  return store.write([&](Connection& db) -> std::expected<void, StoreWriteError> {
    auto statements = CaptureStatements::prepare(db);
    if (!statements) return std::unexpected(statements.error());
    return statements->save(db, segment, sessionID, isNewSession, primaryApp, replacedSegmentIDs);
  });
}

std::expected<void, StoreWriteError> saveCaptures(Store& store, std::span<const CaptureWrite> captures) {
  // An empty batch succeeds without opening a transaction.
  if (captures.empty()) return {};
  return store.write([&](Connection& db) -> std::expected<void, StoreWriteError> {
    auto statements = CaptureStatements::prepare(db);
    if (!statements) return std::unexpected(statements.error());
    // The order matters, since a capture sees the rows of those before it: the first may open a
    // session, the second widen it with isNewSession false, and a third replace the first's
    // segment.
    for (const CaptureWrite& capture : captures) {
      if (auto saved = statements->save(db, capture.segment, capture.sessionID, capture.isNewSession,
                                        capture.primaryApp, capture.replacedSegmentIDs);
          !saved) {
        return saved;
      }
    }
    return {};
  });
}

// Dates are converted before the transaction is opened, so an invalid one never starts a write.
std::expected<void, StoreWriteError> openCaptureGap(Store& store, const core::CaptureGap& gap) {
  auto startedAt = storedMilliseconds(gap.startedAt);
  if (!startedAt) return std::unexpected(startedAt.error());
  std::optional<std::int64_t> endedAt;
  if (gap.endedAt) {
    auto end = storedMilliseconds(*gap.endedAt);
    if (!end) return std::unexpected(end.error());
    endedAt = *end;
  }
  const auto source = gap.source ? std::optional<std::string_view>(core::rawValue(*gap.source)) : std::nullopt;
  return store.write([&](Connection& db) {
    return asWriteResult(
        db.run("INSERT INTO capture_gaps (id, started_at, ended_at, reason, source) "
               "VALUES (?, ?, ?, ?, ?)",
               gap.id, *startedAt, endedAt, core::rawValue(gap.reason), source));
  });
}

std::expected<void, StoreWriteError> closeCaptureGap(Store& store, std::string_view gapID, platform::Date endedAt) {
  auto end = storedMilliseconds(endedAt);
  if (!end) return std::unexpected(end.error());
  return store.write([&](Connection& db) {
    // The IS NULL condition makes a second close keep the first end. Success does not tell whether
    // a gap was closed, as the count of changed rows is not looked at.
    return asWriteResult(db.run("UPDATE capture_gaps SET ended_at = ? WHERE id = ? AND ended_at IS NULL", *end, gapID));
  });
}

std::expected<void, StoreWriteError> closeOpenCaptureGaps(Store& store, platform::Date endedAt) {
  auto end = storedMilliseconds(endedAt);
  if (!end) return std::unexpected(end.error());
  return store.write([&](Connection& db) {
    // All open gaps get the same end, and finding none open is a success too.
    return asWriteResult(db.run("UPDATE capture_gaps SET ended_at = ? WHERE ended_at IS NULL", *end));
  });
}

// Trims before cutting, so that surrounding blanks do not use up the limit: three spaces and 42
// letters become the first 40 letters, not 37. The cut counts graphemes, so an emoji built from
// several code points is kept or dropped whole. Both steps work on views into the argument; only
// the result is copied.
std::optional<std::string> storedSpeakerUserName(std::optional<std::string_view> name) {
  const std::string_view trimmedName = platform::trimmed(name.value_or(std::string_view()), core::isWhiteSpaceOrLineBreak);
  const std::string_view kept = platform::graphemePrefix(trimmedName, kSpeakerUserNameLimit);
  if (kept.empty()) return std::nullopt;
  return std::string(kept);
}

std::expected<void, SqlError> setSpeakerUserName(Store& store, std::string_view speakerKey, std::string_view sessionID,
                                                 std::optional<std::string_view> name) {
  const std::optional<std::string> stored = storedSpeakerUserName(name);
  // One upsert covers both a first name and a later one. A CASE without ELSE yields NULL, so every
  // remembered-voice state but 'declined' is reset. Clearing a name keeps the row, with user_name
  // NULL and is_user_set still 1. The lambda refers to locals and must run before this function
  // returns.
  const auto write = [&](Connection& db) {
    return db.run(
        "INSERT INTO session_speakers (session_id, speaker_key, user_name, is_user_set) VALUES (?, ?, ?, 1) "
        "ON CONFLICT (session_id, speaker_key) DO UPDATE SET user_name = excluded.user_name, is_user_set = 1, "
        "remembered_voice_id = NULL, "
        "remembered_voice_state = CASE WHEN remembered_voice_state = 'declined' THEN 'declined' END",
        sessionID, speakerKey, stored);
  };
  // A name cleared is a name deleted; one renamed is an edit, which the
  // server's next cache write follows.
  return stored ? store.write(write) : store.writeDeleting(write);
}

}  // namespace nuvaro::store
