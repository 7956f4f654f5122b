#include "platform/log/logger.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

namespace nuvaro::platform {
namespace {

constexpr int kStandardError = 2;

void appendTwoDigits(std::string& out, int value) {
  out.push_back(static_cast<char>('0' + value / 10 % 10));
  out.push_back(static_cast<char>('0' + value % 10));
}

// "2026-01-02T03:04:05.678Z"
void appendUtcTime(std::string& out, long long millisecondsSince1970) {
  long long seconds = millisecondsSince1970 / 1000;
  long long milliseconds = millisecondsSince1970 % 1000;
  if (milliseconds < 0) {  // floor, so instants before 1970 keep a positive fraction
    milliseconds += 1000;
    seconds -= 1;
  }
  std::time_t time = static_cast<std::time_t>(seconds);
  std::tm parts{};
  gmtime_r(&time, &parts);
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%04d-", parts.tm_year + 1900);
  out.append(buffer);
  appendTwoDigits(out, parts.tm_mon + 1);
  out.push_back('-');
  appendTwoDigits(out, parts.tm_mday);
  out.push_back('T');
  appendTwoDigits(out, parts.tm_hour);
  out.push_back(':');
  appendTwoDigits(out, parts.tm_min);
  out.push_back(':');
  appendTwoDigits(out, parts.tm_sec);
  out.push_back('.');
  out.push_back(static_cast<char>('0' + milliseconds / 100));
  appendTwoDigits(out, static_cast<int>(milliseconds % 100));
  out.push_back('Z');
}

// Keeps one message on one line: line breaks and other control characters
// become visible escapes. Tab is kept, it splits no line.
void appendEscaped(std::string& out, std::string_view message) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char c : message) {
    auto byte = static_cast<unsigned char>(c);
    if (byte == '\n') {
      out.append("\\n");
    } else if (byte == '\r') {
      out.append("\\r");
    } else if ((byte < 0x20 && byte != '\t') || byte == 0x7F) {
      out.append("\\x");
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0x0F]);
    } else {
      out.push_back(c);
    }
  }
}

long long nowMillisecondsSince1970() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

}  // namespace

std::string_view logLevelName(LogLevel level) {
  switch (level) {
    case LogLevel::debug: return "debug";
    case LogLevel::info: return "info";
    case LogLevel::notice: return "notice";
    case LogLevel::error: return "error";
    case LogLevel::fault: return "fault";
  }
  return "unknown";
}

std::string formatLogLine(std::string_view category, LogLevel level, std::string_view message,
                          long long millisecondsSince1970) {
  std::string line;
  line.reserve(48 + kLogSubsystem.size() + category.size() + message.size());
  appendUtcTime(line, millisecondsSince1970);
  line.push_back(' ');
  line.append(kLogSubsystem);
  line.push_back('[');
  appendEscaped(line, category);
  line.append("] ");
  line.append(logLevelName(level));
  line.append(": ");
  appendEscaped(line, message);
  line.push_back('\n');
  return line;
}

Logger::Logger(std::string_view category, LogLevel minimum) : Logger(category, minimum, kStandardError) {}

Logger::Logger(std::string_view category, LogLevel minimum, int sink)
    : category_(category), minimum_(minimum), sink_(sink) {}

void Logger::log(LogLevel level, std::string_view message) const {
  if (!isEnabled(level)) return;
  int savedErrno = errno;  // callers often log a failure and then read errno
  std::string line = formatLogLine(category_, level, message, nowMillisecondsSince1970());
  // One write for the whole line keeps concurrent lines whole. Only a line
  // longer than the sink takes at once (never below PIPE_BUF on a pipe) needs
  // the rest written after it.
  std::string_view rest = line;
  while (!rest.empty()) {
    ssize_t written = ::write(sink_, rest.data(), rest.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      break;  // a closed or full sink must not fail the caller
    }
    rest.remove_prefix(static_cast<std::size_t>(written));
  }
  errno = savedErrno;
}

}  // namespace nuvaro::platform
