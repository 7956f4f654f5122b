// The shared steps that write a session's commitments from an enrichment
// result and give each new one its assistant thread, run inside the caller's
// write transaction.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

#include "core/intelligence/action_item.h"
#include "platform/sql/connection.h"
#include "platform/sql/sql_error.h"
#include "store/schema/store_write_error.h"

namespace nuvaro::store {

// Reconciles session `sessionID`'s action items with `items` (in the result's
// order). The candidates are the session's rows, only the user's own unless
// `theirsWereMade`. An item matches the first remaining candidate with the
// same owner, owner speaker key and text (both trimmed of white space); a
// match gets the item's segment ids and due date, everything else of it is
// kept. An unmatched item becomes a new open row with its own commitment
// thread created at `nowMilliseconds`; candidates left unmatched are deleted
// with their threads. Fails with the database's error, `unwritableJson` for
// segment ids that are not valid UTF-8, or `invalidDate` for a due date with
// no millisecond count.
std::expected<void, StoreWriteError> saveEnrichedActionItems(platform::Connection& db,
                                                             std::span<const core::GroundedActionItem> items,
                                                             bool theirsWereMade, std::string_view sessionID,
                                                             std::int64_t nowMilliseconds);

// Gives action item `itemID` a new, unread commitment thread created at
// `nowMilliseconds`, unless it already has one. Fails with the database's error.
std::expected<void, platform::SqlError> ensureCommitmentThread(platform::Connection& db, std::string_view itemID,
                                                               std::int64_t nowMilliseconds);

}  // namespace nuvaro::store
