/*
 * Runs one prepared SQLite statement: values are bound, step() moves to a row, and the column
 * reads decode that row. Reads by index go through readyValue, which demands a ready row and a
 * column in range; the typed reads then check the stored type, so text is not silently turned into
 * a number or the reverse. Reads by name look up the index and call the index form. rowReady_
 * links the two halves: step() sets it from its result, and reset and release clear it. On release
 * a statement borrowed from the cache is rewound and handed back, while any other is finalized.
 */
#include "platform/sql/statement.h"

#include <sqlite3.h>

#include <cmath>
#include <sstream>

#include "platform/sql/statement_cache.h"

namespace nuvaro::platform {

namespace {

// Folds A to Z only, whatever the locale, so the bytes of UTF-8 letters outside ASCII pass through
// unchanged.
char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string asciiLowercased(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = asciiLower(c);
  return result;
}

// Only `name` is folded here, so the first argument must already be lowercase: "id" matches "ID",
// but "ID" as the first argument would not even match itself.
bool equalIgnoringAsciiCase(std::string_view lowercase, std::string_view name) {
  if (lowercase.size() != name.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (lowercase[i] != asciiLower(name[i])) return false;
  }
  return true;
}

const char* typeName(int type) {
  switch (type) {
    case SQLITE_INTEGER:
      return "an integer";
    case SQLITE_FLOAT:
      return "a real";
    case SQLITE_TEXT:
      return "text";
    case SQLITE_BLOB:
      return "a blob";
    default:
      return "NULL";
  }
}

const unsigned char kNoBytes = 0;  // a non-null pointer for empty text and blobs (null would bind NULL)

}  // namespace

Statement::Statement(sqlite3* db, sqlite3_stmt* statement, sql_detail::CachedStatement* cached)
    : db_(db), statement_(statement), cached_(cached) {}

Statement::Statement(Statement&& other) noexcept
    : db_(other.db_),
      statement_(other.statement_),
      cached_(other.cached_),
      rowReady_(other.rowReady_),
      lowercaseNames_(std::move(other.lowercaseNames_)),
      namesBuilt_(other.namesBuilt_) {
  // The source must let go of the statement, or both destructors would release it: finalizing it
  // twice, or marking a cache entry free while this object still uses it.
  other.statement_ = nullptr;
  other.cached_ = nullptr;
  other.rowReady_ = false;
}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    // The statement held so far is released before its pointers are overwritten; otherwise it
    // would leak, or its cache entry would stay in use. The self-assignment check above keeps this
    // call from releasing the very statement being moved.
    release();
    db_ = other.db_;
    statement_ = other.statement_;
    cached_ = other.cached_;
    rowReady_ = other.rowReady_;
    lowercaseNames_ = std::move(other.lowercaseNames_);
    namesBuilt_ = other.namesBuilt_;
    other.statement_ = nullptr;
    other.cached_ = nullptr;
    other.rowReady_ = false;
  }
  return *this;
}

Statement::~Statement() { release(); }

// A null statement_ marks an object with nothing to release, so a second call, or the destructor
// of a moved-from object, returns at once.
void Statement::release() noexcept {
  if (!statement_) return;
  if (cached_) {
    // Resetting keeps the bindings, so they are cleared separately; without that the next borrower
    // would run with the old values in any parameter it left unbound. The entry is marked free
    // last, and it must still exist at this point because the flag is written through cached_.
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
    cached_->inUse = false;
  } else {
    sqlite3_finalize(statement_);
  }
  statement_ = nullptr;
  cached_ = nullptr;
  rowReady_ = false;
}

// The message is taken from the connection straight after the failed bind, before another call can
// replace it. An index out of range gives SQLITE_RANGE, and binding after a step without a reset
// gives SQLITE_MISUSE; both become `misuse`.
std::expected<void, SqlError> Statement::checkBind(int result, int index) const {
  if (result == SQLITE_OK) return {};
  std::ostringstream message;
  message << "cannot bind parameter " << index << ": " << sqlite3_errmsg(db_);
  return std::unexpected(sqlError(result, message.str()));
}

std::expected<void, SqlError> Statement::bindNull(int index) {
  return checkBind(sqlite3_bind_null(statement_, index), index);
}

std::expected<void, SqlError> Statement::bindInt64(int index, std::int64_t value) {
  return checkBind(sqlite3_bind_int64(statement_, index, value), index);
}

std::expected<void, SqlError> Statement::bindDouble(int index, double value) {
  return checkBind(sqlite3_bind_double(statement_, index, value), index);
}

std::expected<void, SqlError> Statement::bindText(int index, std::string_view value) {
  // An empty view may have a null data pointer, which SQLite would store as NULL instead of as
  // empty text. SQLITE_TRANSIENT makes SQLite copy the bytes, so the caller's buffer need not
  // outlive the call.
  const char* bytes = value.empty() ? reinterpret_cast<const char*>(&kNoBytes) : value.data();
  return checkBind(sqlite3_bind_text64(statement_, index, bytes, value.size(), SQLITE_TRANSIENT, SQLITE_UTF8), index);
}

std::expected<void, SqlError> Statement::bindBlob(int index, const void* bytes, std::size_t size) {
  if (size == 0) bytes = &kNoBytes;
  return checkBind(sqlite3_bind_blob64(statement_, index, bytes, size, SQLITE_TRANSIENT), index);
}

std::expected<int, SqlError> Statement::parameterIndex(std::string_view name) const {
  // SQLite expects a NUL-terminated name, which a view does not promise, hence the copy.
  // Parameters count from 1, so 0 is free to mean that none matched.
  std::string terminated(name);
  int index = sqlite3_bind_parameter_index(statement_, terminated.c_str());
  if (index == 0) return std::unexpected(layerError(SqlErrorKind::misuse, "no parameter named " + terminated));
  return index;
}

std::expected<bool, SqlError> Statement::step() {
  int result = sqlite3_step(statement_);
  // Updated before the result is examined, so that after the last row or a failure the column
  // reads are refused instead of reading a stale row.
  rowReady_ = result == SQLITE_ROW;
  if (result == SQLITE_ROW) return true;
  if (result == SQLITE_DONE) return false;
  return std::unexpected(sqlError(result, sqlite3_errmsg(db_)));
}

// Leaves the statement at its end without rewinding it, so reset() must come before new values are
// bound for another run.
std::expected<void, SqlError> Statement::run() {
  while (true) {
    auto ready = step();
    if (!ready) return std::unexpected(ready.error());
    if (!*ready) return {};
  }
}

void Statement::reset() {
  // The result is dropped because sqlite3_reset only repeats the error of the latest step, which
  // step() has already returned.
  sqlite3_reset(statement_);
  rowReady_ = false;
}

void Statement::clearBindings() { sqlite3_clear_bindings(statement_); }

int Statement::columnCount() const { return sqlite3_column_count(statement_); }

std::string Statement::columnName(int index) const {
  // SQLite can return null here, from which a std::string must not be built.
  const char* name = sqlite3_column_name(statement_, index);
  return name ? name : "";
}

std::string Statement::sql() const {
  const char* text = sqlite3_sql(statement_);
  return text ? text : "";
}

std::expected<int, SqlError> Statement::columnIndex(std::string_view name) const {
  // The names are folded once, on the first lookup, and kept across resets, so later lookups
  // compare strings without calling SQLite.
  if (!namesBuilt_) {
    int count = columnCount();
    lowercaseNames_.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) lowercaseNames_.push_back(asciiLowercased(columnName(i)));
    namesBuilt_ = true;
  }
  for (std::size_t i = 0; i < lowercaseNames_.size(); ++i) {
    // The scan runs from the left, which makes the first of equal names win: with columns id,
    // name, ID, looking up "Id" gives 0.
    if (equalIgnoringAsciiCase(lowercaseNames_[i], name)) return static_cast<int>(i);
  }
  return std::unexpected(layerError(SqlErrorKind::noSuchColumn, "no column named " + std::string(name)));
}

std::expected<sqlite3_value*, SqlError> Statement::readyValue(int index) const {
  // Both checks come before the call because SQLite leaves the result undefined without a current
  // row or with an index out of range. The row is checked first, so a bad index with no row ready
  // reports `misuse`, not `noSuchColumn`.
  if (!rowReady_) return std::unexpected(layerError(SqlErrorKind::misuse, "no row is ready to read"));
  if (index < 0 || index >= columnCount()) {
    return std::unexpected(layerError(SqlErrorKind::noSuchColumn, "no column " + std::to_string(index)));
  }
  return sqlite3_column_value(statement_, index);
}

namespace {

SqlError wrongType(const Statement& statement, int index, int type, const char* wanted) {
  std::ostringstream message;
  message << "column " << statement.columnName(index) << " holds " << typeName(type) << ", not " << wanted;
  return layerError(SqlErrorKind::wrongType, message.str());
}

}  // namespace

// The outer result carries failures and the inner optional carries NULL, so a NULL is turned into
// a `wrongType` error here, reading for example "column title holds NULL, not text".
std::expected<std::string_view, SqlError> Statement::textView(int index) const {
  auto view = optionalTextView(index);
  if (!view) return std::unexpected(view.error());
  if (!*view) return std::unexpected(wrongType(*this, index, SQLITE_NULL, "text"));
  return **view;
}

// Text is the most read type, and a row of many optional texts is common:
// one check of the column and of its type, not one for NULL and one more
// for the read.
std::expected<std::optional<std::string_view>, SqlError> Statement::optionalTextView(int index) const {
  auto value = readyValue(index);
  if (!value) return std::unexpected(value.error());
  int type = sqlite3_value_type(*value);
  if (type == SQLITE_NULL) return std::optional<std::string_view>();
  if (type != SQLITE_TEXT) return std::unexpected(wrongType(*this, index, type, "text"));
  // The text is requested before its size because this call may convert the value to UTF-8, and
  // the size must count the converted bytes. Using that size instead of searching for a terminator
  // keeps embedded NUL characters.
  const auto* bytes = reinterpret_cast<const char*>(sqlite3_value_text(*value));
  int size = sqlite3_value_bytes(*value);
  return bytes ? std::string_view(bytes, static_cast<std::size_t>(size)) : std::string_view();
}

// The copy lets the result outlive the next step or reset, unlike the view it is made from.
std::expected<std::string, SqlError> Statement::text(int index) const {
  auto view = textView(index);
  if (!view) return std::unexpected(view.error());
  return std::string(*view);
}

namespace {

// The integer of a value that is not NULL: INTEGER, or a whole REAL in range.
std::expected<std::int64_t, SqlError> integerOf(const Statement& statement, int index, sqlite3_value* value) {
  int type = sqlite3_value_type(value);
  if (type == SQLITE_INTEGER) return sqlite3_value_int64(value);
  if (type == SQLITE_FLOAT) {
    // A REAL of 3.0 reads as 3, while 3.5 is refused. NaN fails the comparison with its truncated
    // value, and infinity passes that but fails the range test, which has to precede the cast
    // because converting an out-of-range double is undefined.
    double real = sqlite3_value_double(value);
    // 2^63 is exactly representable; the range is [-2^63, 2^63).
    if (std::trunc(real) == real && real >= -9223372036854775808.0 && real < 9223372036854775808.0) {
      return static_cast<std::int64_t>(real);
    }
  }
  return std::unexpected(wrongType(statement, index, type, "an integer"));
}

}  // namespace

std::expected<std::int64_t, SqlError> Statement::int64(int index) const {
  auto value = readyValue(index);
  if (!value) return std::unexpected(value.error());
  return integerOf(*this, index, *value);
}

// Inherits the integer rules: 2 and -1 are true and a REAL 0.0 is false, but 0.5 is a `wrongType`
// error, not true.
std::expected<bool, SqlError> Statement::boolean(int index) const {
  auto value = int64(index);
  if (!value) return std::unexpected(value.error());
  return *value != 0;
}

std::expected<double, SqlError> Statement::real(int index) const {
  auto column = readyValue(index);
  if (!column) return std::unexpected(column.error());
  int type = sqlite3_value_type(*column);
  // INTEGER is accepted because a column with integer affinity stores 2.0 as the integer 2.
  // Integers beyond 2^53 may be rounded: 9007199254740993 reads as 9007199254740992.
  if (type != SQLITE_INTEGER && type != SQLITE_FLOAT) return std::unexpected(wrongType(*this, index, type, "a number"));
  return sqlite3_value_double(*column);
}

std::expected<std::vector<std::uint8_t>, SqlError> Statement::blob(int index) const {
  auto column = readyValue(index);
  if (!column) return std::unexpected(column.error());
  int type = sqlite3_value_type(*column);
  if (type != SQLITE_BLOB) return std::unexpected(wrongType(*this, index, type, "a blob"));
  const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_value_blob(*column));
  auto size = static_cast<std::size_t>(sqlite3_value_bytes(*column));
  // SQLite returns a null pointer for a blob of length zero. NULL was already refused by the type
  // check, so an empty vector here means an empty blob.
  if (!bytes) return std::vector<std::uint8_t>();
  return std::vector<std::uint8_t>(bytes, bytes + size);
}

// Without a ready row, or with an unknown column, this is an error and not an answer of true or
// false.
std::expected<bool, SqlError> Statement::isNull(int index) const {
  auto column = readyValue(index);
  if (!column) return std::unexpected(column.error());
  return sqlite3_value_type(*column) == SQLITE_NULL;
}

namespace {

// An optional read: none for NULL, otherwise the plain read.
template <class T>
std::expected<std::optional<T>, SqlError> optionalRead(const Statement& statement, int index,
                                                       std::expected<T, SqlError> (Statement::*read)(int) const) {
  // NULL has to be sorted out first because the plain reads refuse it. The parameter type of
  // `read` also selects the by-index overload when a caller passes an overloaded name such as
  // &Statement::boolean.
  auto null = statement.isNull(index);
  if (!null) return std::unexpected(null.error());
  if (*null) return std::optional<T>();
  auto value = (statement.*read)(index);
  if (!value) return std::unexpected(value.error());
  return std::optional<T>(std::move(*value));
}

}  // namespace

std::expected<std::optional<std::string>, SqlError> Statement::optionalText(int index) const {
  auto view = optionalTextView(index);
  if (!view) return std::unexpected(view.error());
  if (!*view) return std::optional<std::string>();
  // Builds the string in place from the view; the first dereference opens the expected and the
  // second the optional.
  return std::optional<std::string>(std::in_place, **view);
}
// Integers are the next most read, and as often optional: one check of the
// column for both.
std::expected<std::optional<std::int64_t>, SqlError> Statement::optionalInt64(int index) const {
  auto value = readyValue(index);
  if (!value) return std::unexpected(value.error());
  // Must precede integerOf, which would report NULL as a `wrongType` error.
  if (sqlite3_value_type(*value) == SQLITE_NULL) return std::optional<std::int64_t>();
  auto integer = integerOf(*this, index, *value);
  if (!integer) return std::unexpected(integer.error());
  return std::optional<std::int64_t>(*integer);
}
std::expected<std::optional<bool>, SqlError> Statement::optionalBoolean(int index) const {
  return optionalRead(*this, index, &Statement::boolean);
}
std::expected<std::optional<double>, SqlError> Statement::optionalReal(int index) const {
  return optionalRead(*this, index, &Statement::real);
}
std::expected<std::optional<std::vector<std::uint8_t>>, SqlError> Statement::optionalBlob(int index) const {
  return optionalRead(*this, index, &Statement::blob);
}

// The pattern of the by-name reads from here on: the lookup yields an int, which selects the
// by-index overload. The lookup needs no row, so an unknown name gives `noSuchColumn` even when no
// row is ready.
std::expected<std::string, SqlError> Statement::text(std::string_view name) const {
  auto index = columnIndex(name);
  return index ? text(*index) : std::unexpected(index.error());
}
std::expected<std::string_view, SqlError> Statement::textView(std::string_view name) const {
  auto index = columnIndex(name);
  return index ? textView(*index) : std::unexpected(index.error());
}
std::expected<std::optional<std::string_view>, SqlError> Statement::optionalTextView(std::string_view name) const {
  auto index = columnIndex(name);
  return index ? optionalTextView(*index) : std::unexpected(index.error());
}
std::expected<std::optional<std::string>, SqlError> Statement::optionalText(std::string_view name) const {
  auto index = columnIndex(name);
  return index ? optionalText(*index) : std::unexpected(index.error());
}
// Each call scans the column names again, so a loop over many rows can call columnIndex once and
// use the by-index form.
std::expected<std::int64_t, SqlError> Statement::int64(std::string_view name) const {
  auto index = columnIndex(name);
  return index ? int64(*index) : std::unexpected(index.error());
}
std::expected<std::optional<std::int64_t>, SqlError> Statement::optionalInt64(std::string_view name) const {
  auto index = columnIndex(name);
  return index ? optionalInt64(*index) : std::unexpected(index.error());
}
std::expected<bool, SqlError> Statement::boolean(std::string_view name) const {
  auto index = columnIndex(name);
  return index ? boolean(*index) : std::unexpected(index.error());
}
std::expected<std::optional<bool>, SqlError> Statement::optionalBoolean(std::string_view name) const {
  auto index = columnIndex(name);
  return index ? optionalBoolean(*index) : std::unexpected(index.error());
}
std::expected<double, SqlError> Statement::real(std::string_view name) const {
  auto index = columnIndex(name);
  return index ? real(*index) : std::unexpected(index.error());
}
std::expected<std::optional<double>, SqlError> Statement::optionalReal(std::string_view name) const {
  auto index = columnIndex(name);
  return index ? optionalReal(*index) : std::unexpected(index.error());
}
std::expected<std::vector<std::uint8_t>, SqlError> Statement::blob(std::string_view name) const {
  auto index = columnIndex(name);
  return index ? blob(*index) : std::unexpected(index.error());
}
// An empty optional means the column holds NULL; a name that does not exist is an error in the
// outer result, so the two cannot be confused.
std::expected<std::optional<std::vector<std::uint8_t>>, SqlError> Statement::optionalBlob(std::string_view name) const {
  auto index = columnIndex(name);
  return index ? optionalBlob(*index) : std::unexpected(index.error());
}
std::expected<bool, SqlError> Statement::isNull(std::string_view name) const {
  auto index = columnIndex(name);
  return index ? isNull(*index) : std::unexpected(index.error());
}

}  // namespace nuvaro::platform
