// A logger whose lines the test reads back, through a pipe.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/log/logger.h"

namespace nuvaro::worker::testing {

// Owns both ends of a pipe: loggers write to one and messages() drains the other.
class LogCapture {
 public:
  LogCapture() {
    // With both ends at -1, later calls on them fail instead of using unset descriptors.
    if (::pipe(fds_) != 0) fds_[0] = fds_[1] = -1;
    ::fcntl(fds_[0], F_SETFL, O_NONBLOCK);
  }
  ~LogCapture() {
    ::close(fds_[0]);
    ::close(fds_[1]);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // The logger gets the bare descriptor, so it must not write after this object has closed it.
  platform::Logger logger() const { return platform::Logger(platform::kCategoryDiarization, platform::LogLevel::info, fds_[1]); }

  // The messages written since the last call, without the time and tags.
  std::vector<std::string> messages() {
    char chunk[4096];
    ssize_t got;
    while ((got = ::read(fds_[0], chunk, sizeof chunk)) > 0) pending_.append(chunk, static_cast<std::size_t>(got));
    std::vector<std::string> lines;
    std::size_t start = 0;
    // Takes complete lines only; an unfinished tail stays in pending_ until a later call brings
    // its line break.
    for (std::size_t end; (end = pending_.find('\n', start)) != std::string::npos; start = end + 1) {
      std::string line = pending_.substr(start, end - start);
      const std::size_t tag = line.find("info: ");
      // Skips the six characters of the tag itself; a line without the tag is kept whole.
      lines.push_back(tag == std::string::npos ? line : line.substr(tag + 6));
    }
    pending_.erase(0, start);
    return lines;
  }

 private:
  int fds_[2];
  std::string pending_;
};

}  // namespace nuvaro::worker::testing
