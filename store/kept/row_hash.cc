#include "store/kept/row_hash.h"

#include <sqlite3.h>

#include <array>
#include <cstring>
#include <functional>
#include <utility>

#include "store/schema/single_values.h"

namespace nuvaro::store {
namespace {

// Adds one row of `count` values to `hash`: every argument's type and
// value; NULL and 0, 1 and '1' hash apart.
void addRow(std::uint64_t& hash, int count, sqlite3_value** values) {
  for (int index = 0; index < count; ++index) {
    const int type = sqlite3_value_type(values[index]);
    std::uint64_t value = 0;
    switch (type) {
      case SQLITE_INTEGER:
        value = static_cast<std::uint64_t>(sqlite3_value_int64(values[index]));
        break;
      case SQLITE_FLOAT: {
        const double real = sqlite3_value_double(values[index]);
        std::memcpy(&value, &real, sizeof value);
        break;
      }
      case SQLITE_TEXT:
      case SQLITE_BLOB: {
        const void* bytes = type == SQLITE_TEXT ? static_cast<const void*>(sqlite3_value_text(values[index]))
                                                : sqlite3_value_blob(values[index]);
        const auto size = static_cast<std::size_t>(sqlite3_value_bytes(values[index]));
        value = std::hash<std::string_view>{}(std::string_view(static_cast<const char*>(bytes), bytes ? size : 0));
        value ^= size;
        break;
      }
      default:
        break;
    }
    hash = ((hash ^ static_cast<std::uint64_t>(type)) * kHashMix + value) * kHashMix;
    hash ^= hash >> 29;
  }
  hash = (hash + 0x1F) * kHashMix;  // a row's end, so that rows do not run together
}

// The aggregate nuvaro_rows_hash(...): the rows' values, row after row.
void rowsHashStep(sqlite3_context* context, int count, sqlite3_value** values) {
  auto* hash = static_cast<std::uint64_t*>(sqlite3_aggregate_context(context, sizeof(std::uint64_t)));
  if (hash != nullptr) addRow(*hash, count, values);
}

// The aggregate nuvaro_rows_sum(...): the sum of one hash per row, in any
// order, so that a sum over some rows is the sum over every part of them.
// What one row adds to nuvaro_rows_sum.
std::uint64_t rowTerm(int count, sqlite3_value** values) {
  std::uint64_t row = 0;
  addRow(row, count, values);
  row ^= row >> 31;
  return row * kHashMix;
}

void rowsSumStep(sqlite3_context* context, int count, sqlite3_value** values) {
  auto* sum = static_cast<std::uint64_t*>(sqlite3_aggregate_context(context, sizeof(std::uint64_t)));
  if (sum != nullptr) *sum += rowTerm(count, values);
}

// The function nuvaro_row_term(...): what the row adds to nuvaro_rows_sum
// of the same values, for a caller that keeps each row's part.
void rowTermFunction(sqlite3_context* context, int count, sqlite3_value** values) {
  sqlite3_result_int64(context, static_cast<sqlite3_int64>(rowTerm(count, values)));
}

void rowsHashFinal(sqlite3_context* context) {
  auto* hash = static_cast<std::uint64_t*>(sqlite3_aggregate_context(context, 0));
  sqlite3_result_int64(context, hash == nullptr ? 0 : static_cast<sqlite3_int64>(*hash));
}

}  // namespace

std::expected<void, platform::SqlError> addRowHashFunctions(platform::Connection& connection) {
  if (connection.prepare("SELECT nuvaro_rows_hash(), nuvaro_rows_sum(), nuvaro_row_term()")) return {};
  using Step = void (*)(sqlite3_context*, int, sqlite3_value**);
  const std::array<std::pair<const char*, Step>, 2> aggregates{
      {{"nuvaro_rows_hash", rowsHashStep}, {"nuvaro_rows_sum", rowsSumStep}}};
  for (const auto& [name, step] : aggregates) {
    const int status = sqlite3_create_function_v2(connection.handle(), name, -1,
                                                  SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_DIRECTONLY, nullptr,
                                                  nullptr, step, rowsHashFinal, nullptr);
    if (status != SQLITE_OK) {
      return std::unexpected(platform::SqlError{platform::sqlErrorKind(status), status, sqlite3_errstr(status)});
    }
  }
  const int status = sqlite3_create_function_v2(connection.handle(), "nuvaro_row_term", -1,
                                                SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_DIRECTONLY, nullptr,
                                                rowTermFunction, nullptr, nullptr, nullptr);
  if (status != SQLITE_OK) {
    return std::unexpected(platform::SqlError{platform::sqlErrorKind(status), status, sqlite3_errstr(status)});
  }
  return {};
}

std::expected<std::uint64_t, platform::SqlError> statementsHash(platform::Connection& connection,
                                                                std::span<const std::string_view> statements) {
  if (auto added = addRowHashFunctions(connection); !added) return std::unexpected(added.error());
  std::uint64_t combined = 0;
  for (std::string_view sql : statements) {
    auto hash = integerOrZero(connection, sql);
    if (!hash) return std::unexpected(hash.error());
    combined = mixedHash(combined, static_cast<std::uint64_t>(*hash));
  }
  return combined;
}

}  // namespace nuvaro::store
