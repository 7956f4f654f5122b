// A prepared SQLite statement: value binding, stepping, column reads by index and by name.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/sql/result_traits.h"
#include "platform/sql/sql_error.h"

struct sqlite3;
struct sqlite3_stmt;
struct sqlite3_value;

namespace nuvaro::platform {

namespace sql_detail {
struct CachedStatement;

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
}  // namespace sql_detail

// Values reach SQL only through binding: there is no way to splice a value
// into the statement's text. Parameters are numbered from 1 or named with their
// prefix (":id"). Bindable values: nullptr and std::nullopt (NULL), bool (0 or
// 1), integers up to 64 bits, floating-point numbers, text (anything that
// converts to std::string_view), blobs (std::span / std::vector of uint8_t or
// std::byte), and std::optional of any of these (NULL when empty).
//
// A statement belongs to the connection that prepared it and must not outlive
// it; like the connection, it is used by one thread at a time.
class Statement {
 public:
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  // Finalizes the statement, or resets it and hands it back to its connection's cache.
  ~Statement();

  // Binds `value` to parameter `index` (from 1). Fails with `misuse` for an index out of range.
  template <class V>
  std::expected<void, SqlError> bind(int index, const V& value) {
    using D = std::remove_cvref_t<V>;
    if constexpr (std::is_same_v<D, std::nullptr_t> || std::is_same_v<D, std::nullopt_t>) {
      return bindNull(index);
    } else if constexpr (sql_detail::IsOptional<D>::value) {
      if (!value) return bindNull(index);
      return bind(index, *value);
    } else if constexpr (std::is_same_v<D, bool>) {
      return bindInt64(index, value ? 1 : 0);
    } else if constexpr (std::is_integral_v<D>) {
      static_assert(std::is_signed_v<D> || sizeof(D) < sizeof(std::int64_t),
                    "unsigned 64-bit values do not fit SQLite's integers");
      return bindInt64(index, static_cast<std::int64_t>(value));
    } else if constexpr (std::is_floating_point_v<D>) {
      return bindDouble(index, static_cast<double>(value));
    } else if constexpr (std::is_convertible_v<const V&, std::string_view>) {
      return bindText(index, std::string_view(value));
    } else if constexpr (std::is_convertible_v<const V&, std::span<const std::uint8_t>>) {
      std::span<const std::uint8_t> bytes(value);
      return bindBlob(index, bytes.data(), bytes.size());
    } else if constexpr (std::is_convertible_v<const V&, std::span<const std::byte>>) {
      std::span<const std::byte> bytes(value);
      return bindBlob(index, bytes.data(), bytes.size());
    } else {
      static_assert(sizeof(D) == 0, "no SQLite binding for this type");
    }
  }

  // Binds `value` to the parameter called `name` (with its prefix, ":id").
  // Fails with `misuse` when the statement has no such parameter.
  template <class V>
  std::expected<void, SqlError> bind(std::string_view name, const V& value) {
    auto index = parameterIndex(name);
    if (!index) return std::unexpected(index.error());
    return bind(*index, value);
  }

  // Binds `values` to parameters 1, 2, … in order.
  template <class... Vs>
  std::expected<void, SqlError> bindAll(const Vs&... values) {
    std::expected<void, SqlError> result;
    int index = 0;
    ((result = result ? bind(++index, values) : result), ...);
    return result;
  }

  // The 1-based index of the parameter called `name`; `misuse` when there is none.
  std::expected<int, SqlError> parameterIndex(std::string_view name) const;

  // Runs the statement to its next row: true while a row is ready, false when it is done.
  std::expected<bool, SqlError> step();

  // Steps to the end, for statements that return no rows (or whose rows are not wanted).
  std::expected<void, SqlError> run();

  // Rewinds the statement so that it can run again; bindings are kept.
  void reset();
  // Sets every parameter back to NULL.
  void clearBindings();

  // Column reads on the current row. By index (from 0) or by name; names match
  // without regard to ASCII case, and the first of equal names wins. Fail with
  // `noSuchColumn` for an unknown column, `misuse` when no row is ready, and
  // `wrongType` when the value has another type: text reads take TEXT, integer
  // reads INTEGER (or a whole REAL in range), real reads INTEGER or REAL, blob
  // reads BLOB; NULL is refused except by the `optional…` reads, which give none.
  std::expected<std::string, SqlError> text(int index) const;
  std::expected<std::string, SqlError> text(std::string_view name) const;
  std::expected<std::optional<std::string>, SqlError> optionalText(int index) const;
  std::expected<std::optional<std::string>, SqlError> optionalText(std::string_view name) const;
  // The same reads without a copy, for texts that are only compared, parsed
  // or hashed: the view points into SQLite's row and is valid only until the
  // next step, reset or read of the same column as another type.
  std::expected<std::string_view, SqlError> textView(int index) const;
  std::expected<std::string_view, SqlError> textView(std::string_view name) const;
  std::expected<std::optional<std::string_view>, SqlError> optionalTextView(int index) const;
  std::expected<std::optional<std::string_view>, SqlError> optionalTextView(std::string_view name) const;
  std::expected<std::int64_t, SqlError> int64(int index) const;
  std::expected<std::int64_t, SqlError> int64(std::string_view name) const;
  std::expected<std::optional<std::int64_t>, SqlError> optionalInt64(int index) const;
  std::expected<std::optional<std::int64_t>, SqlError> optionalInt64(std::string_view name) const;
  // An integer column read as a Boolean: zero is false, anything else true.
  std::expected<bool, SqlError> boolean(int index) const;
  std::expected<bool, SqlError> boolean(std::string_view name) const;
  std::expected<std::optional<bool>, SqlError> optionalBoolean(int index) const;
  std::expected<std::optional<bool>, SqlError> optionalBoolean(std::string_view name) const;
  std::expected<double, SqlError> real(int index) const;
  std::expected<double, SqlError> real(std::string_view name) const;
  std::expected<std::optional<double>, SqlError> optionalReal(int index) const;
  std::expected<std::optional<double>, SqlError> optionalReal(std::string_view name) const;
  std::expected<std::vector<std::uint8_t>, SqlError> blob(int index) const;
  std::expected<std::vector<std::uint8_t>, SqlError> blob(std::string_view name) const;
  std::expected<std::optional<std::vector<std::uint8_t>>, SqlError> optionalBlob(int index) const;
  std::expected<std::optional<std::vector<std::uint8_t>>, SqlError> optionalBlob(std::string_view name) const;
  std::expected<bool, SqlError> isNull(int index) const;
  std::expected<bool, SqlError> isNull(std::string_view name) const;

  // The index of the result column called `name` (ASCII case ignored); `noSuchColumn` when there is none.
  std::expected<int, SqlError> columnIndex(std::string_view name) const;
  int columnCount() const;
  std::string columnName(int index) const;

  // Runs the statement from its start and decodes every row with
  // `decode(Statement&)`, which returns a value or a `std::expected<T, E>`
  // (E constructible from SqlError). Stops at the first failure.
  template <class Decoder>
  auto fetchAll(Decoder&& decode)
      -> std::expected<std::vector<typename sql_detail::ResultOf<Decoder, Statement>::value_type>,
                       typename sql_detail::ResultOf<Decoder, Statement>::error_type> {
    using Row = sql_detail::ResultOf<Decoder, Statement>;
    using Rows = std::expected<std::vector<typename Row::value_type>, typename Row::error_type>;
    reset();
    typename Rows::value_type rows;
    while (true) {
      auto ready = step();
      if (!ready) return sql_detail::failure<Rows>(std::move(ready.error()));
      if (!*ready) break;
      auto row = sql_detail::invokeAsExpected(decode, *this);
      if (!row) return Rows(std::unexpect, std::move(row.error()));
      rows.push_back(std::move(*row));
    }
    reset();
    return rows;
  }

  // Runs the statement from its start and decodes its first row, as
  // `fetchAll` does; none when there is no row.
  template <class Decoder>
  auto fetchOne(Decoder&& decode)
      -> std::expected<std::optional<typename sql_detail::ResultOf<Decoder, Statement>::value_type>,
                       typename sql_detail::ResultOf<Decoder, Statement>::error_type> {
    using Row = sql_detail::ResultOf<Decoder, Statement>;
    using One = std::expected<std::optional<typename Row::value_type>, typename Row::error_type>;
    reset();
    auto ready = step();
    if (!ready) return sql_detail::failure<One>(std::move(ready.error()));
    if (!*ready) return One(std::nullopt);
    auto row = sql_detail::invokeAsExpected(decode, *this);
    reset();
    if (!row) return One(std::unexpect, std::move(row.error()));
    return One(std::move(*row));
  }

  // The SQL text the statement was prepared from.
  std::string sql() const;

 private:
  friend class Connection;
  Statement(sqlite3* db, sqlite3_stmt* statement, sql_detail::CachedStatement* cached);

  std::expected<void, SqlError> bindNull(int index);
  std::expected<void, SqlError> bindInt64(int index, std::int64_t value);
  std::expected<void, SqlError> bindDouble(int index, double value);
  std::expected<void, SqlError> bindText(int index, std::string_view value);
  std::expected<void, SqlError> bindBlob(int index, const void* bytes, std::size_t size);
  std::expected<void, SqlError> checkBind(int result, int index) const;
  // The value of column `index` of the ready row: one call into SQLite per
  // read, where each sqlite3_column_* call checks the statement and the
  // column again.
  std::expected<sqlite3_value*, SqlError> readyValue(int index) const;
  void release() noexcept;

  sqlite3* db_ = nullptr;
  sqlite3_stmt* statement_ = nullptr;
  sql_detail::CachedStatement* cached_ = nullptr;  // non-null when borrowed from the connection's cache
  bool rowReady_ = false;
  mutable std::vector<std::string> lowercaseNames_;  // built on the first read by name
  mutable bool namesBuilt_ = false;
};

// Runs `statement` and passes each row to `take`; the first error of a step
// or of `take` stops the run.
//
// Which form of reading rows fits: `eachRow` when every row is taken to the
// end and the first failure ends the read; `fetchOne` or `fetchAll` when each
// row decodes to one value on its own; a `step()` loop written out only where
// the read stops before its last row (a page or a limit filled, the row
// sought found), or inside this layer. An older loop that `eachRow` would
// serve is changed when its code is next changed, not in a sweep.
template <class Take>
std::expected<void, SqlError> eachRow(Statement& statement, Take&& take) {
  while (true) {
    auto ready = statement.step();
    if (!ready) return std::unexpected(ready.error());
    if (!*ready) return {};
    if (auto taken = take(statement); !taken) return std::unexpected(taken.error());
  }
}

}  // namespace nuvaro::platform
