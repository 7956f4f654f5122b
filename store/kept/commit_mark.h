// What tells a database file from another, and the mark of its last commit
// told alike by every connection and process: what lets state kept on one
// connection be found current by another without a look at the data.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "platform/sql/connection.h"
#include "store/reader/store_reader.h"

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

// The key of a database file with its size and modification time, which a
// write over the file in place changes: what a reader kept open on the
// file is checked against, beside the database's data version, before it
// answers again.
struct DatabaseFileStamp {
  DatabaseFileKey key;
  std::int64_t size = 0;
  std::int64_t modifiedSeconds = 0;
  std::int64_t modifiedNanoseconds = 0;
  bool operator==(const DatabaseFileStamp&) const = default;
};

// The stamp of the file at `path`; none when it cannot be looked at.
std::optional<DatabaseFileStamp> databaseFileStamp(const std::filesystem::path& path);

// Where the database's log stood at a commit: its generation (the salts a
// restart of the log changes) and the last frame committed in it.
struct LogPosition {
  std::uint32_t salt1 = 0;
  std::uint32_t salt2 = 0;
  std::uint32_t frames = 0;
  bool operator==(const LogPosition&) const = default;
};

// The mark of the last commit and the log's position then, read together.
struct CommitState {
  std::uint64_t mark = 0;
  LogPosition position;
};

// The commit state of the database `connection` is open on, as it stands
// now (see commitMark); none before the connection's first read.
std::optional<CommitState> commitState(platform::Connection& connection);

// The same, on `reader`'s connection.
std::optional<CommitState> commitState(const StoreReader& reader);

// The mark of the last commit to the database `connection` is open on, as
// its shared-memory index (the "-shm" file beside it, WAL mode) tells it
// now: a hash of the index's header, which every commit and every restart
// of the log changes, and which no later state repeats. Every connection
// and process finds the same mark. None before the connection's first read,
// or when the index's two header copies disagree (a writer is changing it):
// the caller then looks at the data as without a mark. Reads the index
// only, through the connection's own mapping of it (platform::walIndexHeader).
std::optional<std::uint64_t> commitMark(platform::Connection& connection);

// The commit state of the snapshot the read transaction open on
// `connection` holds, `before` being the commit state read before that
// transaction began (its beginning fixes its snapshot): `before` while the
// state has not moved since, for no commit landed between, so the snapshot
// is that commit's; none when it moved, or without a state.
std::optional<CommitState> pinnedCommitState(platform::Connection& connection,
                                             const std::optional<CommitState>& before);

}  // namespace nuvaro::store
