// Small pieces shared by the search reads when they put a statement together
// from fixed condition texts and bound arguments.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sql/connection.h"
#include "platform/sql/sql_error.h"
#include "platform/sql/statement.h"
#include "store/schema/sql_condition.h"

namespace nuvaro::store {

// A list of conditions and, in the same order, the arguments of their
// placeholders. Only fixed texts enter `conditions`; every value goes to
// `arguments`.
struct ConditionList {
  std::vector<std::string> conditions;
  std::vector<SqlArgument> arguments;
  bool operator==(const ConditionList&) const = default;

  void add(std::string condition, std::vector<SqlArgument> values = {});
  void add(const SqlCondition& condition);
  void append(const ConditionList& other);
  // The conditions joined by " AND ".
  std::string joined() const;
};

// `pieces` joined with `separator` between them.
std::string joinedText(std::span<const std::string> pieces, std::string_view separator);

// The numbers as one JSON array text, for "rowid IN (SELECT value FROM
// json_each(?))": one argument however many rows.
std::string jsonIntegerArray(std::span<const std::int64_t> numbers);

// "(?, ?, ?)" with one placeholder per value; `separator` goes between them.
std::string placeholderList(std::size_t count, std::string_view separator = ", ");

// A keyset tiebreak read as a decimal 64-bit integer: an optional "+" or "-",
// then one or more ASCII digits and nothing else; none for any other text or
// a value out of range.
std::optional<std::int64_t> decimalTiebreak(std::string_view text);

// Prepares `sql` on `connection` and binds `arguments` from the first
// placeholder on. Fails with the database's error, or `misuse` when the
// statement has fewer placeholders than arguments.
std::expected<platform::Statement, platform::SqlError> preparedWith(platform::Connection& connection,
                                                                    const std::string& sql,
                                                                    const std::vector<SqlArgument>& arguments);

}  // namespace nuvaro::store
