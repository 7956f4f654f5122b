#include "mcp/server/line_reader.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace nuvaro::mcp {

namespace {
constexpr std::size_t kReadChunk = 64 * 1024;
}

LineReader::LineReader(int fd, std::size_t maxLineBytes)
    : fd_(fd), maxLineBytes_(maxLineBytes), buffer_(kReadChunk) {}

bool LineReader::fill() {
  if (ended_) return false;
  for (;;) {
    const ssize_t count = ::read(fd_, buffer_.data(), buffer_.size());
    if (count > 0) {
      start_ = 0;
      end_ = static_cast<std::size_t>(count);
      return true;
    }
    if (count < 0 && errno == EINTR) continue;
    ended_ = true;
    return false;
  }
}

bool LineReader::inputWithin(std::chrono::milliseconds timeout) const {
  if (start_ < end_ || ended_) return true;
  pollfd watched{fd_, POLLIN, 0};
  const int ready = ::poll(&watched, 1, static_cast<int>(timeout.count()));
  // A signal only cuts the wait short; any other failure is for read() to meet.
  if (ready < 0) return errno != EINTR;
  return ready > 0;
}

std::optional<std::string> LineReader::next() {
  std::string line;
  bool sawBytes = false;
  bool cut = false;
  bool endedByNewline = false;
  // One byte more than the bound is enough to show a line is too long; one
  // more again keeps a carriage return that may turn out to end the line.
  const std::size_t keep = maxLineBytes_ + 2;
  for (;;) {
    if (start_ == end_ && !fill()) break;
    sawBytes = true;
    const char* begin = buffer_.data() + start_;
    const char* stop = buffer_.data() + end_;
    const char* newline = static_cast<const char*>(std::memchr(begin, '\n', static_cast<std::size_t>(stop - begin)));
    const char* segmentEnd = newline != nullptr ? newline : stop;
    const std::size_t room = line.size() < keep ? keep - line.size() : 0;
    const std::size_t length = static_cast<std::size_t>(segmentEnd - begin);
    line.append(begin, std::min(room, length));
    if (length > room) cut = true;
    start_ = static_cast<std::size_t>(segmentEnd - buffer_.data());
    if (newline != nullptr) {
      ++start_;
      endedByNewline = true;
      break;
    }
  }
  if (!sawBytes) return std::nullopt;
  if (cut || line.size() > maxLineBytes_ + 1) {
    // Too long whatever its ending: keep just enough to say so.
    line.resize(maxLineBytes_ + 1);
    return line;
  }
  // Only carriage return and line feed together end a line; a carriage
  // return just before the end of input is part of the last line.
  if (endedByNewline && !line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace nuvaro::mcp
