// The kept connection graph and its basis in a cache file beside the
// database, so that a fresh process starts from the graph a process before
// it kept, and looks at what changed since as that one would have.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>

#include "core/connections/connection_graph.h"
#include "platform/files/files.h"
#include "store/graph/graph_growth.h"
#include "store/kept/commit_mark.h"
#include "store/writer/store.h"

namespace nuvaro::store {

// The form of the file; a file of another form is not read.
inline constexpr std::uint32_t kGraphCacheVersion = 2;

// One write of the graph and its basis to the cache file, in three steps
// that let the writer look at the graph between them:
// - begin() takes hold of the cache file as it stands (opens it, or makes
//   an empty stand-in, which no read takes for a cache, where there is
//   none), before the writer reads the commit mark its graph must be
//   current under;
// - write() streams graph and basis to a 0600 temporary file beside it;
// - putInPlace() syncs it and puts it in place, in one step (an exchange of
//   the two names) that holds only while the file in place is still the one
//   held. Every write of the store that deletes what the graph holds
//   removes the cache before its transaction and after its commit
//   (Store::writeDeleting): a graph read under a mark before such a commit
//   is then either in place before the removal after it, which takes it
//   away, or finds the held file gone and is dropped. It can never land
//   after that removal. A file another process put in place of the held
//   one meanwhile (two servers ending at once) is left where it is.
// A reader finds the old cache or the new one whole. What the write leaves
// behind (its temporary file, the stand-in) goes when it ends; the
// temporary file is held locked while the write lasts, so that one a
// killed process left is told from a write under way and swept
// (store/writer/graph_cache_files.h), and every removal of the cache
// removes them all.
class GraphCacheWrite {
 public:
  static std::expected<GraphCacheWrite, platform::FileError> begin(std::filesystem::path cache);
  GraphCacheWrite(GraphCacheWrite&& other) noexcept;
  GraphCacheWrite& operator=(GraphCacheWrite&&) = delete;
  ~GraphCacheWrite();

  // Writes `graph` and `basis`, read from the database file `file`. Reads
  // them no more once `stop` (when given) is set by another thread: false
  // then, with nothing to put in place.
  std::expected<bool, platform::FileError> write(DatabaseFileKey file, const core::ConnectionGraph& graph,
                                                 const GraphBasis& basis, const std::atomic<bool>* stop = nullptr);

  // Puts what write() wrote in place of the held file: true when done,
  // false when the held file went meanwhile (nothing of this write is then
  // left). Fails with the file system's error; the old cache then stays.
  std::expected<bool, platform::FileError> putInPlace();

 private:
  GraphCacheWrite() = default;
  std::filesystem::path cache_;
  std::filesystem::path temporary_;  // empty when there is none to remove
  platform::UniqueFd held_;
  platform::UniqueFd written_;
  bool madeStandIn_ = false;  // the held file is a stand-in this write made, still in place
};

// The graph and basis in `cache` when it is a whole cache of this form,
// written for the database file `file` (kDatabaseFileName beside the
// cache); none when there is no such file or it is short, of another form
// or file, larger than the database and its log, or not what was written.
// The whole payload is checked by its hash, read a buffer at a time,
// before anything is made of it; it is never held whole. Every count is
// bounded by the bytes left and by what a graph holds (evidence per edge,
// a name key and an order position per node and edge, sessions indexed
// among the nodes, a session count near the sessions indexed, every
// session index below it), and a list grows only as its things are read:
// no file costs more than the graph it holds.
std::optional<BasedGraph> readGraphCache(const std::filesystem::path& cache, DatabaseFileKey file);

// The hash a cache's header holds of `payload`, the bytes after the header.
std::uint64_t graphCachePayloadHash(std::string_view payload);

}  // namespace nuvaro::store
