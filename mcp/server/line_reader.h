// Reading request lines from a file descriptor with a bound on what one line
// may hold in memory.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace nuvaro::mcp {

// The most bytes of one request line that the server parses; a longer line
// is refused unparsed.
inline constexpr std::size_t kMaxRequestBytes = 1'000'000;

// Splits the bytes of a descriptor into lines. A line ends at a line feed;
// the line feed, and a carriage return just before it, are not part of the
// line; a last line without a line feed is a line too.
//
// At most `maxLineBytes` + 1 bytes of a line are kept: the bytes beyond are
// read and dropped up to the line's end, so an endless line never fills
// memory, and the kept prefix is still longer than `maxLineBytes`, which is
// how the caller tells that the line was too long.
class LineReader {
 public:
  // Reads from `fd` (not owned).
  explicit LineReader(int fd, std::size_t maxLineBytes = kMaxRequestBytes);

  // The next line, or none once the input has ended (or cannot be read) and
  // no bytes of a last line remain.
  std::optional<std::string> next();

  // Whether next() has something to give without waiting: buffered bytes,
  // bytes or the end of input on the descriptor, or a descriptor that
  // cannot be waited on (next() then finds out). Waits at most `timeout`
  // for that; false when the time passed with nothing.
  bool inputWithin(std::chrono::milliseconds timeout) const;

 private:
  // Refills the buffer; false at end of input or on a read error.
  bool fill();

  int fd_;
  std::size_t maxLineBytes_;
  std::vector<char> buffer_;
  std::size_t start_ = 0;
  std::size_t end_ = 0;
  bool ended_ = false;
};

}  // namespace nuvaro::mcp
