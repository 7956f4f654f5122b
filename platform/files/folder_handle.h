// A folder opened once and checked, with every file operation inside it done
// relative to the open handle, so that swapping the folder (or a parent) for
// a symbolic link after the check changes nothing about where files go.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files/files.h"
#include "platform/time/date.h"

namespace nuvaro::platform {

class FolderHandle {
 public:
  // What opening does when the folder is not there.
  enum class Missing { fail, create };

  // The kind of an item inside the folder, as the item itself is (a link is
  // a link, never what it points to).
  enum class ItemKind { file, folder, symbolicLink, other };

  // Opens the folder at `path` (O_DIRECTORY|O_NOFOLLOW) and checks the open
  // handle: a folder owned by this process's user. With Missing::create a
  // missing folder is made first, 0700, with its missing parents. Fails with
  // symbolicLink when the last component is a link (even to a folder),
  // notAFolder when it is something else, permissionDenied when another
  // user owns it, notFound when it is missing and not to be made.
  static std::expected<FolderHandle, FileError> open(const std::filesystem::path& path, Missing missing);

  // The folder `name` inside this one, opened and checked like `open` (made
  // 0700 with Missing::create). `name` is one plain name; anything else fails
  // with invalidName, and no path string ever leaves this folder.
  std::expected<FolderHandle, FileError> folder(std::string_view name, Missing missing) const;

  // Opens the file `name` with `flags` plus O_NOFOLLOW and O_CLOEXEC; `mode`
  // applies when O_CREAT creates it. A link at the name fails with
  // symbolicLink (alreadyExists under O_CREAT|O_EXCL).
  std::expected<UniqueFd, FileError> openFile(std::string_view name, int flags, mode_t mode = 0600) const;

  // The whole content of the regular file `name`, at most `maxBytes` bytes;
  // fails as readFileNoFollow does.
  std::expected<std::string, FileError> readFile(std::string_view name, std::size_t maxBytes) const;

  // Creates the new 0600 file `name` holding `bytes`, synced; alreadyExists
  // when anything, a link included, has that name.
  std::expected<void, FileError> createFile(std::string_view name, std::string_view bytes) const;

  // Replaces `name` with `bytes` through a temporary file in this folder and
  // a rename, as writeFileAtomically does.
  std::expected<void, FileError> replaceFile(std::string_view name, std::string_view bytes) const;

  // Renames the item `from` to `to`, both inside this folder; an item at
  // `to` is replaced as rename(2) does.
  std::expected<void, FileError> rename(std::string_view from, std::string_view to) const;

  // Moves the item `name` into `destination` as `newName` without replacing
  // anything there: alreadyExists when `newName` is taken, notFound when
  // `name` is gone. A link is moved as the link itself.
  std::expected<void, FileError> moveWithoutReplacing(std::string_view name, const FolderHandle& destination,
                                                      std::string_view newName) const;

  // The modification time of the item `name` itself (a link's own time).
  std::expected<platform::Date, FileError> modificationTime(std::string_view name) const;

  // The size in bytes of the item `name` itself.
  std::expected<std::uint64_t, FileError> itemSize(std::string_view name) const;

  // Sets the access and modification times of the item `name` itself to
  // `date`; a link's own times, never its target's.
  std::expected<void, FileError> setModificationTime(std::string_view name, platform::Date date) const;

  // Removes the name `name`: a file or a link itself, never what a link
  // points to. notFound when absent, notRegularFile for a folder.
  std::expected<void, FileError> removeFile(std::string_view name) const;

  // Removes the item `name` whatever it is: a file or link by its name, a
  // folder with everything inside it, walked through handles so that no
  // link is ever followed. notFound when absent; on a failure, what was
  // removed before it stays removed.
  std::expected<void, FileError> removeItem(std::string_view name) const;

  // Removes every item inside this folder, keeping the folder itself.
  // Fails with the first removal error after trying every item.
  std::expected<void, FileError> removeContents() const;

  // The names inside this folder (without "." and ".."), sorted by bytes.
  std::expected<std::vector<std::string>, FileError> entries() const;

  // The kind of the item `name`; notFound when absent.
  std::expected<ItemKind, FileError> itemKind(std::string_view name) const;

  // The open descriptor, for calls this type does not wrap.
  int descriptor() const { return fd_.get(); }

 private:
  explicit FolderHandle(UniqueFd fd) : fd_(std::move(fd)) {}
  // Checks an open folder descriptor and wraps it.
  static std::expected<FolderHandle, FileError> checked(UniqueFd fd);

  UniqueFd fd_;
};

// True when `name` is one plain name inside a folder: not empty, not "." or
// "..", without "/" and NUL.
bool isPlainName(std::string_view name);

}  // namespace nuvaro::platform
