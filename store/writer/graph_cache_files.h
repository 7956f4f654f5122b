// The names the graph cache leaves beside the database while it is written,
// and their sweep. A write streams the cache to a temporary file of its own
// and holds an exclusive lock on it for as long as the write lasts, so that
// a temporary nobody holds is one whose writer ended without removing it
// (a killed process): it may hold what a deletion since removed.
#pragma once

#include <string>
#include <string_view>

#include "platform/files/files.h"
#include "platform/files/folder_handle.h"

namespace nuvaro::store {

// A new temporary name of the cache beside the database:
// "." + kGraphCacheFileName + "." + a random UUID + ".tmp".
std::string newGraphCacheTemporaryName();

// Whether `name` is a temporary name of the cache (as made above).
bool isGraphCacheTemporaryName(std::string_view name);

// Takes the lock a write holds on its temporary file `fd` while it lasts
// (released when the file is closed). False when it cannot be had.
bool holdGraphCacheTemporary(const platform::UniqueFd& fd);

// Which temporaries a sweep removes.
enum class GraphCacheTemporaries {
  stale,  // those no write holds any more (a process's start)
  all,    // those of writes under way too, which then put nothing in place (a deletion)
};

// Removes the cache's temporary files of `which` kind from `folder` (the
// data folder), each by its name: a link as a link. A file that cannot be
// removed stays (nothing is logged: the next sweep tries again).
void removeGraphCacheTemporaries(const platform::FolderHandle& folder, GraphCacheTemporaries which);

}  // namespace nuvaro::store
