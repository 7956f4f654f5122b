// One writer connection and a few reader connections on one database file in write-ahead-log mode.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "platform/sql/connection.h"
#include "platform/sql/database_reader.h"
#include "platform/sql/result_traits.h"
#include "platform/sql/sql_error.h"

namespace nuvaro::platform {

inline constexpr std::size_t kDefaultReaderCount = 5;

struct PoolOptions {
  bool foreignKeys = true;
  int busyTimeoutMilliseconds = kDefaultBusyTimeoutMilliseconds;
  std::size_t readerCount = kDefaultReaderCount;  // at least one
  // Run on every connection the pool opens, the writer and each reader, before its first use.
  ConnectionSetUp setUp;
};

// Writes are serialised on the single writer connection, in the order they
// arrive; reads run concurrently on read-only reader connections, opened as
// they are first needed, each read in its own snapshot. The pool is shared by
// reference between threads and must outlive every observation started on it.
class DatabasePool final : public DatabaseReader {
 public:
  // Opens the writer (creating a missing file with mode 0600), switches the
  // file to write-ahead logging with synchronous NORMAL and runs the set-up
  // hook on it. Fails as `Connection::open` does.
  static std::expected<std::unique_ptr<DatabasePool>, SqlError> open(const std::filesystem::path& path,
                                                                     PoolOptions options = {});

  DatabasePool(const DatabasePool&) = delete;
  DatabasePool& operator=(const DatabasePool&) = delete;
  ~DatabasePool() override;

  // Runs `body(Connection&)` as one write transaction on the writer
  // (see `Connection::write`), after every write that arrived before it, then
  // notifies observers when it committed. Refused with `nestedTransaction`
  // when called from inside another access of this pool on the same thread.
  template <class F>
  auto write(F&& body) -> sql_detail::ResultOf<F, Connection> {
    using R = sql_detail::ResultOf<F, Connection>;
    std::optional<R> result;
    auto access = accessWriter([&](Connection& writer) { result.emplace(writer.write(body)); });
    if (!access) return sql_detail::failure<R>(std::move(access.error()));
    if (*result) commitNotifier()->notifyAll();
    return std::move(*result);
  }

  // Runs `body(Connection&)` on the writer outside any transaction, in turn
  // with the writes (each statement commits by itself): for pragmas,
  // migrations and checkpoints. Notifies observers when it succeeded.
  template <class F>
  auto barrierWriteWithoutTransaction(F&& body) -> sql_detail::ResultOf<F, Connection> {
    using R = sql_detail::ResultOf<F, Connection>;
    std::optional<R> result;
    auto access = accessWriter([&](Connection& writer) { result.emplace(sql_detail::invokeAsExpected(body, writer)); });
    if (!access) return sql_detail::failure<R>(std::move(access.error()));
    if (*result) commitNotifier()->notifyAll();
    return std::move(*result);
  }

  const std::filesystem::path& path() const { return path_; }

 protected:
  std::expected<void, SqlError> accessForRead(const std::function<void(Connection&)>& use) override;

 private:
  DatabasePool(std::filesystem::path path, PoolOptions options, Connection writer);
  std::expected<void, SqlError> accessWriter(const std::function<void(Connection&)>& use);
  std::expected<void, SqlError> enter();  // refuses a thread already inside an access
  void leave();

  std::filesystem::path path_;
  PoolOptions options_;

  // Writer turns are handed out as tickets so that waiting writers go in arrival order.
  std::mutex writerMutex_;
  std::condition_variable writerTurn_;
  std::uint64_t nextTicket_ = 0;
  std::uint64_t servingTicket_ = 0;
  Connection writer_;

  std::mutex readersMutex_;
  std::condition_variable readerFree_;
  std::vector<std::unique_ptr<Connection>> idleReaders_;
  std::size_t openReaders_ = 0;

  std::mutex threadsMutex_;
  std::vector<std::thread::id> threadsInside_;
};

}  // namespace nuvaro::platform
