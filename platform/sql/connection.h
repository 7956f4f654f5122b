// One SQLite connection: opening with its settings and set-up hook, statements, transactions.
#pragma once

#include <cstdint>
#include <exception>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "platform/sql/result_traits.h"
#include "platform/sql/sql_error.h"
#include "platform/sql/statement.h"

struct sqlite3;

namespace nuvaro::platform {

namespace sql_detail {
struct StatementCache;
}

enum class OpenMode {
  readWriteCreate,  // creates a missing file (owner-only, 0600)
  readWrite,        // the file must exist
  readOnly,         // the file must exist and is never written; also "PRAGMA query_only = ON"
};

class Connection;

// Run on every new connection after the layer's own settings and before the
// connection's first use; a failure fails the opening.
using ConnectionSetUp = std::function<std::expected<void, SqlError>(Connection&)>;

inline constexpr int kDefaultBusyTimeoutMilliseconds = 5000;

struct ConnectionOptions {
  bool foreignKeys = true;  // "PRAGMA foreign_keys = ON"
  // A statement that finds the database locked retries for this long before failing with `busy`.
  int busyTimeoutMilliseconds = kDefaultBusyTimeoutMilliseconds;
  // "PRAGMA journal_mode = WAL" (kept in the file) and "PRAGMA synchronous = NORMAL";
  // ignored for read-only connections.
  bool writeAheadLog = false;
  ConnectionSetUp setUp;
};

// A connection is used by one thread at a time (the pool and the serial
// database see to that); it is movable, and closes when dropped.
class Connection {
 public:
  // Opens the file at `path` with the layer's settings (extended result codes,
  // busy timeout, foreign keys; query-only when read-only), checks that it is a
  // database, then runs `options.setUp`. A symbolic link at `path` is refused.
  // Fails with `cannotOpen` (missing file unless created, no permission, a
  // link), `notADatabase`, or the set-up's error.
  static std::expected<Connection, SqlError> open(const std::filesystem::path& path, OpenMode mode,
                                                  const ConnectionOptions& options = {});
  // The same with default options and `setUp` as the set-up hook.
  static std::expected<Connection, SqlError> open(const std::filesystem::path& path, OpenMode mode,
                                                  ConnectionSetUp setUp);

  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // Runs fixed SQL text (one or several statements) that carries no values.
  std::expected<void, SqlError> execute(std::string_view sql);

  // Prepares one statement, taken from this connection's cache when the same
  // text was prepared before and is not in use; `values` are bound to
  // parameters 1, 2, …. Fails on a syntax error, or with `misuse` when `sql`
  // holds more than one statement.
  template <class... Vs>
  std::expected<Statement, SqlError> prepare(std::string_view sql, const Vs&... values) {
    auto statement = prepareStatement(sql);
    if (!statement) return statement;
    if constexpr (sizeof...(Vs) > 0) {
      if (auto bound = statement->bindAll(values...); !bound) return std::unexpected(bound.error());
    }
    return statement;
  }

  // Prepares one statement with `values` bound and runs it to its end.
  template <class... Vs>
  std::expected<void, SqlError> run(std::string_view sql, const Vs&... values) {
    auto statement = prepare(sql, values...);
    if (!statement) return std::unexpected(statement.error());
    return statement->run();
  }

  // Rows changed by the last INSERT, UPDATE or DELETE that finished.
  std::int64_t changes() const;
  std::int64_t lastInsertRowID() const;
  // True while a transaction is open (also one begun by hand with "BEGIN").
  bool isInTransaction() const;
  bool isReadOnly() const;
  // True when the main database has a table (or view, or virtual table) called `name`.
  std::expected<bool, SqlError> tableExists(std::string_view name);
  // "PRAGMA foreign_keys" as it stands.
  std::expected<bool, SqlError> foreignKeysEnabled();

  // Runs `body(Connection&)` in "BEGIN IMMEDIATE" … "COMMIT". `body` returns
  // nothing, a value, or a `std::expected<T, E>` (E constructible from
  // SqlError). A failed result, a failed COMMIT or an exception rolls back
  // everything (the exception is then rethrown). Refused with
  // `nestedTransaction` while a transaction is open on this connection.
  template <class F>
  auto write(F&& body) -> sql_detail::ResultOf<F, Connection> {
    using R = sql_detail::ResultOf<F, Connection>;
    if (auto begun = begin(TransactionKind::immediate); !begun) return sql_detail::failure<R>(std::move(begun.error()));
    return finishTransaction<R>(body);
  }

  // Runs `body` in a deferred transaction whose snapshot is taken at once, so
  // that all its statements see one committed state of the database, whatever
  // other connections commit meanwhile. Results and refusals as for `write`.
  template <class F>
  auto read(F&& body) -> sql_detail::ResultOf<F, Connection> {
    using R = sql_detail::ResultOf<F, Connection>;
    if (auto begun = begin(TransactionKind::snapshot); !begun) return sql_detail::failure<R>(std::move(begun.error()));
    return finishTransaction<R>(body);
  }

  // The error SQLite reports for `code` on this connection, with sqlite3_errmsg's text.
  SqlError lastError(int code) const;

  // The raw handle, for SQLite calls this layer does not wrap.
  sqlite3* handle() const { return db_; }

 private:
  enum class TransactionKind { immediate, snapshot };

  explicit Connection(sqlite3* db);
  std::expected<Statement, SqlError> prepareStatement(std::string_view sql);
  std::expected<void, SqlError> begin(TransactionKind kind);
  std::expected<void, SqlError> commit();
  void rollbackQuietly() noexcept;
  void close() noexcept;

  template <class R, class F>
  R finishTransaction(F& body) {
    R result = [&]() -> R {
      try {
        return sql_detail::invokeAsExpected(body, *this);
      } catch (...) {
        rollbackQuietly();
        throw;
      }
    }();
    if (!result) {
      rollbackQuietly();
      return result;
    }
    if (auto committed = commit(); !committed) {
      rollbackQuietly();
      return sql_detail::failure<R>(std::move(committed.error()));
    }
    return result;
  }

  sqlite3* db_ = nullptr;
  std::unique_ptr<sql_detail::StatementCache> cache_;
};

// Stops SQLite from counting the memory it takes, in the whole process. The
// counts are kept under one lock that every allocation and release of every
// connection takes, so that connections reading side by side on threads of
// their own wait for each other there; nothing here reads the counts. Takes
// effect only when called before the first connection is opened.
void stopSqliteMemoryCounts();

}  // namespace nuvaro::platform
