/*
 * Finds the single entry of a folder with the wanted ending, opens it, and hands back its
 * descriptor with the size it had then. Each way this can fail returns its own kind and a message
 * with the path. readAt() then serves reads at a position, leaving the descriptor's own offset
 * alone.
 */
#include "worker/engines/model_files/model_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace nuvaro::worker::model_files {

std::expected<ModelFile, ModelFolderError> openModelFile(const std::filesystem::path& folder, std::string_view extension,
                                                         std::string_view kind) {
  const std::string what(kind);
  auto entries = platform::folderEntries(folder);
  if (!entries) {
    return std::unexpected(ModelFolderError{ModelFolderErrorKind::folderUnreadable, "cannot read the model folder " + folder.string()});
  }
  std::vector<std::string> found;
  for (std::string& name : *entries) {
    // Matches by name alone, so a folder or link with this ending counts too: one beside a real
    // model makes two, and the call fails with fileCount.
    if (name.ends_with(extension)) found.push_back(std::move(name));
  }
  if (found.size() != 1) {
    return std::unexpected(ModelFolderError{ModelFolderErrorKind::fileCount, std::to_string(found.size()) + " " + what + " files (" +
                                                                                 std::string(extension) + ") in " + folder.string()});
  }
  const std::filesystem::path path = folder / found.front();
  // Non-blocking, so that a FIFO of that name cannot hold the open.
  auto fd = platform::openNoFollow(path, O_RDONLY | O_NONBLOCK);
  if (!fd) {
    if (fd.error().kind == platform::FileErrorKind::symbolicLink) {
      return std::unexpected(ModelFolderError{ModelFolderErrorKind::link, "the " + what + " file " + path.string() + " is a link"});
    }
    return std::unexpected(ModelFolderError{ModelFolderErrorKind::fileUnreadable, "cannot open the " + what + " file " + path.string()});
  }
  struct stat status {};
  // Asked of the descriptor, not the path, so type and size belong to the very file that was
  // opened, even if the name has since been given to another.
  if (::fstat(fd->get(), &status) != 0) {
    return std::unexpected(ModelFolderError{ModelFolderErrorKind::fileUnreadable, "cannot read the " + what + " file " + path.string()});
  }
  if (!S_ISREG(status.st_mode)) {
    return std::unexpected(
        ModelFolderError{ModelFolderErrorKind::notRegularFile, "the " + what + " file " + path.string() + " is not a regular file"});
  }
  return ModelFile{path, std::move(*fd), static_cast<std::uint64_t>(status.st_size)};
}

bool readAt(int fd, std::uint64_t position, char* output, std::size_t count) {
  std::size_t done = 0;
  while (done < count) {
    // A read may give fewer bytes than asked for: after 3 of 8, the next asks for 5 at position +
    // 3.
    const ssize_t got = ::pread(fd, output + done, count - done, static_cast<off_t>(position + done));
    if (got < 0 && errno == EINTR) continue;
    // Zero is the end of the file; going on would loop forever.
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

}  // namespace nuvaro::worker::model_files
