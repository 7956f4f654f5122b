// Hashes of rows as SQLite hands their values to a function: the SQL
// functions nuvaro_rows_hash (the rows in the order a statement reads
// them), nuvaro_rows_sum (a sum of one hash per row, in any order) and
// nuvaro_row_term (one row's part of that sum), and one fingerprint of the
// hashes several statements select. It relies on each statement reading
// its rows in a fixed order (a table's or an index's), so that equal rows
// give equal hashes: equal hashes are then taken for equal rows.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

#include "platform/sql/connection.h"
#include "platform/sql/sql_error.h"

namespace nuvaro::store {

// Adds the three functions to `connection`, once: adding them again would
// make the connection prepare its kept statements anew. Each hashes every
// argument's type and value (NULL and 0, 1 and '1' hash apart). Fails with
// the database's error.
std::expected<void, platform::SqlError> addRowHashFunctions(platform::Connection& connection);

// `hash` with `value` mixed in, `tag` telling apart what the value stands for.
constexpr std::uint64_t kHashMix = 0x9E3779B97F4A7C15ull;
constexpr std::uint64_t mixedHash(std::uint64_t hash, std::uint64_t value, std::uint64_t tag = 1) {
  return (hash ^ value) * kHashMix + tag;
}

// The numbers `statements` select (each one row of one value, a hash of the
// functions above), mixed into one, as the caller's transaction sees them.
// Adds the functions first. Fails with the database's error.
std::expected<std::uint64_t, platform::SqlError> statementsHash(platform::Connection& connection,
                                                                std::span<const std::string_view> statements);

}  // namespace nuvaro::store
