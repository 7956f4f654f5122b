// Store: the one read-write handle on the database file, opened with its
// connection settings and migrated to the current schema.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/files/files.h"
#include "platform/sql/database_pool.h"
#include "platform/sql/sql_error.h"
#include "store/writer/pause_points.h"

namespace nuvaro::store {

// The database file's name inside the data folder.
inline constexpr std::string_view kDatabaseFileName = "nuvaro.sqlite";

// The MCP server's cache of its connection graph beside the database: a
// copy of what the database held, which every write that deletes something
// the graph holds removes with it (Store::writeDeleting).
inline constexpr std::string_view kGraphCacheFileName = "ConnectionGraph.cache";

enum class StoreOpenErrorKind {
  dataFolder,     // the data folder could not be created (see `file`)
  database,       // the file could not be opened as a database (see `sql`)
  newerDatabase,  // the file records a migration this build does not know; it was left as it was
  migration,      // a migration failed (see `sql`); the ones before it stay applied
};

struct StoreOpenError {
  StoreOpenErrorKind kind = StoreOpenErrorKind::database;
  std::optional<platform::SqlError> sql;
  std::optional<platform::FileError> file;
  bool operator==(const StoreOpenError&) const = default;
};

// Settings to write: a value is stored under its key (replacing the old one);
// none deletes the key's row, so that a cleared setting reads as its default.
using SettingChanges = std::map<std::string, std::optional<std::string>>;

// One per process, shared by reference (std::shared_ptr) and never copied.
// Every write runs as one transaction on the pool's single writer connection;
// reads run concurrently on reader connections. Closing happens when the last
// reference goes.
class Store {
 public:
  // Opens the database file at `databasePath` (creating it, owner-only, when
  // missing; its folder must exist) with foreign keys, secure delete and
  // write-ahead logging, and applies every missing migration. Fails with
  // `database` when the file cannot be opened, `newerDatabase` when it was
  // written by a newer build (nothing is then changed), `migration` when a
  // migration fails (it is rolled back; the next opening retries it).
  static std::expected<std::shared_ptr<Store>, StoreOpenError> open(const std::filesystem::path& databasePath);

  // Creates `dataFolder` (0700) when missing and opens kDatabaseFileName in
  // it as `open` does. Fails with `dataFolder` when the folder cannot be made.
  static std::expected<std::shared_ptr<Store>, StoreOpenError> openInDataFolder(
      const std::filesystem::path& dataFolder);

  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // The connection pool: one writer and reader connections on the file.
  platform::DatabasePool& dbPool() const { return *dbPool_; }
  // The folder holding the database file (the data folder).
  const std::filesystem::path& directory() const { return directory_; }
  // Serialises every change of the memory tables or files. Not re-entrant;
  // take it before a write transaction begins, never inside one.
  std::mutex& brainLock() { return brainLock_; }

  // Runs `body(platform::Connection&)` as one write transaction; anything the
  // body returns as a failure rolls it all back (see DatabasePool::write).
  template <class F>
  auto write(F&& body) {
    return dbPool_->write(std::forward<F>(body));
  }

  // As write(), for a write that deletes what the graph cache may hold a
  // copy of (sessions, their titles and counterparts, speakers' names,
  // events, notes, attachments): the cache goes before the transaction
  // begins and again once it committed.
  //
  // The removal after the commit is the one that counts: a server writes
  // the cache only from a graph current under a commit mark it read after
  // taking hold of the file then on disk, and puts it in place only over
  // that same file (writeGraphCache), so a cache read before the commit can
  // no longer come back once this removal is done. The removal before the
  // transaction is for a process ended between the commit and that
  // removal: the cache of before the deletion is then gone already, and
  // only one a server wrote while the transaction ran can stay, which the
  // server replaces with its next write, the deletion having changed its
  // graph. A failed transaction deleted nothing: the cache a server writes
  // again is as good as the one removed.
  template <class F>
  auto writeDeleting(F&& body) {
    removeGraphCache();
    auto result = write(std::forward<F>(body));
    if (result) removeGraphCache();
    return result;
  }

  // Removes the graph cache from the data folder, if there is one, and
  // every temporary file of a write of it (graph_cache_files.h), whether
  // the write is under way or its process was killed; a failure is logged,
  // never reported. Also for a deletion finished by a later process, whose
  // removals after the commit may never have run.
  void removeGraphCache() const;

  // Runs `body(platform::Connection&)` in one read transaction on a reader.
  template <class F>
  auto read(F&& body) {
    return dbPool_->read(std::forward<F>(body));
  }

  // Writes every change of `changes` in one write transaction; keys that are
  // not named keep their rows. An empty map writes nothing.
  std::expected<void, platform::SqlError> setSetting(const SettingChanges& changes);

  // Merges the transcript full-text index into one segment, then checkpoints
  // and truncates the write-ahead log, outside any transaction. True when the
  // checkpoint completed; false when a reader kept it from finishing (the
  // merge stays done). Fails with the database's error.
  std::expected<bool, platform::SqlError> optimizeAndCheckpoint();

  // Sets what is called at each PausePoint the store's writes reach: only a
  // test does, to stop the process there, and before the store is shared.
  void setPausePoint(std::function<void(PausePoint)> hook) { pausePoint_ = std::move(hook); }
  // Calls the hook set for `point`, if any.
  void pauseAt(PausePoint point) const {
    if (pausePoint_) pausePoint_(point);
  }

 private:
  Store(std::unique_ptr<platform::DatabasePool> pool, std::filesystem::path directory);

  std::unique_ptr<platform::DatabasePool> dbPool_;
  std::filesystem::path directory_;
  std::mutex brainLock_;
  std::function<void(PausePoint)> pausePoint_;
};

}  // namespace nuvaro::store
