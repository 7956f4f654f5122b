/*
 * Implements the commit notices and the single-connection database. The notifier keeps callbacks
 * in a map under a mutex and runs copies of them after releasing it. The serial database holds its
 * mutex for the whole callback and records the thread inside, so that a nested read is refused
 * rather than left waiting for itself.
 */
#include "platform/sql/database_reader.h"

#include <vector>

namespace nuvaro::platform {

CommitNotifier::Subscription CommitNotifier::subscribe(std::function<void()> onCommit) {
  std::lock_guard lock(mutex_);
  Subscription subscription = next_++;
  subscribers_.emplace(subscription, std::move(onCommit));
  return subscription;
}

void CommitNotifier::unsubscribe(Subscription subscription) {
  std::function<void()> removed;  // destroyed outside the lock: it may own the last reference to its observer
  {
    std::lock_guard lock(mutex_);
    auto found = subscribers_.find(subscription);
    if (found == subscribers_.end()) return;
    removed = std::move(found->second);
    subscribers_.erase(found);
  }
}

void CommitNotifier::notifyAll() {
  std::vector<std::function<void()>> current;
  {
    std::lock_guard lock(mutex_);
    current.reserve(subscribers_.size());
    for (const auto& [subscription, onCommit] : subscribers_) current.push_back(onCommit);
  }
  // With the mutex released, a callback may itself subscribe or unsubscribe without deadlock.
  for (auto& onCommit : current) onCommit();
}

std::expected<std::unique_ptr<SerialDatabase>, SqlError> SerialDatabase::open(const std::filesystem::path& path,
                                                                             OpenMode mode,
                                                                             const ConnectionOptions& options) {
  auto connection = Connection::open(path, mode, options);
  if (!connection) return std::unexpected(connection.error());
  return std::make_unique<SerialDatabase>(std::move(*connection));
}

SerialDatabase::SerialDatabase(Connection connection) : connection_(std::move(connection)) {}

std::expected<void, SqlError> SerialDatabase::accessForRead(const std::function<void(Connection&)>& use) {
  const auto self = std::this_thread::get_id();
  // This must come before the lock, which the same thread cannot take twice. A thread stores only
  // its own id here, so a concurrent change by another thread cannot produce a false match.
  if (user_.load() == self) {
    return std::unexpected(
        layerError(SqlErrorKind::nestedTransaction, "a read was started inside another read of this database"));
  }
  std::lock_guard lock(mutex_);
  user_ = self;
  struct Leave {
    std::atomic<std::thread::id>& user;
    // This guard is destroyed before the lock, so the id is cleared before the next reader can
    // store its own.
    ~Leave() { user = std::thread::id(); }
  } leave{user_};
  use(connection_);
  return {};
}

}  // namespace nuvaro::platform
