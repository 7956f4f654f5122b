#include "store/kept/database_watch.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace nuvaro::store {
namespace {

// Writes to the file and its log, and either put in place or removed. Not
// their closing: every connection, a reader too, opens the log for writing.
constexpr std::uint32_t kEvents = IN_MODIFY | IN_MOVED_TO | IN_CREATE | IN_DELETE;

constexpr char kStopByte = 1;
constexpr char kAskByte = 2;

int milliseconds(std::chrono::milliseconds duration) {
  return static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, duration.count()));
}

}  // namespace

DatabaseWatch::DatabaseWatch(const std::filesystem::path& database) : name_(database.filename().string()) {
  int ends[2];
  // Without the pipe nothing could end a wait on the folder's events: the
  // watch then only waits its period, on a condition stop() and ask() end.
  if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return;
  stopRead_ = ends[0];
  stopWrite_ = ends[1];
  notify_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (notify_ < 0) return;
  const std::filesystem::path folder = database.parent_path().empty() ? "." : database.parent_path();
  if (::inotify_add_watch(notify_, folder.c_str(), kEvents | IN_ONLYDIR) < 0) {
    ::close(notify_);
    notify_ = -1;
  }
}

DatabaseWatch::~DatabaseWatch() {
  for (int fd : {notify_, stopRead_, stopWrite_}) {
    if (fd >= 0) ::close(fd);
  }
}

void DatabaseWatch::stop() {
  if (stopWrite_ < 0) {
    std::lock_guard lock(calledMutex_);
    stopCalled_ = true;
    called_.notify_all();
    return;
  }
  [[maybe_unused]] const ssize_t written = ::write(stopWrite_, &kStopByte, 1);
}

void DatabaseWatch::ask() {
  if (stopWrite_ < 0) {
    std::lock_guard lock(calledMutex_);
    askCalled_ = true;
    called_.notify_all();
    return;
  }
  [[maybe_unused]] const ssize_t written = ::write(stopWrite_, &kAskByte, 1);
}

bool DatabaseWatch::drain() {
  bool watched = false;
  alignas(inotify_event) std::array<char, 4096> buffer;
  while (true) {
    const ssize_t read = ::read(notify_, buffer.data(), buffer.size());
    if (read <= 0) return watched;
    for (ssize_t at = 0; at < read;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      // An overflowed queue may have dropped the very event: take it as one.
      if (event->mask & IN_Q_OVERFLOW) {
        watched = true;
        continue;
      }
      if (event->len == 0) continue;
      const std::string_view name(event->name);
      if (name == name_ || name == name_ + "-wal") watched = true;
    }
  }
}

DatabaseWatch::Woken DatabaseWatch::wait(std::chrono::milliseconds settle, std::chrono::milliseconds longest,
                                         std::chrono::milliseconds fallbackPeriod) {
  using Clock = std::chrono::steady_clock;
  if (stopRead_ < 0) {
    // The asks taken; a stop stays for every later wait.
    std::unique_lock lock(calledMutex_);
    called_.wait_for(lock, fallbackPeriod, [&] { return stopCalled_ || askCalled_; });
    if (stopCalled_) return Woken::stopped;
    const bool asked = std::exchange(askCalled_, false);
    return asked ? Woken::asked : Woken::fallback;
  }
  std::array<pollfd, 2> watched{{{stopRead_, POLLIN, 0}, {notify_, POLLIN, 0}}};
  const nfds_t count = notify_ >= 0 ? 2 : 1;
  if (stopped_) return Woken::stopped;
  std::optional<Clock::time_point> first;
  while (true) {
    int timeout = milliseconds(fallbackPeriod);
    if (first) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*first + longest - Clock::now());
      timeout = milliseconds(std::min(settle, left));
    }
    const int ready = ::poll(watched.data(), count, timeout);
    if (ready < 0 && errno == EINTR) continue;
    if (stopRead_ >= 0 && (watched[0].revents & POLLIN)) {
      // The asks taken; a stop stays for every later wait.
      std::array<char, 64> bytes;
      for (ssize_t read; (read = ::read(stopRead_, bytes.data(), bytes.size())) > 0;) {
        stopped_ = stopped_ || std::find(bytes.begin(), bytes.begin() + read, kStopByte) != bytes.begin() + read;
      }
      return stopped_ ? Woken::stopped : Woken::asked;
    }
    if (ready <= 0) return first ? Woken::changed : Woken::fallback;
    if (count == 2 && (watched[1].revents & POLLIN) && drain() && !first) first = Clock::now();
    if (first && Clock::now() - *first >= longest) return Woken::changed;
  }
}

}  // namespace nuvaro::store
