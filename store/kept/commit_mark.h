// What tells a database file from another, and the mark of its last commit
// told alike by every connection and process: what lets state kept on one
// connection be found current by another without a look at the data.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>

#include "platform/sql/connection.h"
#include "platform/sql/sql_error.h"

namespace nuvaro::store {

// What tells one database file from another at the same path: its device
// and inode. A file written over in place keeps its key; what is kept is
// then judged by the data it reads, like any other change.
struct DatabaseFileKey {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const DatabaseFileKey&) const = default;
};

// The key of the file at `path`; none when it cannot be looked at.
std::optional<DatabaseFileKey> databaseFileKey(const std::filesystem::path& path);

// The mark of the last commit to the database at `database` as its
// shared-memory index (the "-shm" file beside it, WAL mode) tells it now: a
// hash of the index's header, which every commit and every restart of the
// log changes, and which no later state repeats. None when there is no such
// index or its two header copies disagree (a writer is changing it): the
// caller then looks at the data as without a mark. Reads the index only.
std::optional<std::uint64_t> commitMark(const std::filesystem::path& database);

// The mark of the snapshot the caller's read transaction on `connection`
// holds: the mark is read before and after
// the transaction's first read, which fixes its snapshot, so `connection`
// must not have read in this transaction yet. None when a commit came
// between, or without a mark. Fails with the database's error.
std::expected<std::optional<std::uint64_t>, platform::SqlError> pinnedCommitMark(
    platform::Connection& connection, const std::filesystem::path& database);

}  // namespace nuvaro::store
