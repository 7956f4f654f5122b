// The kept connection graph and its basis in a cache file beside the
// database, so that a fresh process starts from the graph a process before
// it kept, and looks at what changed since as that one would have.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>

#include "core/connections/connection_graph.h"
#include "platform/files/files.h"
#include "store/graph/graph_growth.h"
#include "store/kept/commit_mark.h"
#include "store/writer/store.h"

namespace nuvaro::store {

// The form of the file; a file of another form is not read.
inline constexpr std::uint32_t kGraphCacheVersion = 1;

// Writes `graph` and `basis`, read from the database file `file`, to
// `cache`: streamed to a 0600 temporary file beside it, synced and renamed
// into place, so a reader finds the old cache or the new one whole. On a
// failure the temporary file is removed and the old cache stays.
std::expected<void, platform::FileError> writeGraphCache(const std::filesystem::path& cache, DatabaseFileKey file,
                                                         const core::ConnectionGraph& graph,
                                                         const GraphBasis& basis);

// The graph and basis in `cache` when it is a whole cache of this form,
// written for the database file `file`; none when there is no such file or
// it is short, of another form or file, or not what was written (every
// length is bounded by the file's size and the whole is checked by a hash
// before anything is made of it).
std::optional<BasedGraph> readGraphCache(const std::filesystem::path& cache, DatabaseFileKey file);

}  // namespace nuvaro::store
