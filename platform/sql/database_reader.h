// What reads of the store run on: the pool or a single serial connection, with commit notices.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "platform/sql/connection.h"
#include "platform/sql/result_traits.h"
#include "platform/sql/sql_error.h"

namespace nuvaro::platform {

// Calls its subscribers after each committed write of the database it belongs
// to. Subscribers run on the writing thread and should only schedule work.
class CommitNotifier {
 public:
  using Subscription = std::uint64_t;

  Subscription subscribe(std::function<void()> onCommit);
  // After this returns no new call of that subscriber starts (one already running may finish).
  void unsubscribe(Subscription subscription);
  void notifyAll();

 private:
  std::mutex mutex_;
  Subscription next_ = 1;
  std::map<Subscription, std::function<void()>> subscribers_;
};

// A database that reads can run on: `DatabasePool` (readers beside a writer)
// or `SerialDatabase` (one connection, reads one after another).
class DatabaseReader {
 public:
  virtual ~DatabaseReader() = default;

  // Runs `body(Connection&)` in one read transaction (one committed snapshot)
  // on a connection of this database and returns its result; see
  // `Connection::read` for the forms of `body`. Fails with the connection's
  // error when no connection can be had, and with `nestedTransaction` when
  // called from inside another access of this database on the same thread.
  template <class F>
  auto read(F&& body) -> sql_detail::ResultOf<F, Connection> {
    using R = sql_detail::ResultOf<F, Connection>;
    std::optional<R> result;
    auto access = accessForRead([&](Connection& connection) { result.emplace(connection.read(body)); });
    if (!access) return sql_detail::failure<R>(std::move(access.error()));
    return std::move(*result);
  }

  // Notified after each committed write made through this database object.
  const std::shared_ptr<CommitNotifier>& commitNotifier() const { return commitNotifier_; }

 protected:
  // Hands a connection, exclusively, to `use` for the duration of the call.
  virtual std::expected<void, SqlError> accessForRead(const std::function<void(Connection&)>& use) = 0;

 private:
  std::shared_ptr<CommitNotifier> commitNotifier_ = std::make_shared<CommitNotifier>();
};

// One connection on which reads run one after another, whatever thread calls.
class SerialDatabase final : public DatabaseReader {
 public:
  // Opens the connection as `Connection::open` does.
  static std::expected<std::unique_ptr<SerialDatabase>, SqlError> open(const std::filesystem::path& path,
                                                                       OpenMode mode,
                                                                       const ConnectionOptions& options = {});
  explicit SerialDatabase(Connection connection);

 protected:
  std::expected<void, SqlError> accessForRead(const std::function<void(Connection&)>& use) override;

 private:
  std::mutex mutex_;
  std::atomic<std::thread::id> user_{};  // the thread inside an access, to refuse nesting
  Connection connection_;
};

}  // namespace nuvaro::platform
