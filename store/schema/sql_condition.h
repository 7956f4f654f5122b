// SQL written by the store's own code at run time (a WHERE condition, a
// selector of ids) with the values of its "?" placeholders, and their binding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <variant>
#include <vector>

#include "platform/sql/sql_error.h"
#include "platform/sql/statement.h"

namespace nuvaro::store {

// One value bound to a "?" placeholder of a statement built at run time.
using SqlArgument = std::variant<std::nullptr_t, std::int64_t, double, std::string>;

// A piece of SQL with the arguments of its placeholders, in order. Values
// never become part of the text.
struct SqlCondition {
  std::string sql;
  std::vector<SqlArgument> arguments;
  bool operator==(const SqlCondition&) const = default;
};

// Binds `arguments` to the placeholders from `firstIndex` on and returns the
// index after the last one bound. Fails with `misuse` when the statement has
// fewer placeholders.
std::expected<int, platform::SqlError> bindArguments(platform::Statement& statement,
                                                     const std::vector<SqlArgument>& arguments, int firstIndex = 1);

}  // namespace nuvaro::store
