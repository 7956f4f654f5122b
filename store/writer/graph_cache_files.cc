#include "store/writer/graph_cache_files.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

#include "platform/uuid/uuid.h"
#include "store/writer/store.h"

namespace nuvaro::store {
namespace {

constexpr std::string_view kTemporaryEnd = ".tmp";

std::string temporaryStart() { return "." + std::string(kGraphCacheFileName) + "."; }

// Whether the temporary `name` is one no write holds: its lock can be had.
bool isStale(const platform::FolderHandle& folder, std::string_view name) {
  auto opened = folder.openFile(name, O_RDONLY | O_NONBLOCK);
  // A link in its place is no write's.
  if (!opened) return opened.error().kind == platform::FileErrorKind::symbolicLink;
  int locked;
  while ((locked = ::flock(opened->get(), LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
  }
  return locked == 0;
}

}  // namespace

std::string newGraphCacheTemporaryName() {
  return temporaryStart() + platform::UUID::random().text() + std::string(kTemporaryEnd);
}

bool isGraphCacheTemporaryName(std::string_view name) {
  const std::string start = temporaryStart();
  return name.size() > start.size() + kTemporaryEnd.size() && name.starts_with(start) && name.ends_with(kTemporaryEnd);
}

bool holdGraphCacheTemporary(const platform::UniqueFd& fd) {
  int locked;
  // Not waited for: a sweep holding it now takes the file for stale and
  // removes it, and this write then puts nothing in place.
  while ((locked = ::flock(fd.get(), LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
  }
  return locked == 0;
}

void removeGraphCacheTemporaries(const platform::FolderHandle& folder, GraphCacheTemporaries which) {
  auto names = folder.entries();
  if (!names) return;
  for (const std::string& name : *names) {
    if (!isGraphCacheTemporaryName(name)) continue;
    if (which == GraphCacheTemporaries::stale && !isStale(folder, name)) continue;
    (void)folder.removeFile(name);
  }
}

}  // namespace nuvaro::store
