// deleteData: the user's deletion of recorded data (one session, an
// interval, everything before a cut-off, or everything) with the files that
// belonged to the deleted rows.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string_view>

#include "core/intelligence/deletion_targets.h"
#include "store/schema/store_write_error.h"
#include "store/writer/store.h"

namespace nuvaro::store {

// The data folder's folder of attachment intake.
inline constexpr std::string_view kIntakeInboxFolderName = "inbox";

// How a long deletion shares the writer with the capture while it runs: it
// deletes the oldest sessions in transactions that each hold the writer for
// about `transaction` (statements and commit), sized by the rate of the one
// before, and starts the next one no sooner than `pause` after the last one's
// commit. The pause outlasts the longest sleep of SQLite's busy handler
// (100 ms), so a writer of another connection that waits meanwhile gets its
// turn; the checkpoint after each commit runs within it.
struct DeletionPace {
  std::chrono::milliseconds transaction{1000};
  std::chrono::milliseconds pause{150};
  // Segments in the first transaction; later ones are sized by the rate the
  // one before reached.
  std::int64_t firstSegments = 2000;
};

// Deletes what `target` covers, then removes the files of the deleted rows:
// for `all` what the "Attachments" and "inbox" folders, the memory inbox and
// the memory-request folders held before the commit (walked by handle, a
// link in their place losing only the link; what arrived since stays, and
// so does an attachment file that a row names); for the others the files of
// the deleted attachments.
// A `session` or `all` target is one write transaction. A `before`
// (retention) or `interval` target is a series of them paced by `pace`, whole
// sessions oldest first: each one does to the sessions that started before
// some instant, and to the session-less rows that started before it, what the
// target does, and removes its attachments' files after its own commit, so a
// run cut short leaves a state the deletion could leave and is finished by
// the next one. One transaction would hold every other writer, the capture's
// included, for as long as the whole deletion takes. `all` holds the store's
// brainLock from before the transaction until its files are gone, and first
// finishes any earlier deletion of everything whose marker is still there.
// Before each commit whose files go after it, a marker of them is written to
// the data folder, and removed once they are gone; a process ended in
// between has the deletion finished by the next opening of the store
// (finishUnfinishedDeletions). A stepped deletion ends with a truncating
// checkpoint of the write-ahead log. Returns the number of transcript
// segments removed. Fails with the database's error
// or `invalidDate`; the failing transaction then deleted nothing and touched
// no file (transactions of a retention before it stay done). File removals
// that fail are logged, never reported.
std::expected<std::int64_t, StoreWriteError> deleteData(const std::shared_ptr<Store>& store,
                                                        const core::DeletionTarget& target,
                                                        const DeletionPace& pace = {});

// Finishes, under the store's brainLock, every deletion of everything that a
// marker in the data folder still shows, by the rule of the store's opening,
// which finishes them all before any write (finishEverythingMarkers):
// one that committed removes what was there before its commit, one that did
// not, or that is finished already, removes nothing. A deletion of
// everything holds the lock for its whole length, so a running one is never
// taken for a stopped one. The memory inbox and the request box run it
// before they take anything in, for a marker the opening could not remove.
void finishDeletionOfEverything(const std::shared_ptr<Store>& store);

}  // namespace nuvaro::store
