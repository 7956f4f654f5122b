/*
 * Works on a folder through its open descriptor: `open` and `folder` obtain one without following
 * a link at the last component and pass it through `checked`, the one place that builds a handle.
 * The methods taking a name first reject anything but a plain name, then act on it relative to
 * that descriptor, partly through files_at and partly by direct system calls. Removal of whole
 * trees is a recursion between two local helpers, which opens each folder before emptying it. The
 * handle keeps no state besides the descriptor.
 */
#include "platform/files/folder_handle.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>

#include "platform/files/files_at.h"

namespace nuvaro::platform {
namespace {

constexpr mode_t kFolderMode = 0700;

// Deeper folders than this are not something this system makes; refusing
// them keeps a planted chain of folders from exhausting descriptors.
constexpr int kMaxRemovalDepth = 64;

std::unexpected<FileError> failure(int errnoValue) { return std::unexpected(fileErrorFromErrno(errnoValue)); }
std::unexpected<FileError> lastFailure() { return failure(errno); }
std::unexpected<FileError> invalidName() { return std::unexpected(FileError{FileErrorKind::invalidName, EINVAL}); }

// Declared ahead because the two removal helpers call each other. `depth` counts the folders
// opened below the starting one: removeItem passes 0, and the contents of that item are removed at
// depth 1.
std::expected<void, FileError> removeItemAt(int folder, const std::string& name, int depth);

// Removes everything inside the open folder `folder`.
std::expected<void, FileError> removeContentsAt(int folder, int depth) {
  // `entries` opens "." as a descriptor of its own, so closing the listing leaves `folder` open.
  // The names are complete before the first removal, so deleting cannot disturb the listing.
  auto names = files_at::entries(folder, ".");
  if (!names) return std::unexpected(names.error());
  std::expected<void, FileError> result;
  for (const std::string& name : *names) {
    auto removed = removeItemAt(folder, name, depth);
    // An item that vanished since the listing counts as removed. For the rest the first error is
    // kept and the loop goes on, so one stubborn item doesn't keep its siblings.
    if (!removed && removed.error().kind != FileErrorKind::notFound && result) result = removed;
  }
  return result;
}

std::expected<void, FileError> removeItemAt(int folder, const std::string& name, int depth) {
  // A name is first removed as a file: that never follows a link, and only
  // a real folder refuses it.
  if (::unlinkat(folder, name.c_str(), 0) == 0) return {};
  if (errno != EISDIR && errno != EPERM) return lastFailure();
  // Reached only once the plain unlink was refused, so files at depth 64 still go while a folder
  // there fails with ELOOP. `inner` stays open during the recursion, one descriptor per level,
  // which is what the limit bounds.
  if (depth >= kMaxRemovalDepth) return failure(ELOOP);
  // Opened without following: if a link took the folder's place meanwhile,
  // the open fails and nothing behind the link is touched.
  auto inner = files_at::openNoFollow(folder, name, O_RDONLY | O_DIRECTORY, 0);
  if (!inner) return std::unexpected(inner.error());
  auto emptied = removeContentsAt(inner->get(), depth + 1);
  if (!emptied) return emptied;
  // The folder must be empty by now; an item added since the listing makes this call fail and the
  // folder stays.
  if (::unlinkat(folder, name.c_str(), AT_REMOVEDIR) != 0) return lastFailure();
  return {};
}

}  // namespace

// The NUL test matters because callers pass the name on as a C string: "a\0b" would reach the
// kernel as "a". Names such as "..." or ".x" are accepted.
bool isPlainName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// Takes ownership of `fd`, so each failure return closes it. The checks read the descriptor rather
// than a path, so they describe the very folder the handle will use. The owner is compared with
// the effective user, root included.
std::expected<FolderHandle, FileError> FolderHandle::checked(UniqueFd fd) {
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0) return lastFailure();
  if (!S_ISDIR(status.st_mode)) return failure(ENOTDIR);
  if (status.st_uid != ::geteuid()) return failure(EACCES);
  return FolderHandle(std::move(fd));
}

std::expected<FolderHandle, FileError> FolderHandle::open(const std::filesystem::path& path, Missing missing) {
  if (path.empty()) return failure(ENOENT);
  auto fd = openNoFollow(path, O_RDONLY | O_DIRECTORY);
  // A folder that is there already needs nothing made: the walk that
  // creates missing parents runs only when the open did not find it, and
  // any other failure (a link, a file) is reported as that walk reports it.
  if (!fd && missing == Missing::create) {
    if (auto created = createFolder(path); !created) return std::unexpected(created.error());
    // createFolder hands back no descriptor, so the folder is opened again, and this open once
    // more refuses a link put there in between.
    fd = openNoFollow(path, O_RDONLY | O_DIRECTORY);
  }
  if (!fd) return std::unexpected(fd.error());
  return checked(std::move(*fd));
}

std::expected<FolderHandle, FileError> FolderHandle::folder(std::string_view name, Missing missing) const {
  if (!isPlainName(name)) return invalidName();
  const std::string text(name);
  auto fd = files_at::openNoFollow(fd_.get(), text, O_RDONLY | O_DIRECTORY, 0);
  if (!fd && fd.error().kind == FileErrorKind::notFound && missing == Missing::create) {
    // EEXIST is fine here: someone else made the item after the first open. The second open then
    // decides whether it is a real folder. Only this one level is created.
    if (::mkdirat(fd_.get(), text.c_str(), kFolderMode) != 0 && errno != EEXIST) return lastFailure();
    fd = files_at::openNoFollow(fd_.get(), text, O_RDONLY | O_DIRECTORY, 0);
  }
  if (!fd) return std::unexpected(fd.error());
  return checked(std::move(*fd));
}

std::expected<UniqueFd, FileError> FolderHandle::openFile(std::string_view name, int flags, mode_t mode) const {
  if (!isPlainName(name)) return invalidName();
  return files_at::openNoFollow(fd_.get(), std::string(name), flags, mode);
}

std::expected<std::string, FileError> FolderHandle::readFile(std::string_view name, std::size_t maxBytes) const {
  if (!isPlainName(name)) return invalidName();
  return files_at::readFile(fd_.get(), std::string(name), maxBytes);
}

std::expected<void, FileError> FolderHandle::createFile(std::string_view name, std::string_view bytes) const {
  if (!isPlainName(name)) return invalidName();
  return files_at::createFileExclusively(fd_.get(), std::string(name), bytes);
}

std::expected<void, FileError> FolderHandle::replaceFile(std::string_view name, std::string_view bytes) const {
  if (!isPlainName(name)) return invalidName();
  return files_at::writeFileAtomically(fd_.get(), std::string(name), bytes);
}

std::expected<void, FileError> FolderHandle::rename(std::string_view from, std::string_view to) const {
  if (!isPlainName(from) || !isPlainName(to)) return invalidName();
  if (::renameat(fd_.get(), std::string(from).c_str(), fd_.get(), std::string(to).c_str()) != 0) return lastFailure();
  return {};
}

std::expected<void, FileError> FolderHandle::moveWithoutReplacing(std::string_view name, const FolderHandle& destination,
                                                                  std::string_view newName) const {
  if (!isPlainName(name) || !isPlainName(newName)) return invalidName();
  // The kernel tests for `newName` and moves in one step; a separate check beforehand would leave
  // a gap in which another process could take the name. Nothing is copied, so a move to another
  // file system fails.
  if (::renameat2(fd_.get(), std::string(name).c_str(), destination.fd_.get(), std::string(newName).c_str(),
                  RENAME_NOREPLACE) != 0) {
    return lastFailure();
  }
  return {};
}

std::expected<platform::Date, FileError> FolderHandle::modificationTime(std::string_view name) const {
  if (!isPlainName(name)) return invalidName();
  struct stat status {};
  if (::fstatat(fd_.get(), std::string(name).c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return lastFailure();
  // A double near 1.7e9 seconds has steps of about 0.24 microseconds, so reading a time and
  // setting it again need not restore the exact nanoseconds.
  return static_cast<double>(status.st_mtim.tv_sec) + static_cast<double>(status.st_mtim.tv_nsec) / 1e9 -
         kSecondsFrom1970To2001;
}

std::expected<std::uint64_t, FileError> FolderHandle::itemSize(std::string_view name) const {
  if (!isPlainName(name)) return invalidName();
  struct stat status {};
  if (::fstatat(fd_.get(), std::string(name).c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return lastFailure();
  // For a link this is the length of its target path. The clamp keeps a negative size from turning
  // into a huge unsigned number.
  return static_cast<std::uint64_t>(std::max<off_t>(status.st_size, 0));
}

std::expected<void, FileError> FolderHandle::setModificationTime(std::string_view name, platform::Date date) const {
  if (!isPlainName(name)) return invalidName();
  const double since1970 = date + kSecondsFrom1970To2001;
  // Converting an infinity or NaN to an integer below would be undefined behavior.
  if (!std::isfinite(since1970)) return std::unexpected(FileError{FileErrorKind::ioError, EINVAL});
  timespec time{};
  // Rounding down, not toward zero, keeps the nanoseconds from going negative for times before
  // 1970: -1.25 becomes -2 seconds plus 750000000 nanoseconds.
  time.tv_sec = static_cast<time_t>(std::floor(since1970));
  time.tv_nsec = static_cast<long>((since1970 - std::floor(since1970)) * 1e9);
  const timespec times[2] = {time, time};
  if (::utimensat(fd_.get(), std::string(name).c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) return lastFailure();
  return {};
}

std::expected<void, FileError> FolderHandle::removeFile(std::string_view name) const {
  if (!isPlainName(name)) return invalidName();
  return files_at::removeFile(fd_.get(), std::string(name));
}

std::expected<void, FileError> FolderHandle::removeItem(std::string_view name) const {
  if (!isPlainName(name)) return invalidName();
  return removeItemAt(fd_.get(), std::string(name), 0);
}

std::expected<void, FileError> FolderHandle::removeContents() const { return removeContentsAt(fd_.get(), 0); }

std::expected<std::vector<std::string>, FileError> FolderHandle::entries() const {
  return files_at::entries(fd_.get(), ".");
}

std::expected<FolderHandle::ItemKind, FileError> FolderHandle::itemKind(std::string_view name) const {
  if (!isPlainName(name)) return invalidName();
  struct stat status {};
  // Without AT_SYMLINK_NOFOLLOW the link's target would be described and the link case below never
  // reached. FIFOs, sockets and devices end up as `other`.
  if (::fstatat(fd_.get(), std::string(name).c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return lastFailure();
  if (S_ISREG(status.st_mode)) return ItemKind::file;
  if (S_ISDIR(status.st_mode)) return ItemKind::folder;
  if (S_ISLNK(status.st_mode)) return ItemKind::symbolicLink;
  return ItemKind::other;
}

}  // namespace nuvaro::platform
