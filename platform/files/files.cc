#include "platform/files/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files/files_at.h"

namespace nuvaro::platform {
namespace {

constexpr mode_t kFolderMode = 0700;

std::unexpected<FileError> failure(int errnoValue) { return std::unexpected(fileErrorFromErrno(errnoValue)); }
std::unexpected<FileError> lastFailure() { return failure(errno); }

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
  return files_at::openNoFollow(AT_FDCWD, file, flags, mode);
}

std::expected<std::string, FileError> readFileNoFollow(const std::filesystem::path& file, std::size_t maxBytes) {
  return files_at::readFile(AT_FDCWD, file, maxBytes);
}

std::expected<void, FileError> writeFileAtomically(const std::filesystem::path& file, std::string_view bytes) {
  return files_at::writeFileAtomically(AT_FDCWD, file, bytes);
}

std::expected<void, FileError> createFileExclusively(const std::filesystem::path& file, std::string_view bytes) {
  return files_at::createFileExclusively(AT_FDCWD, file, bytes);
}

std::expected<void, FileError> removeFileNoFollow(const std::filesystem::path& file) {
  return files_at::removeFile(AT_FDCWD, file);
}

std::expected<std::vector<std::string>, FileError> folderEntries(const std::filesystem::path& folder) {
  return files_at::entries(AT_FDCWD, folder);
}

}  // namespace nuvaro::platform
