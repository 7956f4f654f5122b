#include "platform/sql/connection.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/sql/statement_cache.h"

namespace nuvaro::platform {

namespace {

bool isFileName(const std::string& path) { return !path.empty() && path != ":memory:"; }

// SQLite would create a missing file with the process umask applied; the
// database holds the user's private data, so it is created owner-only here
// first. The -wal and -shm files SQLite makes later copy the main file's mode.
std::expected<void, SqlError> createOwnerOnlyFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (errno == EEXIST) return {};  // an existing file; a symbolic link is refused before SQLite opens it
    return std::unexpected(
        layerError(SqlErrorKind::cannotOpen, std::string("cannot create the database file: ") + std::strerror(errno)));
  }
  // The umask may have taken bits away from the requested mode; set it exactly.
  int changed = ::fchmod(fd, 0600);
  int error = errno;
  ::close(fd);
  if (changed != 0) {
    ::unlink(path.c_str());
    return std::unexpected(
        layerError(SqlErrorKind::cannotOpen, std::string("cannot protect the database file: ") + std::strerror(error)));
  }
  return {};
}

int openFlags(OpenMode mode) {
  // No SQLITE_OPEN_NOFOLLOW: it refuses a link anywhere in the path, and the
  // database lives at a fixed place in the user's data folder, which may well
  // sit behind a linked home or data folder. New files are still created
  // without following a link at their own name (createDatabaseFile).
  int flags = SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
  switch (mode) {
    case OpenMode::readWriteCreate:
      return flags | SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
    case OpenMode::readWrite:
      return flags | SQLITE_OPEN_READWRITE;
    case OpenMode::readOnly:
      return flags | SQLITE_OPEN_READONLY;
  }
  return flags | SQLITE_OPEN_READONLY;
}

// True when `sql` holds nothing but white space and comments.
bool holdsNoStatement(sqlite3* db, const char* sql, std::size_t size) {
  sqlite3_stmt* statement = nullptr;
  int result = sqlite3_prepare_v2(db, sql, static_cast<int>(size), &statement, nullptr);
  sqlite3_finalize(statement);
  return result == SQLITE_OK && statement == nullptr;
}

}  // namespace

Connection::Connection(sqlite3* db) : db_(db), cache_(std::make_unique<sql_detail::StatementCache>()) {}

Connection::Connection(Connection&& other) noexcept : db_(other.db_), cache_(std::move(other.cache_)) {
  other.db_ = nullptr;
}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    close();
    db_ = other.db_;
    cache_ = std::move(other.cache_);
    other.db_ = nullptr;
  }
  return *this;
}

Connection::~Connection() { close(); }

void Connection::close() noexcept {
  if (cache_) {
    for (auto& [sql, entry] : cache_->entries) sqlite3_finalize(entry->statement);
    cache_->entries.clear();
  }
  if (db_) sqlite3_close_v2(db_);
  db_ = nullptr;
}

std::expected<Connection, SqlError> Connection::open(const std::filesystem::path& path, OpenMode mode,
                                                     ConnectionSetUp setUp) {
  ConnectionOptions options;
  options.setUp = std::move(setUp);
  return open(path, mode, options);
}

std::expected<Connection, SqlError> Connection::open(const std::filesystem::path& path, OpenMode mode,
                                                     const ConnectionOptions& options) {
  const std::string file = path.string();
  if (mode == OpenMode::readWriteCreate && isFileName(file)) {
    if (auto created = createOwnerOnlyFile(file); !created) return std::unexpected(created.error());
  }
  // A symbolic link at the database's own name is refused; linked folders on
  // the way to it are not (see openFlags).
  struct stat status {};
  if (isFileName(file) && ::lstat(file.c_str(), &status) == 0 && S_ISLNK(status.st_mode)) {
    return std::unexpected(layerError(SqlErrorKind::cannotOpen, "the database path is a symbolic link"));
  }
  sqlite3* db = nullptr;
  int result = sqlite3_open_v2(file.c_str(), &db, openFlags(mode), nullptr);
  if (result != SQLITE_OK) {
    SqlError error = sqlError(result, db ? sqlite3_errmsg(db) : sqlite3_errstr(result));
    sqlite3_close_v2(db);
    return std::unexpected(error);
  }
  Connection connection(db);
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, options.busyTimeoutMilliseconds);

  if (auto set = connection.execute(options.foreignKeys ? "PRAGMA foreign_keys = ON" : "PRAGMA foreign_keys = OFF");
      !set) {
    return std::unexpected(set.error());
  }
  if (mode == OpenMode::readOnly) {
    if (auto set = connection.execute("PRAGMA query_only = ON"); !set) return std::unexpected(set.error());
  }
  // Opening is lazy in SQLite; reading the schema here reports a file that is
  // not a database at the opening rather than at some later read.
  if (auto probed = connection.execute("SELECT count(*) FROM sqlite_schema"); !probed) {
    return std::unexpected(probed.error());
  }
  if (options.writeAheadLog && mode != OpenMode::readOnly) {
    auto journal = connection.prepare("PRAGMA journal_mode = WAL");
    if (!journal) return std::unexpected(journal.error());
    auto journalMode = journal->fetchOne([](Statement& row) { return row.text(0); });
    if (!journalMode) return std::unexpected(journalMode.error());
    if (!*journalMode || **journalMode != "wal") {
      return std::unexpected(layerError(SqlErrorKind::other, "the database cannot use write-ahead logging"));
    }
    if (auto set = connection.execute("PRAGMA synchronous = NORMAL"); !set) return std::unexpected(set.error());
  }
  if (options.setUp) {
    if (auto set = options.setUp(connection); !set) return std::unexpected(set.error());
  }
  return connection;
}

std::expected<void, SqlError> Connection::execute(std::string_view sql) {
  std::string terminated(sql);
  int result = sqlite3_exec(db_, terminated.c_str(), nullptr, nullptr, nullptr);
  if (result != SQLITE_OK) return std::unexpected(lastError(result));
  return {};
}

std::expected<Statement, SqlError> Connection::prepareStatement(std::string_view sql) {
  if (sql.size() > static_cast<std::size_t>(INT_MAX)) {
    return std::unexpected(layerError(SqlErrorKind::misuse, "the statement text is too long"));
  }
  std::string key(sql);
  auto found = cache_->entries.find(key);
  if (found != cache_->entries.end() && !found->second->inUse) {
    found->second->inUse = true;
    return Statement(db_, found->second->statement, found->second.get());
  }

  bool cacheIt = found == cache_->entries.end();
  if (cacheIt && cache_->entries.size() >= sql_detail::StatementCache::kCapacity) {
    // Make room by dropping one statement that nobody holds; with all held, do not cache.
    cacheIt = false;
    for (auto entry = cache_->entries.begin(); entry != cache_->entries.end(); ++entry) {
      if (!entry->second->inUse) {
        sqlite3_finalize(entry->second->statement);
        cache_->entries.erase(entry);
        cacheIt = true;
        break;
      }
    }
  }

  sqlite3_stmt* statement = nullptr;
  const char* tail = nullptr;
  int result = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()),
                                  cacheIt ? SQLITE_PREPARE_PERSISTENT : 0, &statement, &tail);
  if (result != SQLITE_OK) return std::unexpected(lastError(result));
  if (!statement) return std::unexpected(layerError(SqlErrorKind::misuse, "the text holds no statement"));
  auto rest = static_cast<std::size_t>(sql.data() + sql.size() - tail);
  if (rest > 0 && !holdsNoStatement(db_, tail, rest)) {
    sqlite3_finalize(statement);
    return std::unexpected(layerError(SqlErrorKind::misuse, "prepare takes one statement; the text holds more"));
  }
  if (!cacheIt) return Statement(db_, statement, nullptr);
  auto entry = std::make_unique<sql_detail::CachedStatement>();
  entry->statement = statement;
  entry->inUse = true;
  auto* cached = entry.get();
  cache_->entries.emplace(std::move(key), std::move(entry));
  return Statement(db_, statement, cached);
}

std::int64_t Connection::changes() const { return sqlite3_changes64(db_); }

std::int64_t Connection::lastInsertRowID() const { return sqlite3_last_insert_rowid(db_); }

bool Connection::isInTransaction() const { return sqlite3_get_autocommit(db_) == 0; }

bool Connection::isReadOnly() const { return sqlite3_db_readonly(db_, "main") == 1; }

std::expected<bool, SqlError> Connection::tableExists(std::string_view name) {
  auto statement =
      prepare("SELECT 1 FROM sqlite_schema WHERE type IN ('table', 'view') AND name = ?", name);
  if (!statement) return std::unexpected(statement.error());
  auto row = statement->fetchOne([](Statement&) { return true; });
  if (!row) return std::unexpected(row.error());
  return row->has_value();
}

std::expected<bool, SqlError> Connection::foreignKeysEnabled() {
  auto statement = prepare("PRAGMA foreign_keys");
  if (!statement) return std::unexpected(statement.error());
  auto row = statement->fetchOne([](Statement& r) { return r.boolean(0); });
  if (!row) return std::unexpected(row.error());
  return row->value_or(false);
}

SqlError Connection::lastError(int code) const { return sqlError(code, sqlite3_errmsg(db_)); }

std::expected<void, SqlError> Connection::begin(TransactionKind kind) {
  if (isInTransaction()) {
    return std::unexpected(
        layerError(SqlErrorKind::nestedTransaction, "a transaction is already open on this connection"));
  }
  // The transaction statements run through the statement cache: a call that
  // reads once would otherwise spend more on preparing them than on its read.
  if (kind == TransactionKind::immediate) return run("BEGIN IMMEDIATE");
  if (auto begun = run("BEGIN DEFERRED"); !begun) return begun;
  // A deferred transaction takes its snapshot at its first read; read now, so
  // that everything the body reads comes from the state at the start.
  if (auto pinned = run("SELECT rootpage FROM sqlite_schema LIMIT 1"); !pinned) {
    rollbackQuietly();
    return pinned;
  }
  return {};
}

std::expected<void, SqlError> Connection::commit() { return run("COMMIT"); }

void Connection::rollbackQuietly() noexcept {
  // SQLite rolls back by itself after some failures (a full disk, an
  // interrupted statement); only an open transaction needs the ROLLBACK.
  if (isInTransaction()) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

void stopSqliteMemoryCounts() { sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); }

}  // namespace nuvaro::platform
