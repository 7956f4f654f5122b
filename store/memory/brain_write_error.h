// The one error of the memory writer's operations: a database failure, a
// time that has no stored form, or one of the refusals of importing,
// resolving and forgetting.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <utility>

#include "platform/sql/sql_error.h"
#include "platform/time/date.h"
#include "store/schema/store_write_error.h"

namespace nuvaro::store {

enum class BrainWriteErrorKind {
  database,         // SQLite refused a statement (see `sql`)
  invalidDate,      // a time that is not finite or does not fit in milliseconds since 1970
  versionConflict,  // an import of a stored version with another content hash ("version_conflict")
  changed,          // a resolve found the item missing, not pending, or not as the caller saw it
  notActivatable,   // a resolve to activate an item whose review reason does not allow it
};

struct BrainWriteError {
  BrainWriteErrorKind kind = BrainWriteErrorKind::database;
  std::optional<platform::SqlError> sql;

  BrainWriteError() = default;
  // Database errors convert implicitly, so that transaction bodies can return them.
  BrainWriteError(platform::SqlError error) : kind(BrainWriteErrorKind::database), sql(std::move(error)) {}
  BrainWriteError(const StoreWriteError& error)
      : kind(error.kind == StoreWriteErrorKind::database ? BrainWriteErrorKind::database
                                                          : BrainWriteErrorKind::invalidDate),
        sql(error.sql) {}
  explicit BrainWriteError(BrainWriteErrorKind errorKind) : kind(errorKind) {}

  bool operator==(const BrainWriteError&) const = default;
};

// `date` in stored milliseconds; `invalidDate` when it has none.
inline std::expected<std::int64_t, BrainWriteError> brainMilliseconds(platform::Date date) {
  auto milliseconds = platform::millisecondsSince1970(date);
  if (!milliseconds) return std::unexpected(BrainWriteError(BrainWriteErrorKind::invalidDate));
  return *milliseconds;
}

// An optional date in stored milliseconds (none stays none).
inline std::expected<std::optional<std::int64_t>, BrainWriteError> brainMilliseconds(
    const std::optional<platform::Date>& date) {
  if (!date) return std::optional<std::int64_t>();
  auto milliseconds = brainMilliseconds(*date);
  if (!milliseconds) return std::unexpected(milliseconds.error());
  return std::optional<std::int64_t>(*milliseconds);
}

}  // namespace nuvaro::store
