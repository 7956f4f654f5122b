#include "store/kept/commit_mark.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <functional>
#include <string_view>

#include "store/reader/store_reader.h"

namespace nuvaro::store {
namespace {

// The index's header: two copies of 48 bytes, the second written first, so
// a reader that finds them equal read a whole one. Byte 12 is its "is
// initialised" flag.
constexpr std::size_t kHeaderBytes = 48;

}  // namespace

std::optional<DatabaseFileKey> databaseFileKey(const std::filesystem::path& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return std::nullopt;
  return DatabaseFileKey{static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
}

std::optional<std::uint64_t> commitMark(const std::filesystem::path& database) {
  const std::string path = database.string() + "-shm";
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::array<char, 2 * kHeaderBytes> header{};
  const ssize_t read = ::pread(fd, header.data(), header.size(), 0);
  ::close(fd);
  if (read != static_cast<ssize_t>(header.size())) return std::nullopt;
  if (std::memcmp(header.data(), header.data() + kHeaderBytes, kHeaderBytes) != 0 || header[12] == 0) {
    return std::nullopt;
  }
  // The top bit set: a mark never equals a mark a caller counts up from 0.
  return std::hash<std::string_view>{}(std::string_view(header.data(), kHeaderBytes)) | (std::uint64_t{1} << 63);
}

std::expected<std::optional<std::uint64_t>, platform::SqlError> pinnedCommitMark(
    platform::Connection& connection, const std::filesystem::path& database) {
  const auto before = commitMark(database);
  // Reading the data version starts the read: the snapshot is fixed from here.
  auto version = dataVersion(connection);
  if (!version) return std::unexpected(version.error());
  if (!before || commitMark(database) != before) return std::optional<std::uint64_t>();
  return before;
}

}  // namespace nuvaro::store
