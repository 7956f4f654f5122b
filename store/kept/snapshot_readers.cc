/*
 * Opens a fixed set of read-only connections, lines their transactions up on one commit and shares
 * numbered tasks out among them. The calls go in order: open, beginAt with a commit state read
 * before the caller's own transaction, runOnReaders over readers(), then end, which the destructor
 * calls too. The running tasks share one counter and, under a mutex, the first failure and the
 * first exception.
 */
#include "store/kept/snapshot_readers.h"

#include <sqlite3.h>

#include <atomic>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "store/reader/store_reader.h"

namespace nuvaro::store {

std::expected<SnapshotReaders, platform::SqlError> SnapshotReaders::open(const std::filesystem::path& database,
                                                                         std::size_t count, std::int64_t cacheKiB) {
  platform::ConnectionOptions options;
  options.busyTimeoutMilliseconds = kReaderBusyTimeoutMilliseconds;
  // A pragma takes no bound value; the size is the caller's own number.
  // (A read-only opening sets query_only itself.)
  const std::string setUp = "PRAGMA cache_size = -" + std::to_string(cacheKiB);
  // SQLite takes a negative cache_size as KiB and a positive one as pages, hence the minus sign
  // above.
  options.setUp = [setUp](platform::Connection& connection) { return connection.execute(setUp); };
  std::vector<platform::Connection> connections;
  connections.reserve(count);
  for (std::size_t index = 0; index < count; ++index) {
    auto opened = platform::Connection::open(database, platform::OpenMode::readOnly, options);
    if (!opened) return std::unexpected(opened.error());
    connections.push_back(std::move(*opened));
  }
  return SnapshotReaders(database, std::move(connections));
}

SnapshotReaders::SnapshotReaders(const std::filesystem::path& database, std::vector<platform::Connection> connections)
    : file_(databaseFileKey(database)), connections_(std::move(connections)) {}

std::expected<bool, platform::SqlError> SnapshotReaders::beginAt(const CommitState& before,
                                                                 const std::function<void(std::size_t)>& begun) {
  // A BEGIN inside an open transaction fails, so whatever an earlier beginAt left open goes first.
  end();
  if (connections_.empty()) return false;
  for (std::size_t index = 0; index < connections_.size(); ++index) {
    platform::Connection& connection = connections_[index];
    // A deferred transaction takes its snapshot at its first read.
    auto started = connection.execute("BEGIN DEFERRED; SELECT rootpage FROM sqlite_schema LIMIT 1");
    // The BEGIN may have worked and only the SELECT failed; end() looks at each connection's own
    // state, so it closes this one too.
    if (!started) {
      end();
      return std::unexpected(started.error());
    }
    if (begun) begun(index);
  }
  // Any connection in a transaction tells the state; the last begun does.
  const auto after = commitState(connections_.back());
  // If a commit lands between the starts of readers 0 and 1, the last reader shows the new mark
  // and all are ended, reader 0 included.
  if (!after || after->mark != before.mark) {
    end();
    return false;
  }
  return true;
}

void SnapshotReaders::end() {
  for (platform::Connection& connection : connections_) {
    if (!connection.isInTransaction()) continue;
    (void)connection.execute("ROLLBACK");
    // After the rollback, since pages a transaction still uses cannot be given back.
    sqlite3_db_release_memory(connection.handle());
  }
}

std::vector<platform::Connection*> SnapshotReaders::readers() {
  std::vector<platform::Connection*> all;
  all.reserve(connections_.size());
  for (platform::Connection& connection : connections_) all.push_back(&connection);
  return all;
}

std::expected<void, platform::SqlError> runOnReaders(std::span<platform::Connection* const> readers,
                                                     std::size_t count, const ReaderTask& task) {
  std::atomic<std::size_t> next{0};
  std::mutex mutex;
  std::optional<platform::SqlError> failure;
  std::exception_ptr thrown;
  auto run = [&](platform::Connection& connection) {
    try {
      while (true) {
        {
          std::lock_guard lock(mutex);
          if (failure || thrown) return;
        }
        // Each number goes out once: with 5 tasks and 2 readers, 0 to 4 are run, and a thread that
        // draws 5 or 6 ends.
        const std::size_t index = next.fetch_add(1);
        if (index >= count) return;
        if (auto done = task(connection, index); !done) {
          std::lock_guard lock(mutex);
          if (!failure) failure = done.error();
          return;
        }
      }
    } catch (...) {
      // An exception leaving a thread's function would end the process, so it is carried to the
      // caller's thread instead.
      std::lock_guard lock(mutex);
      if (!thrown) thrown = std::current_exception();
    }
  };
  {
    // The threads join as this block closes, which is why `thrown` and `failure` are read below
    // without the lock.
    std::vector<std::jthread> threads;
    threads.reserve(readers.size());
    for (std::size_t index = 1; index < readers.size(); ++index) {
      threads.emplace_back([&run, connection = readers[index]] { run(*connection); });
    }
    run(*readers.front());
  }
  if (thrown) std::rethrow_exception(thrown);
  if (failure) return std::unexpected(*failure);
  return {};
}

}  // namespace nuvaro::store
