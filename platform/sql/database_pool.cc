/*
 * Gives access to one SQLite file through a single writer connection and a bounded set of readers.
 * Both access paths first register the calling thread through enter, then wait for a connection,
 * run the callback on it, and undo these steps through scope guards, so an exception from the
 * callback still releases everything. Writers queue by ticket number, while readers share a list
 * of idle connections that grows on demand. Three separate mutexes guard the tickets, the readers
 * and the registered threads, and none is held while a callback runs.
 */
#include "platform/sql/database_pool.h"

#include <algorithm>

namespace nuvaro::platform {

std::expected<std::unique_ptr<DatabasePool>, SqlError> DatabasePool::open(const std::filesystem::path& path,
                                                                         PoolOptions options) {
  // With a count of 0 the wait in accessForRead could never end, since no reader would be idle and
  // 0 < 0 is false.
  options.readerCount = std::max<std::size_t>(options.readerCount, 1);
  ConnectionOptions writerOptions;
  writerOptions.foreignKeys = options.foreignKeys;
  writerOptions.busyTimeoutMilliseconds = options.busyTimeoutMilliseconds;
  writerOptions.writeAheadLog = true;
  writerOptions.setUp = options.setUp;
  // The writer is opened before any reader because readers open read-only and need a file that
  // exists and already uses the write-ahead log.
  auto writer = Connection::open(path, OpenMode::readWriteCreate, writerOptions);
  if (!writer) return std::unexpected(writer.error());
  return std::unique_ptr<DatabasePool>(new DatabasePool(path, std::move(options), std::move(*writer)));
}

DatabasePool::DatabasePool(std::filesystem::path path, PoolOptions options, Connection writer)
    : path_(std::move(path)), options_(std::move(options)), writer_(std::move(writer)) {}

DatabasePool::~DatabasePool() = default;

std::expected<void, SqlError> DatabasePool::enter() {
  std::lock_guard lock(threadsMutex_);
  const auto self = std::this_thread::get_id();
  if (std::find(threadsInside_.begin(), threadsInside_.end(), self) != threadsInside_.end()) {
    // Waiting here could deadlock (the writer, or every reader, held by this
    // very thread), and a read inside a write would miss the write's changes.
    return std::unexpected(layerError(SqlErrorKind::nestedTransaction,
                                      "a database access was started inside another access of the same pool"));
  }
  // The thread is registered before it waits for a connection, so it counts as inside while it is
  // still queued.
  threadsInside_.push_back(self);
  return {};
}

void DatabasePool::leave() {
  std::lock_guard lock(threadsMutex_);
  auto found = std::find(threadsInside_.begin(), threadsInside_.end(), std::this_thread::get_id());
  if (found != threadsInside_.end()) threadsInside_.erase(found);
}

std::expected<void, SqlError> DatabasePool::accessWriter(const std::function<void(Connection&)>& use) {
  if (auto entered = enter(); !entered) return entered;
  // Guards run in reverse order of declaration, so the connection is passed on before the thread
  // is deregistered.
  struct Leave {
    DatabasePool& pool;
    ~Leave() { pool.leave(); }
  } leaveGuard{*this};

  {
    std::unique_lock lock(writerMutex_);
    // A writer that draws ticket 3 while 1 is being served sleeps until 1 and 2 have finished.
    const std::uint64_t ticket = nextTicket_++;
    writerTurn_.wait(lock, [&] { return servingTicket_ == ticket; });
  }
  struct Turn {
    DatabasePool& pool;
    ~Turn() {
      {
        std::lock_guard lock(pool.writerMutex_);
        ++pool.servingTicket_;
      }
      // Each waiter accepts only its own ticket. Waking just one could pick the wrong thread,
      // which would sleep again and leave the queue stalled.
      pool.writerTurn_.notify_all();
    }
  } turn{*this};
  use(writer_);
  return {};
}

std::expected<void, SqlError> DatabasePool::accessForRead(const std::function<void(Connection&)>& use) {
  if (auto entered = enter(); !entered) return entered;
  struct Leave {
    DatabasePool& pool;
    ~Leave() { pool.leave(); }
  } leaveGuard{*this};

  std::unique_ptr<Connection> reader;
  {
    std::unique_lock lock(readersMutex_);
    readerFree_.wait(lock, [&] { return !idleReaders_.empty() || openReaders_ < options_.readerCount; });
    if (!idleReaders_.empty()) {
      reader = std::move(idleReaders_.back());
      idleReaders_.pop_back();
    } else {
      // The slot is reserved under the lock, so the slow opening can happen outside it without
      // concurrent reads exceeding readerCount.
      ++openReaders_;
    }
  }
  if (!reader) {
    ConnectionOptions readerOptions;
    readerOptions.foreignKeys = options_.foreignKeys;
    readerOptions.busyTimeoutMilliseconds = options_.busyTimeoutMilliseconds;
    readerOptions.setUp = options_.setUp;
    auto opened = Connection::open(path_, OpenMode::readOnly, readerOptions);
    if (!opened) {
      {
        std::lock_guard lock(readersMutex_);
        // A failed opening returns its slot, and one waiting read is woken to try for itself.
        --openReaders_;
      }
      readerFree_.notify_one();
      return std::unexpected(opened.error());
    }
    reader = std::make_unique<Connection>(std::move(*opened));
  }
  struct GiveBack {
    DatabasePool& pool;
    std::unique_ptr<Connection>& reader;
    ~GiveBack() {
      {
        std::lock_guard lock(pool.readersMutex_);
        // openReaders_ stays as it is, because it counts idle and busy readers alike.
        pool.idleReaders_.push_back(std::move(reader));
      }
      pool.readerFree_.notify_one();
    }
  } giveBack{*this, reader};
  use(*reader);
  return {};
}

}  // namespace nuvaro::platform
