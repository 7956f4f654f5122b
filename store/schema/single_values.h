// Small reads of one statement's values that the store's writes and reads
// share: the one integer a statement selects, and a column of texts.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sql/connection.h"
#include "platform/sql/sql_error.h"
#include "platform/sql/statement.h"

namespace nuvaro::store {

// The integer in the first column of the first row of `sql` with `values`
// bound; NULL or no row reads as 0. Fails with the database's error.
template <class... Vs>
std::expected<std::int64_t, platform::SqlError> integerOrZero(platform::Connection& db, std::string_view sql,
                                                              const Vs&... values) {
  auto statement = db.prepare(sql, values...);
  if (!statement) return std::unexpected(statement.error());
  auto found = statement->fetchOne([](platform::Statement& row) { return row.optionalInt64(0); });
  if (!found) return std::unexpected(found.error());
  return found->value_or(std::nullopt).value_or(0);
}

// The first column of every row of `sql` with `values` bound, NULL as none.
// Fails with the database's error.
template <class... Vs>
std::expected<std::vector<std::optional<std::string>>, platform::SqlError> optionalTextColumn(
    platform::Connection& db, std::string_view sql, const Vs&... values) {
  auto statement = db.prepare(sql, values...);
  if (!statement) return std::unexpected(statement.error());
  return statement->fetchAll([](platform::Statement& row) { return row.optionalText(0); });
}

// The first column of every row of `sql` with `values` bound, as text (a
// NULL fails with the column's error). Fails with the database's error.
template <class... Vs>
std::expected<std::vector<std::string>, platform::SqlError> textColumn(platform::Connection& db, std::string_view sql,
                                                                       const Vs&... values) {
  auto statement = db.prepare(sql, values...);
  if (!statement) return std::unexpected(statement.error());
  return statement->fetchAll([](platform::Statement& row) { return row.text(0); });
}

}  // namespace nuvaro::store
