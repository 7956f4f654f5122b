// Owner-only file operations that never follow a symbolic link at the last
// path component: folder creation, opening, capped reading, atomic
// replacement, exclusive creation, removal and folder listing.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace nuvaro::platform {

enum class FileErrorKind {
  notFound,
  alreadyExists,
  symbolicLink,
  notRegularFile,
  notAFolder,
  tooLarge,
  permissionDenied,  // also: a folder that belongs to another user
  invalidName,       // not one plain name inside a folder ("", ".", "..", a "/" or a NUL in it)
  ioError,
};

struct FileError {
  FileErrorKind kind;
  int code;  // the errno behind it (EFBIG for tooLarge, ELOOP for symbolicLink, ...)
  bool operator==(const FileError&) const = default;
};

// The error for a failed system call that set `errnoValue`.
FileError fileErrorFromErrno(int errnoValue);

// An owned file descriptor, closed when destroyed. Move-only.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  explicit operator bool() const { return valid(); }
  // Gives up ownership and returns the descriptor (-1 when empty).
  int release();
  // Closes the held descriptor, if any, and holds `fd` instead.
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

// Creates `folder` and any missing parents with mode 0700 (never widened by a
// later chmod). An existing folder is fine. Fails with symbolicLink when the
// last component is a symbolic link (even to a folder), notAFolder when it or
// a parent is something else, notFound for an empty path.
std::expected<void, FileError> createFolder(const std::filesystem::path& folder);

// Opens `file` with `flags` plus O_NOFOLLOW and O_CLOEXEC; `mode` applies
// when O_CREAT creates it. A symbolic link at the last component fails with
// symbolicLink (alreadyExists under O_CREAT|O_EXCL, as anything present does).
std::expected<UniqueFd, FileError> openNoFollow(const std::filesystem::path& file, int flags,
                                                mode_t mode = 0600);

// The whole content of the regular file `file`, at most `maxBytes` bytes.
// Fails with symbolicLink for a link, notRegularFile for a folder, FIFO or
// device (checked on the open descriptor; a FIFO never blocks the call),
// tooLarge when the file holds more than `maxBytes` bytes.
std::expected<std::string, FileError> readFileNoFollow(const std::filesystem::path& file,
                                                       std::size_t maxBytes);

// Replaces `file` with `bytes`: writes a 0600 temporary file beside it
// (".<name>.<random>.tmp"), syncs it and renames it into place, so readers see
// the old or the new content, never a mix. A symbolic link at `file` is
// replaced, not followed. On any failure the temporary file is removed and
// the old file is unchanged; notRegularFile when `file` is a folder.
std::expected<void, FileError> writeFileAtomically(const std::filesystem::path& file,
                                                   std::string_view bytes);

// Creates the new file `file` (mode 0600) holding `bytes`, synced. Fails with
// alreadyExists when anything, a symbolic link included, is at that name; a
// file it created but could not fill is removed again.
std::expected<void, FileError> createFileExclusively(const std::filesystem::path& file,
                                                     std::string_view bytes);

// Removes the name `file`: a file or a symbolic link itself, never what a link
// points to. Fails with notFound when absent, notRegularFile for a folder.
std::expected<void, FileError> removeFileNoFollow(const std::filesystem::path& file);

// The names in `folder` (without "." and ".."), sorted by bytes. A symbolic
// link to a folder is listed like the folder. Fails with notFound when
// absent, notAFolder when it is not a folder.
std::expected<std::vector<std::string>, FileError> folderEntries(const std::filesystem::path& folder);

}  // namespace nuvaro::platform
