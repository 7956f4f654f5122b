// The error of store writes that can fail on the database or on a value the
// write has to turn into stored text.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <utility>

#include "platform/sql/sql_error.h"
#include "platform/time/date.h"

namespace nuvaro::store {

enum class StoreWriteErrorKind {
  database,        // SQLite refused a statement (see `sql`)
  unwritableJson,  // a value could not be written as JSON text (a non-finite number, invalid UTF-8)
  invalidDate,     // an instant that is not finite or does not fit in milliseconds since 1970
};

struct StoreWriteError {
  StoreWriteErrorKind kind = StoreWriteErrorKind::database;
  std::optional<platform::SqlError> sql;

  StoreWriteError() = default;
  // Database errors convert implicitly, so that transaction bodies can return them.
  StoreWriteError(platform::SqlError error) : kind(StoreWriteErrorKind::database), sql(std::move(error)) {}
  explicit StoreWriteError(StoreWriteErrorKind errorKind) : kind(errorKind) {}

  bool operator==(const StoreWriteError&) const = default;
};

// `date` as stored, in milliseconds since 1970; `invalidDate` when it has no
// such count (not finite, or out of range).
inline std::expected<std::int64_t, StoreWriteError> storedMilliseconds(platform::Date date) {
  auto milliseconds = platform::millisecondsSince1970(date);
  if (!milliseconds) return std::unexpected(StoreWriteError(StoreWriteErrorKind::invalidDate));
  return *milliseconds;
}

}  // namespace nuvaro::store
