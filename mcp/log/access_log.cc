#include "mcp/log/access_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/text/utf8.h"

namespace nuvaro::mcp {
namespace {

constexpr std::string_view kAccessLogFolderName = "mcp-access";
constexpr mode_t kDayFileMode = 0600;

// A day file holds a few hundred bytes per tool call; a file past this size
// is not something this log wrote, and reading it whole would only cost
// memory.
constexpr std::size_t kDayFileReadLimit = 64u << 20;

// The entries of one day file's content in file order; undecodable lines
// (damaged, partial, unknown outcome) are skipped.
void appendDecodedLines(std::string_view content, std::vector<MCPAccessLog::Entry>& entries) {
  while (!content.empty()) {
    const std::size_t end = content.find('\n');
    const std::string_view line = content.substr(0, end);
    content.remove_prefix(end == std::string_view::npos ? content.size() : end + 1);
    if (line.empty()) continue;
    if (auto entry = MCPAccessLog::decodeLine(line)) entries.push_back(std::move(*entry));
  }
}

}  // namespace

MCPAccessLog::MCPAccessLog(const std::filesystem::path& dataFolder)
    : dataFolder_(dataFolder), folder_(dataFolder / kAccessLogFolderName) {}

std::expected<platform::FolderHandle, platform::FileError> MCPAccessLog::openFolder(
    platform::FolderHandle::Missing missing) const {
  // The log folder is opened from the data folder's handle, never by its
  // full path: a link swapped in for it is refused, and once open, a swap
  // changes nothing about where the line goes.
  auto data = platform::FolderHandle::open(dataFolder_, missing);
  if (!data) return data;
  return data->folder(kAccessLogFolderName, missing);
}

std::expected<void, MCPAccessLog::AppendError> MCPAccessLog::append(const Entry& entry,
                                                                    const platform::Calendar& calendar) const {
  auto folder = openFolder(platform::FolderHandle::Missing::create);
  if (!folder) return std::unexpected(AppendError{AppendError::Kind::folderCreation, folder.error().code});
  auto encoded = encodeLine(entry);
  auto name = dayFileName(entry.at, calendar);
  if (!encoded || !name) return std::unexpected(AppendError{AppendError::Kind::encoding, 0});
  std::string line = std::move(*encoded);
  line += '\n';

  // O_NONBLOCK: a FIFO put at the day file's name would otherwise hold the
  // open until some reader appeared, hanging the tool call; it changes
  // nothing for a regular file.
  auto file = folder->openFile(*name, O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK, kDayFileMode);
  if (!file) return std::unexpected(AppendError{AppendError::Kind::writeFailure, file.error().code});

  // One write call, never resumed: a line split over two writes could be
  // interleaved with another process's line.
  const ssize_t written = ::write(file->get(), line.data(), line.size());
  if (written < 0) return std::unexpected(AppendError{AppendError::Kind::writeFailure, errno});
  if (static_cast<std::size_t>(written) != line.size()) {
    return std::unexpected(AppendError{AppendError::Kind::writeFailure, EIO});
  }
  return {};  // the descriptor closes here, as on every path after the open
}

std::expected<std::vector<MCPAccessLog::Entry>, MCPAccessLog::ReadError> MCPAccessLog::recentEntries(
    std::size_t limit, platform::Date now, const platform::Calendar& calendar) const {
  const platform::Date yesterday = calendar.adding(platform::CalendarUnit::day, -1, now).value_or(now);

  std::vector<std::string> names;
  for (platform::Date day : {now, yesterday}) {
    auto name = dayFileName(day, calendar);
    // The same file twice (a calendar that cannot step back a day) would list
    // each of its entries twice.
    if (name && std::find(names.begin(), names.end(), *name) == names.end()) names.push_back(std::move(*name));
  }

  std::vector<Entry> entries;
  auto folder = openFolder(platform::FolderHandle::Missing::fail);
  if (!folder) {
    if (folder.error().kind == platform::FileErrorKind::notFound) return entries;
    return std::unexpected(ReadError{ReadError::Kind::unreadable, folder.error().code});
  }
  for (const std::string& name : names) {
    auto content = folder->readFile(name, kDayFileReadLimit);
    if (!content) {
      if (content.error().kind == platform::FileErrorKind::notFound) continue;
      return std::unexpected(ReadError{ReadError::Kind::unreadable, content.error().code});
    }
    if (!platform::isValidUtf8(*content)) return std::unexpected(ReadError{ReadError::Kind::notText, 0});
    appendDecodedLines(*content, entries);
  }

  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.at > b.at; });
  if (entries.size() > limit) entries.resize(limit);
  return entries;
}

std::expected<void, platform::FileError> MCPAccessLog::prune(platform::Date cutoff,
                                                             const platform::Calendar& calendar) const {
  auto folder = openFolder(platform::FolderHandle::Missing::fail);
  if (!folder) {
    if (folder.error().kind == platform::FileErrorKind::notFound) return {};
    return std::unexpected(folder.error());
  }
  auto names = folder->entries();
  if (!names) return {};
  for (const std::string& name : *names) {
    auto start = dayOfFileName(name, calendar);
    if (!start) continue;
    auto end = calendar.adding(platform::CalendarUnit::day, 1, *start);
    if (!end || *end > cutoff) continue;

    using Kind = platform::FolderHandle::ItemKind;
    auto kind = folder->itemKind(name);
    if (!kind || (*kind != Kind::file && *kind != Kind::symbolicLink)) continue;
    if (auto removed = folder->removeFile(name); !removed) return removed;
  }
  return {};
}

}  // namespace nuvaro::mcp
