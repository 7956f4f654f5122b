#include "store/kept/log_pages.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>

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

namespace {

// Reads the frames of the log of `database` between `from` and `to`, in
// order, calling `frame(page number, offset of the page's bytes)` for each
// until it returns false, then `then(fd, page size)` on the log while it is
// still open. True when read whole from one generation of the log, the one
// `to` is in, and `then` returned true.
template <class Frame, class Then>
bool readFrames(const std::filesystem::path& database, const LogPosition& from, const LogPosition& to, Frame&& frame,
                Then&& then) {
  if (from.salt1 != to.salt1 || from.salt2 != to.salt2 || to.frames < from.frames) return false;
  if (to.frames - from.frames > kMostFrames) return false;
  const std::string path = database.string() + "-wal";
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  const auto sameGeneration = [&] {
    const auto header = logHeader(fd);
    return header && header->salt1 == to.salt1 && header->salt2 == to.salt2 && header->pageSize >= 512 ? header
                                                                                                     : std::nullopt;
  };
  bool whole = false;
  if (const auto header = sameGeneration()) {
    const std::uint64_t frameBytes = std::uint64_t{header->pageSize} + 24;
    whole = true;
    for (std::uint32_t index = from.frames; index < to.frames; ++index) {
      // Each frame begins with the number of the page it holds; the page
      // follows the frame's header of 24 bytes.
      std::array<unsigned char, 4> number{};
      const auto offset = static_cast<off_t>(32 + index * frameBytes);
      if (::pread(fd, number.data(), number.size(), offset) != static_cast<ssize_t>(number.size())) {
        whole = false;
        break;
      }
      if (!frame(bigEndian(number.data()), offset + 24)) break;
    }
    whole = whole && then(fd, header->pageSize);
    // Read whole from one generation: the log was not restarted meanwhile.
    if (!sameGeneration()) whole = false;
  }
  ::close(fd);
  return whole;
}

}  // namespace

std::optional<std::vector<LoggedPage>> pagesAsWritten(const std::filesystem::path& database, const LogPosition& from,
                                                      const LogPosition& to, const std::vector<std::uint32_t>& pages) {
  if (from == to) return std::vector<LoggedPage>();
  // The offset of the last frame of each page asked for, then its bytes.
  std::vector<std::pair<std::uint32_t, off_t>> last;
  std::vector<LoggedPage> written;
  const bool whole = readFrames(
      database, from, to,
      [&](std::uint32_t page, off_t offset) {
        if (std::binary_search(pages.begin(), pages.end(), page)) last.emplace_back(page, offset);
        return true;
      },
      [&](int fd, std::uint32_t pageSize) {
        std::stable_sort(last.begin(), last.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        for (std::size_t index = 0; index < last.size(); ++index) {
          if (index + 1 < last.size() && last[index + 1].first == last[index].first) continue;  // a later frame holds it
          LoggedPage page{last[index].first, std::vector<unsigned char>(pageSize)};
          if (::pread(fd, page.bytes.data(), pageSize, last[index].second) != static_cast<ssize_t>(pageSize)) {
            return false;
          }
          written.push_back(std::move(page));
        }
        return true;
      });
  if (!whole) return std::nullopt;
  return written;
}

std::optional<bool> pagesWritten(const std::filesystem::path& database, const LogPosition& from, const LogPosition& to,
                                 const std::vector<std::uint32_t>& pages) {
  if (from == to) return false;
  bool written = false;
  const bool whole = readFrames(
      database, from, to,
      [&](std::uint32_t page, off_t) {
        written = std::binary_search(pages.begin(), pages.end(), page);
        return !written;
      },
      [](int, std::uint32_t) { return true; });
  if (!whole) return std::nullopt;
  return written;
}

}  // namespace nuvaro::store
