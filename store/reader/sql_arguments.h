// Statement arguments built from query values: times, limits, LIKE patterns,
// full-text phrases and the session-scope condition shared by the reader's reads.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/intelligence/date_interval.h"
#include "core/intelligence/search_query.h"
#include "platform/sql/sql_error.h"
#include "platform/sql/statement.h"
#include "platform/time/date.h"

namespace nuvaro::store {

// One value bound to a "?" placeholder of a statement built at run time.
using SqlArgument = std::variant<std::nullptr_t, std::int64_t, double, std::string>;

// A condition of a WHERE clause with the arguments of its placeholders, in order.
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

// The date as a statement argument: milliseconds since 1970, rounded half away
// from zero. Fails with `misuse` for a date that is not finite or out of range,
// which no stored row could be compared with.
std::expected<std::int64_t, platform::SqlError> millisecondsArgument(platform::Date date);

// The two arguments of an interval-overlap condition, in this order: the
// interval's end, then its start (see millisecondsArgument for failures).
std::expected<std::array<std::int64_t, 2>, platform::SqlError> intervalOverlapArguments(
    const core::DateInterval& interval);

// The two arguments of a "(? IS NULL OR column > ?)" bound: both NULL when
// `bound` is absent, else its milliseconds twice.
std::expected<std::array<std::optional<std::int64_t>, 2>, platform::SqlError> optionalTimeBoundArguments(
    const std::optional<platform::Date>& bound);

// A LIMIT argument: SQLite reads a negative LIMIT as "no limit", so a
// negative limit is taken as 0.
std::int64_t clampedLimit(std::int64_t limit);

// The number of Unicode scalar values of `text` (not characters, not bytes);
// terms below 3 are matched with LIKE, longer ones through the trigram index.
std::size_t unicodeScalarCount(std::string_view text);

// `text` with "\" doubled first, then "%" and "_" each preceded by "\", for a
// LIKE with ESCAPE '\'.
std::string escapedLikeText(std::string_view text);

// The LIKE pattern ("%" + escaped text + "%") matching every text that
// contains `text` literally; used with "LIKE ? ESCAPE '\'".
std::string likeContainsPattern(std::string_view text);

// `text` as one quoted full-text phrase: inner double quotes doubled, the
// whole wrapped in double quotes, so no word of it is read as an operator.
std::string fullTextPhrase(std::string_view text);

// The condition that keeps the sessions of `scope` for the `sessions` alias
// `alias`: a counterpart compares the stored counterpart cut of spaces,
// U+3000, tabs, line feeds and carriage returns with the name cut of all
// white space; a session compares the id; everything is "1".
SqlCondition counterpartCondition(const core::RetrievalScope& scope, std::string_view alias);

}  // namespace nuvaro::store
