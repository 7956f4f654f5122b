// The row side of deleting recorded data: one session as a step of a larger
// write, and the rows of a whole deletion target with the attachments whose
// files are to go once the deletion has committed.
#pragma once

#include <cstdint>
#include <expected>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "core/intelligence/deletion_targets.h"
#include "platform/sql/connection.h"
#include "store/schema/store_write_error.h"

namespace nuvaro::store {

// What the rows of a deletion were: how many transcript segments went, and
// the ids of the attachments whose files are no longer listed.
struct DeletedRows {
  std::int64_t segments = 0;
  std::vector<std::string> attachmentIDs;
  bool operator==(const DeletedRows&) const = default;
};

// --- Steps inside the caller's write transaction --------------------------

// Deletes the session `sessionID`: its events first (other sessions'
// supersede chains repaired to the nearest surviving older event), then the
// session row, whose segments, speakers, derived rows, attachments, note
// links and automation runs follow by cascade and trigger. An unknown id
// deletes nothing. Returns the database's error.
std::expected<void, platform::SqlError> deleteSession(platform::Connection& db, std::string_view sessionID,
                                                      std::int64_t nowMilliseconds);

// Deletes the rows that `target` covers and sweeps what they orphan; for
// `all` also the notes, folders, automation runs, closed capture gaps,
// threads and the memory tables (settings and open gaps stay). Returns the
// count of removed segments with the attachments collected before anything
// was deleted (none for `all`, whose whole folder goes). Fails with the
// database's error or `invalidDate` for an instant with no millisecond count.
std::expected<DeletedRows, StoreWriteError> deleteRecordedRows(platform::Connection& db,
                                                               const core::DeletionTarget& target,
                                                               std::int64_t nowMilliseconds);

// --- Steps of a deletion in several transactions ---------------------------
// Each one deletes what its target deletes for the sessions that started
// before a bound, and the session-less rows that started before it, so every
// state between two of them is one that a deletion could leave, and running
// the whole target again finishes it.

// A bound above every session's start: the step takes what is left.
inline constexpr std::int64_t kAllSessions = std::numeric_limits<std::int64_t>::max();

// Which orphans a step of a retention or an interval deletion sweeps: every
// action item and job whose rows are gone, or only those whose rows the step
// itself deletes, which is the same for a store that held no orphans before
// the step, as the deletion's earlier steps leave it. The narrow sweep looks
// at the jobs of the sessions that go and at `crossCitingItems` alone (a JSON
// array of ids; see itemsCitingOtherSessionsBefore and
// itemsCitingSegmentsInInterval), rather than at every item's evidence.
struct OrphanSweep {
  bool wholeStore = true;
  std::string crossCitingItems = "[]";
};

// Deletes what a retention with the cut-off `cutOffMilliseconds` deletes
// (every session that started before it, whole, the session-less segments and
// closed capture gaps that started before it, old threads linked to no
// session) and sweeps what that orphans as `sweep` says; with the whole
// store's sweep, the same rows as `deleteRecordedRows` with a `before`
// target. Returns the database's error.
std::expected<DeletedRows, StoreWriteError> deleteRecordedRowsBefore(platform::Connection& db,
                                                                     std::int64_t cutOffMilliseconds,
                                                                     std::int64_t nowMilliseconds,
                                                                     const OrphanSweep& sweep = {});

// The ids, as a JSON array, of the action items that cite a segment outside
// their own session that a retention with the cut-off `cutOffMilliseconds`
// deletes: the only items its steps can orphan besides the items that go with
// their sessions. Returns the database's error.
std::expected<std::string, platform::SqlError> itemsCitingOtherSessionsBefore(platform::Connection& db,
                                                                              std::int64_t cutOffMilliseconds);

// Deletes what an `interval` target from `startMilliseconds` to
// `endMilliseconds` deletes of the sessions that started before
// `sessionsBeforeMilliseconds` and of the session-less segments that started
// before it, and sweeps what that orphans as `sweep` says; with
// `kAllSessions` and the whole store's sweep, the same rows as
// `deleteRecordedRows` with that target. Returns the database's error.
std::expected<DeletedRows, StoreWriteError> deleteRecordedRowsInInterval(platform::Connection& db,
                                                                         std::int64_t startMilliseconds,
                                                                         std::int64_t endMilliseconds,
                                                                         std::int64_t sessionsBeforeMilliseconds,
                                                                         std::int64_t nowMilliseconds,
                                                                         const OrphanSweep& sweep = {});

// The ids, as a JSON array, of the action items that cite a segment that
// overlaps `startMilliseconds`..`endMilliseconds`, of their own session or
// another: the only items the steps of that interval deletion can orphan
// besides those that go with their sessions, since a session that keeps some
// segments keeps its items. Returns the database's error.
std::expected<std::string, platform::SqlError> itemsCitingSegmentsInInterval(platform::Connection& db,
                                                                             std::int64_t startMilliseconds,
                                                                             std::int64_t endMilliseconds);

// The bound for the next step of a retention towards `cutOffMilliseconds`
// that takes the oldest sessions whole until they hold at least `segments`
// segments (at least the oldest session): the start of the next later
// session, or `cutOffMilliseconds` itself when no more sessions started
// before it. Returns the database's error.
std::expected<std::int64_t, platform::SqlError> retentionStepCutOff(platform::Connection& db,
                                                                    std::int64_t cutOffMilliseconds,
                                                                    std::int64_t segments);

// What an interval deletion's first step passes as the bound of the step before it.
inline constexpr std::int64_t kNoStepBefore = std::numeric_limits<std::int64_t>::min();

// The same for an interval deletion: the oldest sessions that started from
// `sessionsFromMilliseconds` (the bound of the step before, or from the oldest
// session with segments in the interval for `kNoStepBefore`) and before the
// interval's end, until their segments that overlap the interval number at
// least `segments`; `kAllSessions` when none is left after them.
std::expected<std::int64_t, platform::SqlError> intervalStepCutOff(platform::Connection& db,
                                                                   std::int64_t startMilliseconds,
                                                                   std::int64_t endMilliseconds,
                                                                   std::int64_t segments,
                                                                   std::int64_t sessionsFromMilliseconds);

}  // namespace nuvaro::store
