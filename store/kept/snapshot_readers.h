// SnapshotReaders: read-only SQLite connections beside a caller's own on one
// database file, whose read transactions begin on the caller's snapshot, so
// that the parts of one build can be read at once.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "platform/sql/connection.h"
#include "platform/sql/sql_error.h"
#include "store/kept/commit_mark.h"

namespace nuvaro::store {

// SQLite here has no call that opens a transaction on another connection's
// snapshot. What stands in for it: the commit state is read before the
// caller's own transaction begins, then every connection here begins its
// own, and the state is read again. When both readings show one commit
// (commitMark: no later state repeats a mark), no commit landed from before
// the caller's start to after the last of these, so all of them read that
// commit's snapshot. Otherwise they are ended and the caller starts again.
class SnapshotReaders {
 public:
  // Opens `count` read-only, query-only connections on the file at
  // `database`, each with a page cache of at most `cacheKiB` KiB (a build
  // reads each page about once). Fails with the access layer's error.
  static std::expected<SnapshotReaders, platform::SqlError> open(const std::filesystem::path& database,
                                                                 std::size_t count, std::int64_t cacheKiB);

  SnapshotReaders(SnapshotReaders&&) noexcept = default;
  SnapshotReaders& operator=(SnapshotReaders&&) noexcept = default;
  ~SnapshotReaders() { end(); }

  // Begins a read transaction on each connection, `before` being the commit
  // state read before the caller's own transaction began. True when all of
  // them read the snapshot of that commit, the caller's too; false when a
  // commit may have landed in between, or the state cannot be read (no
  // transaction is then left open). `begun`, when given, runs after each
  // connection's start, with its index. Fails with the database's error
  // (nothing left open).
  std::expected<bool, platform::SqlError> beginAt(const CommitState& before,
                                                  const std::function<void(std::size_t)>& begun = {});

  // Ends the transactions begun, and gives back the pages the connections
  // cached: they are used for builds only, far apart.
  void end();

  // The readers' connections, in a transaction after a beginAt that gave true.
  std::vector<platform::Connection*> readers();

  // The key of the file the connections opened (read right after opening).
  const std::optional<DatabaseFileKey>& file() const { return file_; }

 private:
  SnapshotReaders(const std::filesystem::path& database, std::vector<platform::Connection> connections);

  std::optional<DatabaseFileKey> file_;
  std::vector<platform::Connection> connections_;
};

// One of several tasks, by its number, read on the connection it is given.
using ReaderTask = std::function<std::expected<void, platform::SqlError>(platform::Connection&, std::size_t)>;

// Runs `task` for 0 … count - 1, each on one of `readers`: the caller's
// thread reads on the first, a thread of its own on each other, and the
// next task goes to whichever is free. The first failure stops the tasks
// not yet begun and is given back; an exception is thrown again here.
std::expected<void, platform::SqlError> runOnReaders(std::span<platform::Connection* const> readers,
                                                     std::size_t count, const ReaderTask& task);

}  // namespace nuvaro::store
