// The memory importer: the one way memory items enter the database. One
// source (one version of one outside document) is recorded, its claims are
// placed and written, unsupported earlier items retired and adopted
// examples promoted, all in one write transaction.
#pragma once

#include <cstdint>
#include <expected>
#include <vector>

#include "core/memory/brain_source.h"
#include "platform/text/raw_values.h"
#include "platform/time/date.h"
#include "platform/uuid/uuid.h"
#include "store/memory/brain_write_error.h"
#include "store/writer/store.h"

namespace nuvaro::store {

enum class BrainImportOutcome { added, updated, unchanged, stale };
inline constexpr platform::RawValueTable<BrainImportOutcome, 4> kBrainImportOutcomeRawValues{{
    {BrainImportOutcome::added, "added"},
    {BrainImportOutcome::updated, "updated"},
    {BrainImportOutcome::unchanged, "unchanged"},
    {BrainImportOutcome::stale, "stale"},
}};

// What one import did. `itemIDs` has one id per stored claim, in claim
// order (an item two claims support is listed twice); `promotedIDs` the
// promoted items in force afterwards.
struct BrainImport {
  BrainImportOutcome outcome = BrainImportOutcome::added;
  std::vector<platform::UUID> itemIDs;
  std::vector<platform::UUID> promotedIDs;
  std::int64_t refusedAsInstruction = 0;
  bool operator==(const BrainImport&) const = default;
};

// Imports `source` at `now` in one write transaction. A stored newer
// version gives `stale` and an equal version with the same content hash
// `unchanged`, both writing nothing. Fails with `versionConflict` (an equal
// version with another hash), `invalidDate` or a database error; nothing is
// then written. Takes no lock: callers hold store.brainLock() around their
// own multi-step work.
std::expected<BrainImport, BrainWriteError> importBrainSource(Store& store, const core::BrainSource& source,
                                                              platform::Date now);

// The same inside the caller's write transaction on `db`.
std::expected<BrainImport, BrainWriteError> importBrainSource(platform::Connection& db,
                                                              const core::BrainSource& source, platform::Date now);

}  // namespace nuvaro::store
