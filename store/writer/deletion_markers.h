// Markers of deletions whose files go after their commit: written before the
// commit, removed once the files are gone. The rule: a marker removes only
// what its own committed transaction deleted or what was there before that
// commit, and whether it committed is told from what only that transaction
// writes.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sql/connection.h"
#include "platform/sql/sql_error.h"
#include "store/writer/marked_items.h"
#include "store/writer/store.h"

namespace nuvaro::store {

// Marker files lie in the data folder under this prefix and a new UUID.
inline constexpr std::string_view kDeletionMarkerPrefix = ".deletion-";

// What a deletion still has to remove once it has committed.
struct DeletionMarker {
  enum class Kind {
    attachments,  // the files of `attachmentIDs` (those whose rows are gone)
    everything,   // `items`, when the row of `token` shows the commit
  };
  Kind kind = Kind::attachments;
  std::vector<std::string> attachmentIDs;
  // For `everything`: a new UUID, the key of a settings row that the
  // deletion's own transaction writes (markDeletionCommitted) and that is
  // cleared once the items are gone. Only that transaction ever writes it,
  // so no later write can make a deletion that never committed look
  // committed; and once cleared, the marker removes nothing more.
  std::string token;
  // For `everything`: what the data folder held before the commit.
  std::vector<MarkedItem> items;
  bool operator==(const DeletionMarker&) const = default;
};

// A marker found in the data folder; `marker` is none when the file is not a
// whole marker: one whose writing was cut short, before its deletion
// committed, or one of everything in an earlier form (naming a row the
// deletion removes), whose commit no later write lets anyone tell.
struct UnfinishedDeletion {
  std::string name;
  std::optional<DeletionMarker> marker;
};

// Writes `marker` as a new owner-only file in the data folder, synced with
// the folder entry, and returns its name; none, logged, when it cannot be
// written (the deletion then goes ahead without it).
std::optional<std::string> writeDeletionMarker(const Store& store, const DeletionMarker& marker);

// Removes the marker `name`, synced with the folder; a failure is logged.
void removeDeletionMarker(const Store& store, std::string_view name);

// The markers in the data folder, in name order; none when it cannot be listed.
std::vector<UnfinishedDeletion> unfinishedDeletions(const Store& store);

// Inside the deletion's transaction, once its marker of everything is on
// disk: writes the settings row of the marker's token, which commits with
// the deletion or not at all.
std::expected<void, platform::SqlError> markDeletionCommitted(platform::Connection& db, const DeletionMarker& marker);

// Finishes the deletion of everything whose marker `name` holds `marker`,
// with the caller holding the store's brainLock: when the row of its token
// is there, it committed: its items go (removeMarkedItems), the graph cache
// with them, then the row. Then the marker goes. A deletion that never
// committed loses nothing. When the row cannot be read or cleared, the
// marker stays for the next try, which removes no more than this one would.
void finishEverythingMarker(Store& store, std::string_view name, const DeletionMarker& marker);

// Finishes every deletion of everything that a marker in the data folder
// shows, as above.
void finishEverythingMarkers(Store& store);

// Finishes the deletions whose process ended between their marker and the
// removal of their files: of attachments (the files of rows that are gone
// go now, and the graph cache with them), of everything (as above), and
// removes the markers that are not whole. Run while the store is being
// opened for writing, before any write of the process can run and when no
// deletion of it can be under way.
void finishUnfinishedDeletions(Store& store);

}  // namespace nuvaro::store
