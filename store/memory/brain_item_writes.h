// Forgetting, resolving and writing one memory item, with the reads that
// show which items an activation would replace.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/memory/brain_item.h"
#include "core/memory/brain_request.h"
#include "core/memory/brain_review.h"
#include "core/memory/brain_source.h"
#include "platform/sql/connection.h"
#include "platform/sql/sql_error.h"
#include "platform/time/date.h"
#include "platform/uuid/uuid.h"
#include "store/memory/brain_write_error.h"
#include "store/reader/store_reader.h"
#include "store/writer/store.h"

namespace nuvaro::store {

// What a caller last saw of an item: its update time, in milliseconds since
// 1970 as stored (so that a time quoted back by a request compares exactly),
// and its shown status.
struct BrainExpectation {
  std::int64_t updatedAt = 0;
  core::BrainEffectiveStatus status = core::BrainEffectiveStatus::active;
  bool operator==(const BrainExpectation&) const = default;
};

// An active item that activating another item would replace.
struct BrainReplacementTarget {
  platform::UUID id;
  std::string statement;
  bool operator==(const BrainReplacementTarget&) const = default;
};

// Marks item `id`, and every item with its fingerprint, forgotten (texts
// blanked, supersede links cut), blanks the summary of each of their sources
// that no item in force still cites, and writes the tombstones that keep the
// statement from coming back. False, writing nothing, when the item is
// missing, its applies-to text is unknown or `expectation` does not hold.
// One write transaction; fails with the database's error or `invalidDate`.
std::expected<bool, BrainWriteError> forgetBrainItem(Store& store, const platform::UUID& id,
                                                     const std::optional<BrainExpectation>& expectation,
                                                     platform::Date now);

// The same inside the caller's write transaction on `db`.
std::expected<bool, BrainWriteError> forgetBrainItem(platform::Connection& db, const platform::UUID& id,
                                                     const std::optional<BrainExpectation>& expectation,
                                                     platform::Date now);

// Makes a pending item a reference or active (replacing `replacing`, which
// must be exactly its replacement targets) and remembers the decision. Fails
// with `changed` (missing, not pending, not as expected, other targets),
// `notActivatable`, `invalidDate` or the database's error, writing nothing.
std::expected<void, BrainWriteError> resolveBrainItem(Store& store, const platform::UUID& id,
                                                      core::BrainReviewDecision decision,
                                                      const BrainExpectation& expecting,
                                                      const std::set<platform::UUID>& replacing, platform::Date now);

// The same inside the caller's write transaction on `db`, which is to be
// rolled back when it fails.
std::expected<void, BrainWriteError> resolveBrainItem(platform::Connection& db, const platform::UUID& id,
                                                      core::BrainReviewDecision decision,
                                                      const BrainExpectation& expecting,
                                                      const std::set<platform::UUID>& replacing, platform::Date now);

// The active items that activating item `id` would replace, first target
// first; none for a missing item. Inside the caller's transaction.
std::expected<std::vector<BrainReplacementTarget>, platform::SqlError> findReplacementTargets(platform::Connection& db,
                                                                                              const platform::UUID& id,
                                                                                              platform::Date now);
// The same in one read of `reader`.
std::expected<std::vector<BrainReplacementTarget>, platform::SqlError> brainReplacementTargets(
    const StoreReader& reader, const platform::UUID& id, platform::Date now);

// The targets an item made from `add` would have; empty, reading nothing,
// when the add's scope lacks a name it needs.
std::expected<std::vector<BrainReplacementTarget>, platform::SqlError> sameScopeItems(
    const StoreReader& reader, const core::BrainRequest::Add& add, platform::Date now);

// What writeBrainItem stored.
struct BrainWriteOutcome {
  platform::UUID itemID;
  core::BrainEffectiveStatus status = core::BrainEffectiveStatus::active;
  std::optional<core::BrainReviewReason> reviewReason;
  bool activationFailed = false;
  bool operator==(const BrainWriteOutcome&) const = default;
};

// Why writeBrainItem stored nothing.
struct BrainItemWriteError {
  enum class Kind {
    source,     // the add is no valid source line (see `source`)
    forgotten,  // the statement was forgotten before, or the policy kept it out
    store,      // the import or a read failed (see `store`)
  };
  Kind kind = Kind::store;
  std::optional<core::BrainSourceError> source;
  std::optional<BrainWriteError> store;
  bool operator==(const BrainItemWriteError&) const = default;
};

// Adds one item the user typed (service "nuvaro-manual"), under the store's
// brainLock for the import; with `activate`, a pending item is activated at
// once when its review reason allows (a failed activation is reported in
// the outcome, the item staying pending).
std::expected<BrainWriteOutcome, BrainItemWriteError> writeBrainItem(const std::shared_ptr<Store>& store,
                                                                     const core::BrainRequest::Add& add,
                                                                     bool activate, platform::Date now);

// Removes every entry of the data folder's "BrainInbox" folder, keeping the
// folder; a failed removal is logged and the next entry tried. Never fails.
void removeAllInboxFiles(const Store& store);

}  // namespace nuvaro::store
