// The unified-log stand-in: one line per message on standard error, tagged
// with the subsystem and a category per component.
#pragma once

#include <string>
#include <string_view>

namespace nuvaro::platform {

inline constexpr std::string_view kLogSubsystem = "app.nuvaro";

inline constexpr std::string_view kCategoryMCP = "nuvaro-mcp";
inline constexpr std::string_view kCategoryRetrieval = "Retrieval";
inline constexpr std::string_view kCategoryStoreReader = "StoreReader";
inline constexpr std::string_view kCategoryAttachmentFiles = "AttachmentFiles";
inline constexpr std::string_view kCategoryBrainInbox = "BrainInbox";
inline constexpr std::string_view kCategoryPreview = "Preview";
inline constexpr std::string_view kCategoryDiarization = "Diarization";

enum class LogLevel { debug, info, notice, error, fault };

// The lower-case name of `level` as written in log lines ("debug" … "fault").
std::string_view logLevelName(LogLevel level);

// Writes lines "<UTC time, ISO 8601 with milliseconds> app.nuvaro[<category>]
// <level>: <message>" to its sink, each with a single write(2) so lines from
// several threads or processes never interleave (below PIPE_BUF). Messages
// below the minimum level are dropped. Line feeds, carriage returns and the
// other C0 control characters and DEL in a message (tab excepted) are written
// as "\n", "\r" and "\xHH" so one message is always one line. Never writes
// to standard output, which carries the MCP channel. Safe to use from several
// threads; a failing write is ignored (logging never fails the caller).
class Logger {
 public:
  // A logger writing to standard error.
  explicit Logger(std::string_view category, LogLevel minimum = LogLevel::info);
  // A logger writing to the open descriptor `sink` (not owned); tests pass a pipe.
  Logger(std::string_view category, LogLevel minimum, int sink);

  void log(LogLevel level, std::string_view message) const;
  void debug(std::string_view message) const { log(LogLevel::debug, message); }
  void info(std::string_view message) const { log(LogLevel::info, message); }
  void notice(std::string_view message) const { log(LogLevel::notice, message); }
  void error(std::string_view message) const { log(LogLevel::error, message); }
  void fault(std::string_view message) const { log(LogLevel::fault, message); }

  // Whether a message at `level` would be written.
  bool isEnabled(LogLevel level) const { return level >= minimum_; }

  std::string_view category() const { return category_; }
  LogLevel minimum() const { return minimum_; }

 private:
  std::string category_;
  LogLevel minimum_;
  int sink_;
};

// The full line (with its trailing "\n") a logger of `category` writes for
// `message` at `level` at `millisecondsSince1970`; exposed so the format can
// be checked without a clock.
std::string formatLogLine(std::string_view category, LogLevel level, std::string_view message,
                          long long millisecondsSince1970);

}  // namespace nuvaro::platform
