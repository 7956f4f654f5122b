/*
 * Finds the user's application data folder by fallback: XDG_DATA_HOME, then HOME, then the
 * password database. An empty path means nothing was found and is passed on by each step, so
 * callers must test for it.
 */
#include "platform/files/data_folder.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

namespace nuvaro::platform {
namespace {

std::filesystem::path absoluteEnvironmentPath(const char* name) {
  const char* value = std::getenv(name);
  // A relative or empty value counts as unset.
  if (value == nullptr || value[0] != '/') return {};
  return value;
}

// getpwuid_r rather than getpwuid, whose static buffer other threads share.
std::filesystem::path homeFromPasswordDatabase() {
  long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 4096);
  passwd entry{};
  passwd* result = nullptr;
  // ERANGE means the buffer was too small. Doubling from 4096 makes its last try at 2 MiB.
  while (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &result) == ERANGE) {
    if (buffer.size() > (1u << 20)) return {};
    buffer.resize(buffer.size() * 2);
  }
  if (result == nullptr || result->pw_dir == nullptr || result->pw_dir[0] != '/') return {};
  return result->pw_dir;
}

}  // namespace

std::filesystem::path applicationSupportFolder() {
  if (auto dataHome = absoluteEnvironmentPath("XDG_DATA_HOME"); !dataHome.empty()) return dataHome;
  auto home = absoluteEnvironmentPath("HOME");
  if (home.empty()) home = homeFromPasswordDatabase();
  if (home.empty()) return {};
  return home / ".local" / "share";
}

std::filesystem::path dataFolder(const std::filesystem::path& applicationSupport) {
  // Appending to an empty path would give the relative path "Nuvaro", which depends on the working
  // directory.
  if (applicationSupport.empty()) return {};
  return applicationSupport / "Nuvaro";
}

std::filesystem::path dataFolder() { return dataFolder(applicationSupportFolder()); }

}  // namespace nuvaro::platform
