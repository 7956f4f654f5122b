// The one error type of the SQLite access layer: SQLite's code and message, sorted into kinds.
#pragma once

#include <string>

namespace nuvaro::platform {

enum class SqlErrorKind {
  cannotOpen,         // the file is missing, unreadable or a symbolic link
  notADatabase,       // the file is not an SQLite database
  busy,               // locked by another connection longer than the busy timeout
  constraint,         // a constraint failed (unique, not null, check, foreign key)
  readOnly,           // a write on a read-only or query-only connection
  misuse,             // the API was used wrongly (bad parameter, several statements, no row ready)
  nestedTransaction,  // a transaction or pool access was started inside another on the same connection or thread
  noRow,              // a row the caller required was not there
  wrongType,          // a column value is not of the type read
  noSuchColumn,       // no column has the name or index read
  other,              // any other SQLite failure
};

struct SqlError {
  SqlErrorKind kind = SqlErrorKind::other;
  int code = 0;  // SQLite's extended result code; for the layer's own refusals the nearest one (SQLITE_MISUSE, SQLITE_MISMATCH, ...)
  std::string message;

  bool operator==(const SqlError&) const = default;
};

// The kind that SQLite's (extended or primary) result code belongs to.
SqlErrorKind sqlErrorKind(int code);

// An error for SQLite's `code` with `message`, its kind taken from the code.
SqlError sqlError(int code, std::string message);

// An error of the layer itself (not reported by SQLite) of `kind`.
SqlError layerError(SqlErrorKind kind, std::string message);

// "SQLite error <code>: <message>", for logs and exception texts.
std::string describe(const SqlError& error);

}  // namespace nuvaro::platform
