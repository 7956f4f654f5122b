/*
 * Lists what lies under chosen roots of the data folder, and later unlinks the items on that list
 * that have not changed. The listing walk records inode, size and status-change time for whatever
 * is not a folder; the removal takes a fresh look at each such item and compares. The list is all
 * that passes between the two halves, and its order matters, because the removal reads it
 * backwards to reach contents before their folders. Both halves address an item by an open parent
 * folder plus one name, not by a full path.
 */
#include "store/writer/marked_items.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <optional>
#include <utility>

#include "platform/files/folder_handle.h"
#include "platform/log/logger.h"
#include "store/writer/attachment_files.h"

namespace nuvaro::store {
namespace {

using platform::FolderHandle;

const platform::Logger& itemLogger() {
  static const platform::Logger logger("Store");
  return logger;
}

// A non-folder item as `status` shows it, without its path.
MarkedItem identity(const struct stat& status) {
  // Seconds are widened to 64 bits before the multiplication, so the product is not computed in a
  // narrower time type: 5 s and 7 ns give 5'000'000'007.
  const std::int64_t changedAt = static_cast<std::int64_t>(status.st_ctim.tv_sec) * 1'000'000'000 +
                                 static_cast<std::int64_t>(status.st_ctim.tv_nsec);
  return {{}, false, static_cast<std::int64_t>(status.st_ino), static_cast<std::int64_t>(status.st_size), changedAt};
}

void listItem(const FolderHandle& parent, const std::string& name, const std::string& path,
              std::span<const std::string_view> keptFolders, std::vector<MarkedItem>& items) {
  struct stat status {};
  // With AT_SYMLINK_NOFOLLOW a link to a folder does not count as a folder below, so it is
  // recorded as an item of its own and never descended into.
  if (::fstatat(parent.descriptor(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return;
  // The match is on the whole path from the data folder, so keeping "a/b" does not keep a "b"
  // elsewhere.
  const bool kept = std::find(keptFolders.begin(), keptFolders.end(), path) != keptFolders.end();
  if (!S_ISDIR(status.st_mode)) {
    if (kept) return;
    MarkedItem item = identity(status);
    item.path = path;
    items.push_back(std::move(item));
    return;
  }
  // The folder goes in ahead of its contents, the order removeMarkedItems depends on.
  if (!kept) items.push_back({path, true, 0, 0, 0});
  auto folder = parent.folder(name, FolderHandle::Missing::fail);
  if (!folder) return;
  // A folder whose entries cannot be read adds no contents but is itself listed already; if it
  // does hold something, the later removal fails as not empty and it stays.
  for (const std::string& entry : folder->entries().value_or(std::vector<std::string>{})) {
    listItem(*folder, entry, path + "/" + entry, keptFolders, items);
  }
}

// The folders under the data folder, each opened once by handles from the
// data folder down; none for one that cannot be opened as a folder.
class OpenedFolders {
 public:
  explicit OpenedFolders(FolderHandle data) : data_(std::move(data)) {}

  // Opens a path by first opening its parent through the same call, so "a/b/c" opens "a", then "b"
  // inside it, then "c".
  const FolderHandle* folder(const std::string& path) {
    if (path.empty()) return &data_;
    if (auto found = opened_.find(path); found != opened_.end()) return found->second ? &*found->second : nullptr;
    const std::size_t slash = path.rfind('/');
    const FolderHandle* parent = folder(slash == std::string::npos ? std::string() : path.substr(0, slash));
    std::optional<FolderHandle> opened;
    if (parent) {
      // Without a slash, `slash + 1` wraps from npos to 0, and the whole path is the name.
      if (auto inside = parent->folder(path.substr(slash + 1), FolderHandle::Missing::fail)) opened = std::move(*inside);
    }
    // Failures are stored too, so a folder that did not open is not tried again. Map entries stay
    // in place when others are added, which keeps the returned pointers valid.
    auto& slot = opened_[path] = std::move(opened);
    return slot ? &*slot : nullptr;
  }

 private:
  FolderHandle data_;
  std::map<std::string, std::optional<FolderHandle>> opened_;
};

// Whether every name of `path` is one plain name, as listMarkedItems writes them.
bool isPlainPath(std::string_view path) {
  // For "a/b" the first pass checks "a" and moves `start` to 2, the second checks "b", finds no
  // further slash and ends.
  for (std::size_t start = 0;;) {
    const std::size_t slash = path.find('/', start);
    if (!platform::isPlainName(path.substr(start, slash == std::string_view::npos ? slash : slash - start))) return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

// The names of the listed files directly in the attachment folder.
std::vector<std::string> attachmentNames(std::span<const MarkedItem> items) {
  const std::string prefix = std::string(kAttachmentsFolderName) + "/";
  std::vector<std::string> names;
  for (const MarkedItem& item : items) {
    if (item.folder || !item.path.starts_with(prefix)) continue;
    std::string name = item.path.substr(prefix.size());
    if (name.find('/') == std::string::npos) names.push_back(std::move(name));
  }
  return names;
}

}  // namespace

std::vector<MarkedItem> listMarkedItems(const Store& store, std::span<const std::string_view> roots,
                                        std::span<const std::string_view> keptFolders) {
  std::vector<MarkedItem> items;
  auto data = FolderHandle::open(store.directory(), FolderHandle::Missing::fail);
  if (!data) return items;
  for (std::string_view root : roots) listItem(*data, std::string(root), std::string(root), keptFolders, items);
  return items;
}

void removeMarkedItems(Store& store, std::span<const MarkedItem> items) {
  if (items.empty()) return;
  auto data = FolderHandle::open(store.directory(), FolderHandle::Missing::fail);
  if (!data) {
    if (data.error().kind != platform::FileErrorKind::notFound) itemLogger().error("folder not removed: FileError");
    return;
  }
  // Nothing is removed on a guess.
  auto stored = storedAttachmentIDs(store, attachmentNames(items));
  // The lookup comes before the first unlink, so when it fails every item stays, folders included.
  if (!stored) {
    itemLogger().error("file not removed: SqlError");
    return;
  }
  const std::string attachmentsFolder(kAttachmentsFolderName);
  OpenedFolders folders(std::move(*data));
  // A list of "a", "a/b", "a/b/c" is worked from "a/b/c" up, so each folder has had its listed
  // contents handled before its own turn.
  for (auto item = items.rbegin(); item != items.rend(); ++item) {
    if (!isPlainPath(item->path)) continue;
    const std::size_t slash = item->path.rfind('/');
    const std::string parentPath = slash == std::string::npos ? std::string() : item->path.substr(0, slash);
    const std::string name = item->path.substr(slash == std::string::npos ? 0 : slash + 1);
    const FolderHandle* parent = folders.folder(parentPath);
    if (!parent) continue;
    if (item->folder) {
      // Only an empty folder goes: whatever arrived in it since stays, with it.
      if (::unlinkat(parent->descriptor(), name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT &&
          errno != ENOTEMPTY && errno != EEXIST && errno != ENOTDIR) {
        itemLogger().error("folder not removed: FileError");
      }
      continue;
    }
    struct stat status {};
    if (::fstatat(parent->descriptor(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) continue;
    const MarkedItem now = identity(status);
    // The type is checked as well, since an item listed as a file may have given way to a folder
    // of the same name.
    if (S_ISDIR(status.st_mode) || now.inode != item->inode || now.bytes != item->bytes ||
        now.changedAt != item->changedAt) {
      continue;
    }
    if (parentPath == attachmentsFolder && stored->contains(name)) continue;
    if (::unlinkat(parent->descriptor(), name.c_str(), 0) != 0 && errno != ENOENT) {
      itemLogger().error("file not removed: FileError");
    }
  }
}

}  // namespace nuvaro::store
