#include "store/writer/store.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <system_error>

#include "platform/files/folder_handle.h"
#include "platform/log/logger.h"
#include "platform/sql/connection.h"
#include "platform/sql/migrator.h"
#include "store/schema/store_migrator.h"
#include "store/writer/deletion_markers.h"
#include "store/writer/graph_cache_files.h"

namespace nuvaro::store {
namespace {

using platform::Connection;
using platform::SqlError;

// 8 MiB: twice what the log holds between two of SQLite's automatic
// checkpoints (1000 pages of 4 KiB), so that ordinary use never cuts it.
constexpr std::int64_t kJournalSizeLimitBytes = 8 * 1024 * 1024;

StoreOpenError databaseError(StoreOpenErrorKind kind, SqlError error) {
  return StoreOpenError{kind, std::move(error), std::nullopt};
}

// Whether an existing file was written by a newer build, asked on a
// read-only connection so that such a file is not touched at all (not even
// switched to write-ahead logging) before it is refused.
std::expected<bool, SqlError> existingFileIsNewer(const std::filesystem::path& path,
                                                  const platform::Migrator& migrator) {
  std::error_code error;
  const auto status = std::filesystem::symlink_status(path, error);
  if (error || status.type() == std::filesystem::file_type::not_found) return false;
  auto db = Connection::open(path, platform::OpenMode::readOnly);
  if (!db) return std::unexpected(db.error());
  return db->read([&](Connection& connection) { return migrator.hasBeenSuperseded(connection); });
}

}  // namespace

Store::Store(std::unique_ptr<platform::DatabasePool> pool, std::filesystem::path directory)
    : dbPool_(std::move(pool)), directory_(std::move(directory)) {}

void Store::removeGraphCache() const {
  static const platform::Logger logger("Store");
  auto folder = platform::FolderHandle::open(directory_, platform::FolderHandle::Missing::fail);
  if (!folder) {
    if (folder.error().kind != platform::FileErrorKind::notFound) logger.error("graph cache not removed: FileError");
    return;
  }
  // By the folder's handle: a link in the cache's place goes as a link.
  if (auto removed = folder->removeItem(kGraphCacheFileName);
      !removed && removed.error().kind != platform::FileErrorKind::notFound) {
    logger.error("graph cache not removed: FileError");
  }
  // And every temporary of a write, under way or left by a killed process:
  // each may hold what the deletion removes.
  removeGraphCacheTemporaries(*folder, GraphCacheTemporaries::all);
}

std::expected<std::shared_ptr<Store>, StoreOpenError> Store::open(const std::filesystem::path& databasePath) {
  const platform::Migrator migrator = makeStoreMigrator();

  auto newer = existingFileIsNewer(databasePath, migrator);
  if (!newer) return std::unexpected(databaseError(StoreOpenErrorKind::database, std::move(newer.error())));
  if (*newer) return std::unexpected(StoreOpenError{StoreOpenErrorKind::newerDatabase, std::nullopt, std::nullopt});

  platform::PoolOptions options;
  options.foreignKeys = true;
  // Deleted content is overwritten in the file, on the writer and every reader alike.
  // The journal size limit cuts the write-ahead log file back when the log
  // starts again at its beginning: without it the file keeps the largest size
  // it ever grew to (a long deletion's, beside the capture's commits) for as
  // long as the store is open.
  options.setUp = [](Connection& connection) {
    return connection.execute("PRAGMA secure_delete = ON; PRAGMA journal_size_limit = " +
                              std::to_string(kJournalSizeLimitBytes));
  };
  auto pool = platform::DatabasePool::open(databasePath, std::move(options));
  if (!pool) return std::unexpected(databaseError(StoreOpenErrorKind::database, std::move(pool.error())));

  // Asked again on the writer: the file may have changed since the first look.
  auto superseded = (*pool)->barrierWriteWithoutTransaction(
      [&](Connection& connection) { return migrator.hasBeenSuperseded(connection); });
  if (!superseded) return std::unexpected(databaseError(StoreOpenErrorKind::database, std::move(superseded.error())));
  if (*superseded) return std::unexpected(StoreOpenError{StoreOpenErrorKind::newerDatabase, std::nullopt, std::nullopt});

  if (auto migrated = migrator.migrate(**pool); !migrated) {
    return std::unexpected(databaseError(StoreOpenErrorKind::migration, std::move(migrated.error())));
  }
  std::shared_ptr<Store> store(new Store(std::move(*pool), databasePath.parent_path()));
  // A deletion cut short between its marker and its files is finished before
  // anything else can use the store, so no write of this process comes
  // between.
  finishUnfinishedDeletions(*store);
  return store;
}

std::expected<std::shared_ptr<Store>, StoreOpenError> Store::openInDataFolder(
    const std::filesystem::path& dataFolder) {
  if (auto created = platform::createFolder(dataFolder); !created) {
    return std::unexpected(StoreOpenError{StoreOpenErrorKind::dataFolder, std::nullopt, created.error()});
  }
  return open(dataFolder / kDatabaseFileName);
}

std::expected<void, SqlError> Store::setSetting(const SettingChanges& changes) {
  if (changes.empty()) return {};
  return write([&](Connection& db) -> std::expected<void, SqlError> {
    for (const auto& [key, value] : changes) {
      auto written = value ? db.run("INSERT INTO settings (key, value) VALUES (?, ?) "
                                    "ON CONFLICT(key) DO UPDATE SET value = excluded.value",
                                    key, *value)
                           : db.run("DELETE FROM settings WHERE key = ?", key);
      if (!written) return written;
    }
    return {};
  });
}

std::expected<bool, SqlError> Store::optimizeAndCheckpoint() {
  return dbPool_->barrierWriteWithoutTransaction([](Connection& db) -> std::expected<bool, SqlError> {
    if (auto merged = db.run("INSERT INTO transcript_fts(transcript_fts) VALUES ('optimize')"); !merged) {
      return std::unexpected(merged.error());
    }
    auto checkpoint = db.prepare("PRAGMA wal_checkpoint(TRUNCATE)");
    if (!checkpoint) return std::unexpected(checkpoint.error());
    auto busy = checkpoint->fetchOne([](platform::Statement& row) { return row.optionalInt64(0); });
    if (!busy) return std::unexpected(busy.error());
    // No row, a NULL flag or a busy flag all mean the log was not truncated.
    return busy->has_value() && busy->value().has_value() && *busy->value() == 0;
  });
}

}  // namespace nuvaro::store
