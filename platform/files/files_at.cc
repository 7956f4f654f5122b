#include "platform/files/files_at.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "platform/uuid/uuid.h"

namespace nuvaro::platform::files_at {
namespace {

constexpr mode_t kFileMode = 0600;
constexpr std::size_t kReadChunk = 64 * 1024;
constexpr int kTemporaryNameAttempts = 8;

std::unexpected<FileError> failure(int errnoValue) { return std::unexpected(fileErrorFromErrno(errnoValue)); }
std::unexpected<FileError> lastFailure() { return failure(errno); }

// Writes every byte, resuming after signals and short writes.
std::expected<void, FileError> writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return lastFailure();
    }
    if (written == 0) return failure(EIO);
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

// Syncs and closes `fd`, reporting the errors a plain destructor would lose
// (a full disk on a network file system often shows only at close).
std::expected<void, FileError> syncAndClose(UniqueFd& fd) {
  if (::fsync(fd.get()) != 0) return lastFailure();
  if (::close(fd.release()) != 0 && errno != EINTR) return lastFailure();
  return {};
}

std::expected<void, FileError> writeSyncAndClose(UniqueFd& fd, std::string_view bytes) {
  if (auto written = writeAll(fd.get(), bytes); !written) return written;
  return syncAndClose(fd);
}

// The folder part of `file` relative to `folder` ("." when it has none).
std::filesystem::path parentOf(const std::filesystem::path& file) {
  std::filesystem::path parent = file.parent_path();
  return parent.empty() ? std::filesystem::path(".") : parent;
}

// Makes a rename or creation inside the folder of `file` durable. Best
// effort: by now the new content is in place, so a failure here must not be
// reported as an unchanged file.
void syncFolderOf(int folder, const std::filesystem::path& file) {
  UniqueFd fd(::openat(folder, parentOf(file).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd) ::fsync(fd.get());
}

}  // namespace

std::expected<UniqueFd, FileError> openNoFollow(int folder, const std::filesystem::path& file, int flags,
                                                mode_t mode) {
  UniqueFd fd(::openat(folder, file.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode));
  if (fd) return fd;
  int openErrno = errno;
  // With O_DIRECTORY the kernel reports a link as ENOTDIR; say what it is.
  struct stat status {};
  if (openErrno == ENOTDIR && (flags & O_DIRECTORY) &&
      ::fstatat(folder, file.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(status.st_mode)) {
    return failure(ELOOP);
  }
  return failure(openErrno);
}

std::expected<std::string, FileError> readFile(int folder, const std::filesystem::path& file, std::size_t maxBytes) {
  // O_NONBLOCK so a FIFO put at this name cannot hang the open; it has no
  // effect on reading a regular file.
  auto fd = openNoFollow(folder, file, O_RDONLY | O_NONBLOCK, 0);
  if (!fd) return std::unexpected(fd.error());
  struct stat status {};
  if (::fstat(fd->get(), &status) != 0) return lastFailure();
  if (!S_ISREG(status.st_mode)) {
    return std::unexpected(FileError{FileErrorKind::notRegularFile, S_ISDIR(status.st_mode) ? EISDIR : EINVAL});
  }
  if (status.st_size > 0 && static_cast<std::uintmax_t>(status.st_size) > maxBytes) return failure(EFBIG);

  // Read one byte past the cap: the file may have grown since fstat.
  const std::size_t limit = maxBytes == SIZE_MAX ? maxBytes : maxBytes + 1;
  std::string content;
  content.reserve(std::min<std::size_t>(static_cast<std::size_t>(std::max<off_t>(status.st_size, 0)), limit));
  while (content.size() < limit) {
    const std::size_t start = content.size();
    const std::size_t want = std::min(kReadChunk, limit - start);
    content.resize(start + want);
    ssize_t count = ::read(fd->get(), content.data() + start, want);
    if (count < 0) {
      content.resize(start);
      if (errno == EINTR) continue;
      return lastFailure();
    }
    content.resize(start + static_cast<std::size_t>(count));
    if (count == 0) break;
  }
  if (content.size() > maxBytes) return failure(EFBIG);
  return content;
}

std::expected<void, FileError> writeFileAtomically(int folder, const std::filesystem::path& file,
                                                   std::string_view bytes) {
  const std::filesystem::path name = file.filename();
  if (name.empty() || name == "." || name == "..") return failure(EISDIR);
  const std::filesystem::path parent = file.parent_path();

  std::filesystem::path temporary;
  UniqueFd fd;
  for (int attempt = 0; attempt < kTemporaryNameAttempts && !fd; ++attempt) {
    std::string temporaryName = ".";
    temporaryName += name.string();
    temporaryName += '.';
    temporaryName += UUID::random().text();
    temporaryName += ".tmp";
    temporary = parent / temporaryName;
    auto opened = openNoFollow(folder, temporary, O_WRONLY | O_CREAT | O_EXCL, kFileMode);
    if (opened) {
      fd = std::move(*opened);
    } else if (opened.error().kind != FileErrorKind::alreadyExists) {
      return std::unexpected(opened.error());
    }
  }
  if (!fd) return failure(EEXIST);

  auto written = writeSyncAndClose(fd, bytes);
  if (written && ::renameat(folder, temporary.c_str(), folder, file.c_str()) != 0) written = lastFailure();
  if (!written) {
    ::unlinkat(folder, temporary.c_str(), 0);
    return written;
  }
  syncFolderOf(folder, file);
  return {};
}

std::expected<void, FileError> createFileExclusively(int folder, const std::filesystem::path& file,
                                                     std::string_view bytes) {
  auto fd = openNoFollow(folder, file, O_WRONLY | O_CREAT | O_EXCL, kFileMode);
  if (!fd) return std::unexpected(fd.error());
  auto written = writeSyncAndClose(*fd, bytes);
  if (!written) {
    ::unlinkat(folder, file.c_str(), 0);  // a half-written file would pass for a complete one
    return written;
  }
  syncFolderOf(folder, file);
  return {};
}

std::expected<void, FileError> removeFile(int folder, const std::filesystem::path& file) {
  // unlinkat without AT_REMOVEDIR removes the name itself; a link's target is
  // untouched.
  if (::unlinkat(folder, file.c_str(), 0) == 0) return {};
  int unlinkErrno = errno;
  struct stat status {};
  if ((unlinkErrno == EPERM || unlinkErrno == EISDIR) &&
      ::fstatat(folder, file.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(status.st_mode)) {
    return failure(EISDIR);
  }
  return failure(unlinkErrno);
}

std::expected<std::vector<std::string>, FileError> entries(int folder, const std::filesystem::path& subfolder) {
  int fd = ::openat(folder, subfolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return lastFailure();
  DIR* directory = ::fdopendir(fd);
  if (directory == nullptr) {
    int openErrno = errno;
    ::close(fd);
    return failure(openErrno);
  }
  std::vector<std::string> names;
  while (true) {
    errno = 0;
    const dirent* entry = ::readdir(directory);
    if (entry == nullptr) break;
    std::string_view entryName = entry->d_name;
    if (entryName == "." || entryName == "..") continue;
    names.emplace_back(entryName);
  }
  int readErrno = errno;
  ::closedir(directory);
  if (readErrno != 0) return failure(readErrno);
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace nuvaro::platform::files_at
