// The file operations behind both the path functions of files.h and the
// folder handle: each works on a path relative to an open folder descriptor
// (AT_FDCWD for a plain path) and never follows a symbolic link at the last
// component. Internal to platform/files.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files/files.h"

namespace nuvaro::platform::files_at {

std::expected<UniqueFd, FileError> openNoFollow(int folder, const std::filesystem::path& file, int flags, mode_t mode);
std::expected<std::string, FileError> readFile(int folder, const std::filesystem::path& file, std::size_t maxBytes);
std::expected<void, FileError> writeFileAtomically(int folder, const std::filesystem::path& file, std::string_view bytes);
std::expected<void, FileError> createFileExclusively(int folder, const std::filesystem::path& file, std::string_view bytes);
std::expected<void, FileError> removeFile(int folder, const std::filesystem::path& file);
// The names in `subfolder` of `folder` ("." for `folder` itself), sorted by bytes.
std::expected<std::vector<std::string>, FileError> entries(int folder, const std::filesystem::path& subfolder);

}  // namespace nuvaro::platform::files_at
