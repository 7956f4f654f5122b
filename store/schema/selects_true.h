// The test behind the store's EXISTS statements: whether a statement's first
// value is true.
#pragma once

#include <expected>
#include <string_view>

#include "platform/sql/connection.h"
#include "platform/sql/sql_error.h"

namespace nuvaro::store {

// True when `sql` with `values` bound gives a first row whose first column
// is a non-zero integer; false for no row or NULL. Fails with the database's
// error.
template <class... Vs>
std::expected<bool, platform::SqlError> selectsTrue(platform::Connection& connection, std::string_view sql,
                                                    const Vs&... values) {
  auto select = connection.prepare(sql, values...);
  if (!select) return std::unexpected(select.error());
  auto found = select->fetchOne([](platform::Statement& row) { return row.optionalBoolean(0); });
  if (!found) return std::unexpected(found.error());
  return *found && **found && ***found;
}

}  // namespace nuvaro::store
