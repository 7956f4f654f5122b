// Markers of deletions whose files go after their commit: written before the commit, removed once the files are gone.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sql/connection.h"
#include "platform/sql/sql_error.h"
#include "store/writer/store.h"

namespace nuvaro::store {

// Marker files lie in the data folder under this prefix and a new UUID.
inline constexpr std::string_view kDeletionMarkerPrefix = ".deletion-";

// A row that a deletion of everything removes, named by its table and id,
// read inside the deletion's transaction before it deleted anything: the row
// being gone afterwards is what shows that the deletion committed.
struct DeletionWitness {
  std::string table;
  std::string id;
  bool operator==(const DeletionWitness&) const = default;
};

// What a deletion still has to remove once it has committed.
struct DeletionMarker {
  enum class Kind {
    attachments,  // the files of `attachmentIDs` (those whose rows are gone)
    everything,   // every file a deletion of everything removes
  };
  Kind kind = Kind::attachments;
  std::vector<std::string> attachmentIDs;
  // For `everything`: none when the store held no row for the deletion to
  // remove, so that the rows are as the deletion leaves them either way.
  std::optional<DeletionWitness> witness;
  bool operator==(const DeletionMarker&) const = default;
};

// A marker found in the data folder; `marker` is none when the file is not a
// whole marker, which can only be one whose writing was cut short, before its
// deletion committed.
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

// Inside the caller's transaction, before a deletion of everything: the first
// row it is to remove, looked for in the tables it empties; none when they
// are empty.
std::expected<std::optional<DeletionWitness>, platform::SqlError> deletionWitness(platform::Connection& db);

// Whether the deletion whose witness is `witness` committed: true when its
// row is gone (or there was none). A table the witness names that is none of
// those `deletionWitness` looks at counts as not committed.
std::expected<bool, platform::SqlError> witnessIsGone(platform::Connection& db,
                                                      const std::optional<DeletionWitness>& witness);

// Finishes the deletions of attachments that a process ended between their
// commit and the removal of their files (the files of rows that are gone go
// now, and the graph cache with them) and removes markers that are not
// whole; markers of everything are left to the memory writer
// (finishDeletionOfEverything). Run while the store is being opened, when
// no deletion of this process can be under way.
void finishAttachmentDeletions(Store& store);

}  // namespace nuvaro::store
