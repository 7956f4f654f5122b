// The one model file of a model folder, opened without following a link, and
// reads from it at a position.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/files/files.h"

namespace nuvaro::worker::model_files {

enum class ModelFolderErrorKind {
  folderUnreadable,  // the folder is missing or cannot be listed
  fileCount,         // no file with the extension, or more than one
  link,              // a symbolic link in the file's place
  notRegularFile,    // a folder, FIFO or device of that name
  fileUnreadable,
};

struct ModelFolderError {
  ModelFolderErrorKind kind = ModelFolderErrorKind::fileUnreadable;
  std::string message;  // for people: what is wrong, with the path
  bool operator==(const ModelFolderError&) const = default;
};

// The opened file: its path for messages, its descriptor and its length when
// it was opened.
struct ModelFile {
  std::filesystem::path path;
  platform::UniqueFd fd;
  std::uint64_t size = 0;
};

// Opens the one entry of `folder` whose name ends in `extension` (such as
// ".bin"), whatever that entry is: a link in its place is refused, never
// followed, and so is anything but a regular file; other entries are ignored.
// `kind` names the file in messages ("whisper.cpp model", "GGUF model").
std::expected<ModelFile, ModelFolderError> openModelFile(const std::filesystem::path& folder, std::string_view extension,
                                                         std::string_view kind);

// Reads exactly `count` bytes of the file open at `fd` from `position` into
// `output`; false when the file ends first or cannot be read.
bool readAt(int fd, std::uint64_t position, char* output, std::size_t count);

}  // namespace nuvaro::worker::model_files
