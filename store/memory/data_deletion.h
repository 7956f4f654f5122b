// deleteData: the user's deletion of recorded data (one session, an
// interval, everything before a cut-off, or everything) with the files that
// belonged to the deleted rows.
#pragma once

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

// Deletes what `target` covers in one write transaction, then removes the
// files of the deleted rows: for `all` the "Attachments" and "inbox" folders
// (walked by handle, a link in their place losing only the link), the memory
// inbox and the memory-request files; for the others the files of the
// deleted attachments. `all` holds the store's brainLock from before the
// transaction until its files are gone. Returns the number of transcript
// segments removed. Fails with the database's error or `invalidDate`;
// nothing is then deleted and no file touched. File removals that fail are
// logged, never reported.
std::expected<std::int64_t, StoreWriteError> deleteData(const std::shared_ptr<Store>& store,
                                                        const core::DeletionTarget& target);

}  // namespace nuvaro::store
