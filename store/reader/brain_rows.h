// Memory item rows as the reader and the memory writer read them: one
// brain_items row as an item or an entry, the item by id, and the stored
// source versions and received times of one service.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/memory/brain_item.h"
#include "core/memory/brain_review.h"
#include "platform/sql/connection.h"
#include "platform/sql/sql_error.h"
#include "platform/sql/statement.h"
#include "platform/text/raw_values.h"
#include "platform/time/date.h"
#include "platform/uuid/uuid.h"
#include "store/reader/store_reader.h"

namespace nuvaro::store {

// Who an item came from; a derived source wins over the actor.
enum class BrainSaidBy { user, other, ai, reread };
inline constexpr platform::RawValueTable<BrainSaidBy, 4> kBrainSaidByRawValues{{
    {BrainSaidBy::user, "self"},
    {BrainSaidBy::other, "other"},
    {BrainSaidBy::ai, "ai"},
    {BrainSaidBy::reread, "reread"},
}};

// "self", "other", "ai" or "reread".
std::string_view rawValue(BrainSaidBy saidBy);

// A memory item as lists show it.
struct BrainEntry {
  core::BrainItem item;
  platform::Date updatedAt = 0;
  std::optional<core::BrainReviewReason> reviewReason;
  BrainSaidBy saidBy = BrainSaidBy::user;
  bool operator==(const BrainEntry&) const = default;
};

// How many milliseconds an example or pending item lives without new evidence.
inline constexpr std::int64_t kBrainCandidateMilliseconds = 7776000000;

// The item of the current row of `row` (a "SELECT *" of brain_items) at
// `now`, with its first five sources and its shown status; none when its id,
// kind, status or applies_to cannot be read. Runs its sub-reads on `db`
// inside the caller's transaction; fails with the database's error. With
// `allSources`, every source of the item (brainItemSources) is left there
// too, from the same read.
std::expected<std::optional<core::BrainItem>, platform::SqlError> brainItemFromRow(
    const platform::Statement& row, platform::Date now, platform::Connection& db,
    std::vector<core::BrainSourceRef>* allSources = nullptr);

// The entry of the current row: the item with its update time, review
// reason and who said it; none exactly when brainItemFromRow gives none.
// `allSources` as for brainItemFromRow.
std::expected<std::optional<BrainEntry>, platform::SqlError> brainEntryFromRow(
    const platform::Statement& row, platform::Date now, platform::Connection& db,
    std::vector<core::BrainSourceRef>* allSources = nullptr);

// Every source of item `idText` (as stored), newest occurrence first, then by
// external id; a source linked by several claims counts once.
std::expected<std::vector<core::BrainSourceRef>, platform::SqlError> brainItemSources(platform::Connection& db,
                                                                                     std::string_view idText);

// The item `id` whatever its status, forgotten included; none when there is
// no such row or it cannot be read. Inside the caller's transaction.
std::expected<std::optional<core::BrainItem>, platform::SqlError> brainItem(platform::Connection& db,
                                                                           const platform::UUID& id,
                                                                           platform::Date now);
// The same in one read transaction of `reader`.
std::expected<std::optional<core::BrainItem>, platform::SqlError> brainItem(const StoreReader& reader,
                                                                           const platform::UUID& id,
                                                                           platform::Date now);

// External id to version of every stored source of `service` (the greater
// version of a repeated id).
std::expected<std::map<std::string, std::int64_t>, platform::SqlError> brainSourceVersions(platform::Connection& db,
                                                                                          std::string_view service);

// External id to received time of every stored source of `service` (the
// later time of a repeated id).
std::expected<std::map<std::string, platform::Date>, platform::SqlError> brainSourceReceivedTimes(
    platform::Connection& db, std::string_view service);

}  // namespace nuvaro::store
