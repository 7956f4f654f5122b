#include "store/kept/commit_mark.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <string_view>

#include "platform/sql/wal_index.h"
#include "store/reader/store_reader.h"

namespace nuvaro::store {

std::optional<DatabaseFileKey> databaseFileKey(const std::filesystem::path& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return std::nullopt;
  return DatabaseFileKey{static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
}

std::optional<CommitState> commitState(platform::Connection& connection) {
  const auto header = platform::walIndexHeader(connection);
  if (!header) return std::nullopt;
  CommitState state;
  // The top bit set: a mark never equals a mark a caller counts up from 0.
  const std::string_view bytes(reinterpret_cast<const char*>(header->data()), header->size());
  state.mark = std::hash<std::string_view>{}(bytes) | (std::uint64_t{1} << 63);
  // The last frame at 16 in the machine's byte order; the salts at 32, as
  // the log's header holds them.
  std::memcpy(&state.position.frames, header->data() + 16, 4);
  std::memcpy(&state.position.salt1, header->data() + 32, 4);
  std::memcpy(&state.position.salt2, header->data() + 36, 4);
  return state;
}

std::optional<CommitState> commitState(const StoreReader& reader) {
  auto state = reader.read([](platform::Connection& connection) { return commitState(connection); });
  if (!state) return std::nullopt;
  return *state;
}

std::optional<std::uint64_t> commitMark(platform::Connection& connection) {
  const auto state = commitState(connection);
  if (!state) return std::nullopt;
  return state->mark;
}

std::optional<CommitState> pinnedCommitState(platform::Connection& connection,
                                             const std::optional<CommitState>& before) {
  if (!before) return std::nullopt;
  const auto now = commitState(connection);
  if (!now || now->mark != before->mark) return std::nullopt;
  return before;
}

}  // namespace nuvaro::store

namespace nuvaro::store {
namespace {

std::uint32_t bigEndian(const unsigned char* bytes) {
  return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) | bytes[3];
}

// The log's header: its page size at 8 (big-endian), its salts at 16 and 20.
struct LogHeader {
  std::uint32_t pageSize = 0;
  std::uint32_t salt1 = 0;
  std::uint32_t salt2 = 0;
};

std::optional<LogHeader> logHeader(int fd) {
  std::array<unsigned char, 32> bytes{};
  if (::pread(fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) return std::nullopt;
  // The salts as the index keeps them: the log's bytes, copied.
  LogHeader header{bigEndian(bytes.data() + 8), 0, 0};
  std::memcpy(&header.salt1, bytes.data() + 16, 4);
  std::memcpy(&header.salt2, bytes.data() + 20, 4);
  return header;
}

// More frames than this between two looks are not read one by one.
constexpr std::uint32_t kMostFrames = 1 << 16;

}  // namespace

std::expected<std::vector<std::uint32_t>, platform::SqlError> tablePages(platform::Connection& connection,
                                                                         std::string_view table) {
  auto statement = connection.prepare("SELECT pageno FROM dbstat WHERE name = ? ORDER BY pageno", table);
  if (!statement) return std::unexpected(statement.error());
  std::vector<std::uint32_t> pages;
  while (true) {
    auto ready = statement->step();
    if (!ready) return std::unexpected(ready.error());
    if (!*ready) return pages;
    auto page = statement->int64(0);
    if (!page) return std::unexpected(page.error());
    pages.push_back(static_cast<std::uint32_t>(*page));
  }
}

std::expected<std::vector<std::uint32_t>, platform::SqlError> treePages(platform::Connection& connection,
                                                                        std::span<const std::string_view> trees) {
  std::vector<std::uint32_t> pages;
  for (const std::string_view tree : trees) {
    auto own = tablePages(connection, tree);
    if (!own) return std::unexpected(own.error());
    if (own->empty()) return std::vector<std::uint32_t>();
    pages.insert(pages.end(), own->begin(), own->end());
  }
  std::sort(pages.begin(), pages.end());
  return pages;
}

bool pagesUnwritten(const std::filesystem::path& database, const LogPosition& from, const LogPosition& to,
                    const std::vector<std::uint32_t>& pages) {
  if (pages.empty()) return false;
  const auto written = pagesWritten(database, from, to, pages);
  return written && !*written;
}

std::optional<bool> pagesWritten(const std::filesystem::path& database, const LogPosition& from, const LogPosition& to,
                                 const std::vector<std::uint32_t>& pages) {
  if (from == to) return false;
  if (from.salt1 != to.salt1 || from.salt2 != to.salt2 || to.frames < from.frames) return std::nullopt;
  if (to.frames - from.frames > kMostFrames) return std::nullopt;
  const std::string path = database.string() + "-wal";
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  const auto sameGeneration = [&] {
    const auto header = logHeader(fd);
    return header && header->salt1 == to.salt1 && header->salt2 == to.salt2 && header->pageSize >= 512 ? header
                                                                                                     : std::nullopt;
  };
  std::optional<bool> written;
  if (const auto header = sameGeneration()) {
    const std::uint64_t frameBytes = std::uint64_t{header->pageSize} + 24;
    written = false;
    for (std::uint32_t frame = from.frames; frame < to.frames; ++frame) {
      // Each frame begins with the number of the page it holds.
      std::array<unsigned char, 4> number{};
      const auto offset = static_cast<off_t>(32 + frame * frameBytes);
      if (::pread(fd, number.data(), number.size(), offset) != static_cast<ssize_t>(number.size())) {
        written.reset();
        break;
      }
      if (std::binary_search(pages.begin(), pages.end(), bigEndian(number.data()))) {
        written = true;
        break;
      }
    }
    // Read whole from one generation: the log was not restarted meanwhile.
    if (!sameGeneration()) written.reset();
  }
  ::close(fd);
  return written;
}

}  // namespace nuvaro::store
