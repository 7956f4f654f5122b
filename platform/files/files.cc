#include "platform/files/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "platform/uuid/uuid.h"

namespace nuvaro::platform {
namespace {

constexpr mode_t kFileMode = 0600;
constexpr mode_t kFolderMode = 0700;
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

// Makes a rename inside `folder` durable. Best effort: by now the new content
// is in place, so a failure here must not be reported as an unchanged file.
void syncFolder(const std::filesystem::path& folder) {
  UniqueFd fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd) ::fsync(fd.get());
}

// `path` without "." components and trailing slashes, so the last component
// is a real name (a trailing slash would make the kernel follow a link there).
std::filesystem::path withoutTrailingSeparators(const std::filesystem::path& path) {
  std::filesystem::path cleaned;
  for (const auto& part : path) {
    if (part.empty() || part == ".") continue;
    cleaned /= part;
  }
  return cleaned;
}

}  // namespace

FileError fileErrorFromErrno(int errnoValue) {
  switch (errnoValue) {
    case ENOENT: return {FileErrorKind::notFound, errnoValue};
    case EEXIST: return {FileErrorKind::alreadyExists, errnoValue};
    case ELOOP: return {FileErrorKind::symbolicLink, errnoValue};
    case EISDIR: return {FileErrorKind::notRegularFile, errnoValue};
    case ENOTDIR: return {FileErrorKind::notAFolder, errnoValue};
    case EFBIG: return {FileErrorKind::tooLarge, errnoValue};
    case EACCES:
    case EPERM:
    case EROFS: return {FileErrorKind::permissionDenied, errnoValue};
    default: return {FileErrorKind::ioError, errnoValue};
  }
}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) reset(other.release());
  return *this;
}

int UniqueFd::release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

std::expected<void, FileError> createFolder(const std::filesystem::path& folder) {
  if (folder.empty()) return failure(ENOENT);
  std::filesystem::path target = withoutTrailingSeparators(folder);
  if (target.empty()) target = ".";
  std::filesystem::path prefix;
  for (const auto& part : target) {
    prefix /= part;
    // The mode is given to mkdir itself: a chmod afterwards would follow a
    // link someone put there in between.
    if (::mkdir(prefix.c_str(), kFolderMode) == 0 || errno == EEXIST) continue;
    int mkdirErrno = errno;
    struct stat status {};
    if (::stat(prefix.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) continue;
    return failure(mkdirErrno);
  }
  // The last component must be a folder itself, not a link to one. O_PATH
  // opens a link itself (O_DIRECTORY would blur a link into ENOTDIR).
  UniqueFd fd(::open(target.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return lastFailure();
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0) return lastFailure();
  if (S_ISLNK(status.st_mode)) return failure(ELOOP);
  if (!S_ISDIR(status.st_mode)) return failure(ENOTDIR);
  return {};
}

std::expected<UniqueFd, FileError> openNoFollow(const std::filesystem::path& file, int flags, mode_t mode) {
  UniqueFd fd(::open(file.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode));
  if (fd) return fd;
  int openErrno = errno;
  // With O_DIRECTORY the kernel reports a link as ENOTDIR; say what it is.
  struct stat status {};
  if (openErrno == ENOTDIR && (flags & O_DIRECTORY) && ::lstat(file.c_str(), &status) == 0 &&
      S_ISLNK(status.st_mode)) {
    return failure(ELOOP);
  }
  return failure(openErrno);
}

std::expected<std::string, FileError> readFileNoFollow(const std::filesystem::path& file, std::size_t maxBytes) {
  // O_NONBLOCK so a FIFO put at this name cannot hang the open; it has no
  // effect on reading a regular file.
  auto fd = openNoFollow(file, O_RDONLY | O_NONBLOCK);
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

std::expected<void, FileError> writeFileAtomically(const std::filesystem::path& file, std::string_view bytes) {
  const std::filesystem::path name = file.filename();
  if (name.empty() || name == "." || name == "..") return failure(EISDIR);
  const std::filesystem::path folder = file.parent_path();

  std::filesystem::path temporary;
  UniqueFd fd;
  for (int attempt = 0; attempt < kTemporaryNameAttempts && !fd; ++attempt) {
    temporary = folder / ("." + name.string() + "." + UUID::random().text() + ".tmp");
    auto opened = openNoFollow(temporary, O_WRONLY | O_CREAT | O_EXCL, kFileMode);
    if (opened) {
      fd = std::move(*opened);
    } else if (opened.error().kind != FileErrorKind::alreadyExists) {
      return std::unexpected(opened.error());
    }
  }
  if (!fd) return failure(EEXIST);

  auto written = writeSyncAndClose(fd, bytes);
  if (written && ::rename(temporary.c_str(), file.c_str()) != 0) written = lastFailure();
  if (!written) {
    ::unlink(temporary.c_str());
    return written;
  }
  syncFolder(folder);
  return {};
}

std::expected<void, FileError> createFileExclusively(const std::filesystem::path& file, std::string_view bytes) {
  auto fd = openNoFollow(file, O_WRONLY | O_CREAT | O_EXCL, kFileMode);
  if (!fd) return std::unexpected(fd.error());
  auto written = writeSyncAndClose(*fd, bytes);
  if (!written) {
    ::unlink(file.c_str());  // a half-written file would pass for a complete one
    return written;
  }
  syncFolder(file.parent_path());
  return {};
}

std::expected<void, FileError> removeFileNoFollow(const std::filesystem::path& file) {
  // unlink removes the name itself; a link's target is untouched.
  if (::unlink(file.c_str()) == 0) return {};
  int unlinkErrno = errno;
  struct stat status {};
  if (unlinkErrno == EPERM && ::lstat(file.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
    return failure(EISDIR);
  }
  return failure(unlinkErrno);
}

std::expected<std::vector<std::string>, FileError> folderEntries(const std::filesystem::path& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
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

}  // namespace nuvaro::platform
