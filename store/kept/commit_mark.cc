/*
 * Identifies a database file by what stat reports, and its last commit by hashing the WAL index
 * header. The mark and the log position come from one copy of that header, so they describe the
 * same commit. A caller wanting a snapshot's state reads it before beginning the transaction and
 * has it confirmed afterwards; whatever cannot be read becomes an empty result.
 */
#include "store/kept/commit_mark.h"

#include <sys/stat.h>

#include <cstring>
#include <functional>
#include <string_view>

#include "platform/sql/wal_index.h"
#include "store/reader/store_reader.h"

namespace nuvaro::store {

std::optional<DatabaseFileStamp> databaseFileStamp(const std::filesystem::path& path) {
  struct stat status {};
  // stat follows symbolic links, so the stamp is that of the file linked to; a missing file or a
  // failed lookup gives none.
  if (::stat(path.c_str(), &status) != 0) return std::nullopt;
  return DatabaseFileStamp{
      DatabaseFileKey{static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)},
      static_cast<std::int64_t>(status.st_size), static_cast<std::int64_t>(status.st_mtim.tv_sec),
      static_cast<std::int64_t>(status.st_mtim.tv_nsec)};
}

std::optional<DatabaseFileKey> databaseFileKey(const std::filesystem::path& path) {
  const auto stamp = databaseFileStamp(path);
  if (!stamp) return std::nullopt;
  return stamp->key;
}

std::optional<CommitState> commitState(platform::Connection& connection) {
  const auto header = platform::walIndexHeader(connection);
  if (!header) return std::nullopt;
  CommitState state;
  // The top bit set: a mark never equals a mark a caller counts up from 0.
  const std::string_view bytes(reinterpret_cast<const char*>(header->data()), header->size());
  state.mark = std::hash<std::string_view>{}(bytes) | (std::uint64_t{1} << 63);
  // The last frame at 16 in the machine's byte order; the salts at 32, as
  // the log's header holds them.
  std::memcpy(&state.position.frames, header->data() + 16, 4);
  std::memcpy(&state.position.salt1, header->data() + 32, 4);
  std::memcpy(&state.position.salt2, header->data() + 36, 4);
  return state;
}

std::optional<CommitState> commitState(const StoreReader& reader) {
  // The result is nested: the outer level says whether the read succeeded, the inner whether there
  // was a state. Both failures come out as none.
  auto state = reader.read([](platform::Connection& connection) { return commitState(connection); });
  if (!state) return std::nullopt;
  return *state;
}

std::optional<std::uint64_t> commitMark(platform::Connection& connection) {
  const auto state = commitState(connection);
  if (!state) return std::nullopt;
  return state->mark;
}

std::optional<CommitState> pinnedCommitState(platform::Connection& connection,
                                             const std::optional<CommitState>& before) {
  if (!before) return std::nullopt;
  const auto now = commitState(connection);
  // If the mark moved, the commit may have landed before or after the snapshot was fixed, and
  // nothing here can tell which, so no state is claimed.
  if (!now || now->mark != before->mark) return std::nullopt;
  return before;
}

}  // namespace nuvaro::store
