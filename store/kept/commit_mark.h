// What tells a database file from another, and the mark of its last commit
// told alike by every connection and process: what lets state kept on one
// connection be found current by another without a look at the data.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "platform/sql/connection.h"
#include "platform/sql/sql_error.h"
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

// The pages of table `table`'s own tree (its rows' overflow pages too), in
// ascending order, as the caller's read transaction on `connection` sees
// them. While no commit writes one of them, the table's rows are as they
// were: every change of a row writes a page of its tree, and its pages
// move only with a change of it (the store never vacuums). Fails with the
// database's error.
std::expected<std::vector<std::uint32_t>, platform::SqlError> tablePages(platform::Connection& connection,
                                                                         std::string_view table);

// The pages of the trees (tables or indexes) named `trees`, as tablePages
// reads each, in one ascending list; empty when one of them has no pages
// (no such tree), so that a caller never takes a tree it missed for one
// no commit wrote. Fails with the database's error.
std::expected<std::vector<std::uint32_t>, platform::SqlError> treePages(platform::Connection& connection,
                                                                        std::span<const std::string_view> trees);

// Whether the commits between `from` and `to` (positions of the database
// at `database`) wrote any of `pages` (ascending), told from the log's
// frames: a look that costs what those commits wrote. None when it cannot
// be told: another generation of the log (a checkpoint restarted it), a
// log that does not hold the frames, or one that cannot be read.
std::optional<bool> pagesWritten(const std::filesystem::path& database, const LogPosition& from, const LogPosition& to,
                                 const std::vector<std::uint32_t>& pages);

// A page as the last of the commits between two log positions wrote it.
struct LoggedPage {
  std::uint32_t number = 0;
  std::vector<unsigned char> bytes;  // the whole page
};

// The pages of `pages` (ascending) that the commits between `from` and `to`
// wrote, each as the last of them left it (what a read transaction at `to`
// sees), in ascending order; empty when they wrote none. Only for a caller
// whose read transaction stands at `to`: while it is open the log is not
// restarted and its frames up to `to` stay as they are. None when the log
// cannot tell (as pagesWritten).
std::optional<std::vector<LoggedPage>> pagesAsWritten(const std::filesystem::path& database, const LogPosition& from,
                                                      const LogPosition& to, const std::vector<std::uint32_t>& pages);

// Whether the log tells that the commits between `from` and `to` wrote
// none of `pages`: false when they wrote one, when `pages` is empty (none
// were read) or when the log cannot tell (pagesWritten).
bool pagesUnwritten(const std::filesystem::path& database, const LogPosition& from, const LogPosition& to,
                    const std::vector<std::uint32_t>& pages);

}  // namespace nuvaro::store
