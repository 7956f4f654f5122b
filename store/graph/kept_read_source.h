// KeptReadSource: where a read of a kept state of the connections (the
// graph, the count's map of segments' sessions) looks, and the one read
// transaction both run their look in. It relies on the caller's mark: one
// mark is given to looks that saw no commit (and no other file at the
// path) from the first of them to the last, so what was found current
// under it stays current for every later read under it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <utility>

#include "platform/sql/connection.h"
#include "platform/sql/database_reader.h"
#include "store/graph/connection_inputs.h"
#include "store/kept/commit_mark.h"
#include "store/reader/store_reader.h"

namespace nuvaro::store {

// Where one kept read looks: the caller's reader, the key of the file that
// reader has open, and the caller's mark of its own look at the database.
struct KeptReadSource {
  const StoreReader& reader;
  DatabaseFileKey file;
  std::optional<std::uint64_t> unchangedSince;
  // When given, `unchangedSince` is a commit mark (commitMark) of the
  // database at this path, and holds for what is read only when the read's
  // own snapshot is found under it (pinnedCommitState): a reader of another
  // connection then brings the kept reads up to date for the caller's.
  const std::filesystem::path* pinnedAt = nullptr;
};

// Where a kept state was last found current: the connection, its database
// (so that a connection freed and another made at the same place is not
// taken for it) and the connection's data version then, a number SQLite
// changes whenever another connection (of any process) commits, read in the
// same transaction as the rows it vouches for.
struct KeptReadPlace {
  std::weak_ptr<const platform::DatabaseReader> database;
  const platform::Connection* connection = nullptr;
  std::int64_t version = 0;

  // Whether the read on `connection` of `source`, at data version
  // `version`, is at this place: nothing was committed since.
  bool holds(const KeptReadSource& source, const platform::Connection& on, std::int64_t versionNow) const {
    const auto now = source.reader.watchedDatabase();
    return !database.expired() && !database.owner_before(now) && !now.owner_before(database) &&
           connection == &on && version == versionNow;
  }
};

// Runs `body(connection, mark, place)` in one read transaction of the
// source's reader. `before` is the commit state read before the transaction
// began (none when the source is not pinned): `mark` is the source's mark
// where it holds for the transaction (see KeptReadSource::pinnedAt), else
// none; `place` is where the transaction stands in the log, when pinned.
template <class Body>
auto readUnderMark(const KeptReadSource& source, const std::optional<CommitState>& before, Body&& body) {
  using Result = decltype(body(std::declval<platform::Connection&>(), std::optional<std::uint64_t>(),
                               std::optional<LogPlace>()));
  return source.reader.read([&](platform::Connection& connection) -> Result {
    std::optional<std::uint64_t> mark = source.unchangedSince;
    std::optional<LogPlace> place;
    if (source.pinnedAt != nullptr) {
      const auto pinned = pinnedCommitState(connection, before);
      if (!pinned || pinned->mark != mark) mark.reset();
      if (pinned) place = LogPlace{*source.pinnedAt, pinned->position};
    }
    return body(connection, mark, place);
  });
}

}  // namespace nuvaro::store
