// Where the application's data lives: the Application Support folder and the
// "Nuvaro" data folder inside it.
#pragma once

#include <filesystem>

namespace nuvaro::platform {

// $XDG_DATA_HOME when it is set to an absolute path, otherwise
// $HOME/.local/share (the home from the password database when HOME is unset
// or not absolute). Read afresh at each call so tests and demos can point it
// at a temporary folder. Empty only when no home folder can be found, which
// makes every later file operation on it fail with notFound.
std::filesystem::path applicationSupportFolder();

// The "Nuvaro" folder inside `applicationSupport`; empty when it is empty.
std::filesystem::path dataFolder(const std::filesystem::path& applicationSupport);

// The "Nuvaro" folder inside `applicationSupportFolder()`.
std::filesystem::path dataFolder();

}  // namespace nuvaro::platform
