// What the data folder held when a deletion of everything listed it, before
// its commit, and the removal of exactly those items afterwards. The rule it
// relies on: an item is removed only while it is still the very item listed
// (same inode, size and status-change time, the last of which every write,
// rename or new link sets and no program can set back), so nothing that
// arrived after the listing, under a new name or an old one, is removed.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "store/writer/store.h"

namespace nuvaro::store {

// One item under the data folder: `path` is its plain names from the data
// folder down, joined by "/". A folder carries no identity: it is removed
// only when it is empty, which loses nothing.
struct MarkedItem {
  std::string path;
  bool folder = false;
  std::int64_t inode = 0;
  std::int64_t bytes = 0;
  std::int64_t changedAt = 0;  // status-change time, nanoseconds since 1970
  bool operator==(const MarkedItem&) const = default;
};

// Every item under the data folder's items `roots` (the roots included),
// parents before their contents, walked by handles without following a
// link: a link is listed as itself. The folders named in `keptFolders`
// (paths as above) are walked but not listed, so they stay. What cannot be
// read is left out, and so kept.
std::vector<MarkedItem> listMarkedItems(const Store& store, std::span<const std::string_view> roots,
                                        std::span<const std::string_view> keptFolders);

// Removes the listed items that are still what was listed, contents before
// their folders, by handles: a file, a link or another non-folder item when
// its identity is unchanged and, directly in the attachment folder, no
// attachment row names it now; a folder when it is empty by then. Failures
// are logged, never reported; an item that is gone counts as removed.
void removeMarkedItems(Store& store, std::span<const MarkedItem> items);

}  // namespace nuvaro::store
