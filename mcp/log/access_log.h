// The MCP access log: one JSON line per tool call, in one file per day in
// the data folder's "mcp-access" folder; appending, reading back the recent
// entries, pruning old day files, and the client name as logged.
//
// A line records when, which client, which tool, which argument names (never
// their values), how many items and how the call ended; nothing else a call
// carries is ever written. The server only appends; reading and pruning are
// for the host application, which may do either from its own process while
// the server appends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files/files.h"
#include "platform/files/folder_handle.h"
#include "platform/text/raw_values.h"
#include "platform/time/calendar.h"
#include "platform/time/date.h"

namespace nuvaro::mcp {

class MCPAccessLog {
 public:
  // How a logged call ended.
  enum class Outcome { ok, refused, error };

  // One logged tool call.
  struct Entry {
    platform::Date at = 0;  // when the entry was made
    std::string client;     // the normalised client name (normalizedClient)
    std::string tool;       // the tool's wire name, or "unknown"
    std::vector<std::string> argumentNames;  // supplied and declared argument names, sorted
    std::int64_t itemCount = 0;              // items returned; 0 when none
    Outcome outcome = Outcome::ok;
    bool operator==(const Entry&) const = default;
  };

  // Why an append failed. `code` is the errno behind a folder or write
  // failure, 0 for an entry that cannot be encoded.
  struct AppendError {
    enum class Kind {
      folderCreation,  // the log folder (or a parent) could not be made or opened (a link, not the user's)
      encoding,        // the entry has no JSON form (unwritable date, invalid UTF-8)
      writeFailure,    // the day file could not be opened, or the line was not written whole
    };
    Kind kind;
    int code = 0;
    bool operator==(const AppendError&) const = default;
  };

  // Why the recent entries could not be read.
  struct ReadError {
    enum class Kind {
      unreadable,  // an existing day file could not be read (a link, a folder, an I/O error, too large)
      notText,     // an existing day file is not UTF-8 text
    };
    Kind kind;
    int code = 0;  // the errno behind `unreadable`
    bool operator==(const ReadError&) const = default;
  };

  // The log in the folder "mcp-access" inside `dataFolder`. Touches no file.
  explicit MCPAccessLog(const std::filesystem::path& dataFolder);

  // The log's folder.
  const std::filesystem::path& folder() const { return folder_; }

  // Appends `entry` as one line to the day file of `entry.at` in `calendar`
  // (the user's local day), creating the folder (0700, with missing parents)
  // and the file (0600) when missing. The folder is opened through the data
  // folder's handle and the file relative to it, neither through a symbolic
  // link, for each append; the line goes out in one write, so
  // appends of several processes never overwrite one another. Fails with
  // folderCreation, encoding, or writeFailure when the file cannot be opened
  // (a link at its name included) or the line is not written whole.
  std::expected<void, AppendError> append(const Entry& entry, const platform::Calendar& calendar) const;

  // Up to `limit` entries of the day files of `now` and of the day before in
  // `calendar`, newest first (equal times keep today before yesterday, then
  // file order). Damaged or partial lines are skipped; absent files give
  // nothing. Fails when an existing day file cannot be read as text.
  std::expected<std::vector<Entry>, ReadError> recentEntries(std::size_t limit, platform::Date now,
                                                             const platform::Calendar& calendar) const;

  // Removes the day files whose whole day (in `calendar`) ends at or before
  // `cutoff`; a symbolic link of such a name is removed itself, never its
  // target. Other names, folders and items whose kind cannot be read stay,
  // and a missing folder is fine. Fails with the first removal error; files
  // removed before it stay removed.
  std::expected<void, platform::FileError> prune(platform::Date cutoff, const platform::Calendar& calendar) const;

  // The JSON line of `entry`, without its line feed: compact, keys sorted,
  // "/" not escaped, "at" in UTC with whole seconds and "Z". None when `at`
  // cannot be written or a text is not valid UTF-8.
  static std::optional<std::string> encodeLine(const Entry& entry);

  // The entry of one line; every key is required, "at" is an internet
  // date-time, "item_count" a whole number and "outcome" a known text. None
  // for any other line.
  static std::optional<Entry> decodeLine(std::string_view line);

  // The day file name "yyyy-MM-dd.jsonl" of `date`'s day in `calendar`;
  // none for an unsupported date.
  static std::optional<std::string> dayFileName(platform::Date date, const platform::Calendar& calendar);

  // The start of the day that a day file name names, in `calendar`: the whole
  // name must be four digits, "-", two digits, "-", two digits and ".jsonl".
  // None for any other name.
  static std::optional<platform::Date> dayOfFileName(std::string_view name, const platform::Calendar& calendar);

  // The name to log for a client's announced name (none when it announced
  // none): without control and format characters (Cc, Cf) anywhere, trimmed
  // of space separators (Zs) and tabs, cut to its first 64 characters;
  // "unknown" when nothing remains.
  static std::string normalizedClient(std::optional<std::string_view> name);

 private:
  // The log folder, opened through the data folder's handle.
  std::expected<platform::FolderHandle, platform::FileError> openFolder(platform::FolderHandle::Missing missing) const;

  std::filesystem::path dataFolder_;
  std::filesystem::path folder_;
};

// The stored texts of the outcomes: "ok", "refused", "error".
inline constexpr platform::RawValueTable<MCPAccessLog::Outcome, 3> kAccessLogOutcomeRawValues{{
    {MCPAccessLog::Outcome::ok, "ok"},
    {MCPAccessLog::Outcome::refused, "refused"},
    {MCPAccessLog::Outcome::error, "error"},
}};

// The name of an append failure's kind, for the server's error log line (it
// names the failure, never the entry).
inline constexpr platform::RawValueTable<MCPAccessLog::AppendError::Kind, 3> kAccessLogAppendErrorNames{{
    {MCPAccessLog::AppendError::Kind::folderCreation, "FolderCreationError"},
    {MCPAccessLog::AppendError::Kind::encoding, "EncodingError"},
    {MCPAccessLog::AppendError::Kind::writeFailure, "WriteFailure"},
}};

std::string_view rawValue(MCPAccessLog::Outcome outcome);
std::optional<MCPAccessLog::Outcome> accessLogOutcomeFromRawValue(std::string_view text);
std::string_view failureName(const MCPAccessLog::AppendError& error);

}  // namespace nuvaro::mcp
