// The row side of deleting recorded data: one session as a step of a larger
// write, and the rows of a whole deletion target with the attachments whose
// files are to go once the deletion has committed.
#pragma once

#include <cstdint>
#include <expected>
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

}  // namespace nuvaro::store
