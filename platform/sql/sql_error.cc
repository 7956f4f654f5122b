/*
 * Builds the layer's error values in both directions: a SQLite result code selects its kind, and a
 * kind raised by the layer itself selects the closest code.
 */
#include "platform/sql/sql_error.h"

#include <sqlite3.h>

#include <sstream>

namespace nuvaro::platform {

SqlErrorKind sqlErrorKind(int code) {
  // The low byte of an extended code is its primary code: SQLITE_CONSTRAINT_UNIQUE is 2067, and
  // 2067 & 0xff is 19, which is SQLITE_CONSTRAINT.
  switch (code & 0xff) {
    case SQLITE_CANTOPEN:
      return SqlErrorKind::cannotOpen;
    case SQLITE_NOTADB:
      return SqlErrorKind::notADatabase;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return SqlErrorKind::busy;
    case SQLITE_CONSTRAINT:
      return SqlErrorKind::constraint;
    case SQLITE_READONLY:
      return SqlErrorKind::readOnly;
    case SQLITE_MISUSE:
    case SQLITE_RANGE:
      return SqlErrorKind::misuse;
    default:
      return SqlErrorKind::other;
  }
}

SqlError sqlError(int code, std::string message) {
  return SqlError{sqlErrorKind(code), code, std::move(message)};
}

SqlError layerError(SqlErrorKind kind, std::string message) {
  // Kinds without a case below keep this code, so noRow and nestedTransaction both carry
  // SQLITE_MISUSE and only the kind tells them apart.
  int code = SQLITE_MISUSE;
  switch (kind) {
    case SqlErrorKind::cannotOpen:
      code = SQLITE_CANTOPEN;
      break;
    case SqlErrorKind::wrongType:
      code = SQLITE_MISMATCH;
      break;
    case SqlErrorKind::other:
      code = SQLITE_ERROR;
      break;
    default:
      break;
  }
  return SqlError{kind, code, std::move(message)};
}

std::string describe(const SqlError& error) {
  std::ostringstream text;
  text << "SQLite error " << error.code << ": " << error.message;
  return text.str();
}

}  // namespace nuvaro::platform
