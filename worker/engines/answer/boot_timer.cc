/*
 * Keeps closures in a map ordered by deadline and runs them on one thread, which sleeps in poll on
 * a timer descriptor and an eventfd. Callers change the map under the mutex, and schedule writes
 * to the eventfd when the thread would otherwise sleep too long. Due actions are moved out of the
 * map under the lock but run after it is released, so an action may itself call schedule or
 * cancel.
 */
#include "worker/engines/answer/boot_timer.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <vector>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

namespace nuvaro::worker {
namespace {

constexpr std::int64_t kNanosecondsPerSecond = 1'000'000'000;

std::int64_t bootNow() {
  timespec now{};
  ::clock_gettime(CLOCK_BOOTTIME, &now);
  return static_cast<std::int64_t>(now.tv_sec) * kNanosecondsPerSecond + now.tv_nsec;
}

void drain(int fd) {
  std::uint64_t count = 0;
  [[maybe_unused]] const auto read = ::read(fd, &count, sizeof count);
}

}  // namespace

BootTimer::BootTimer() {
  timerFD_ = ::timerfd_create(CLOCK_BOOTTIME, TFD_CLOEXEC | TFD_NONBLOCK);
  wakeFD_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (timerFD_ < 0 || wakeFD_ < 0) std::abort();
  thread_ = std::thread([this] { run(); });
}

BootTimer::~BootTimer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake();
  thread_.join();
  ::close(timerFD_);
  ::close(wakeFD_);
}

BootTimer::ID BootTimer::schedule(std::chrono::nanoseconds delay, Action action) {
  const std::int64_t deadline = bootNow() + std::max<std::int64_t>(delay.count(), 0);
  bool earlier = false;
  ID id = 0;
  {
    std::lock_guard lock(mutex_);
    id = nextID_++;
    pending_.emplace(Key{deadline, id}, std::move(action));
    // With 5 s armed, a deadline at 3 s wakes the thread; one at 7 s does not, because the loop
    // re-arms after the 5 s wakeup anyway.
    earlier = armed_ == 0 || deadline < armed_;
  }
  // The thread re-arms only for a deadline before the one it sleeps towards.
  if (earlier) wake();
  return id;
}

// The map is ordered by deadline, so an id is found by scanning. The descriptor stays armed for a
// removed deadline: the thread wakes then, finds nothing due and re-arms.
void BootTimer::cancel(ID id) {
  std::lock_guard lock(mutex_);
  for (auto it = pending_.begin(); it != pending_.end(); ++it) {
    if (it->first.second == id) {
      pending_.erase(it);
      return;
    }
  }
}

void BootTimer::wake() {
  const std::uint64_t one = 1;
  [[maybe_unused]] const auto written = ::write(wakeFD_, &one, sizeof one);
}

void BootTimer::run() {
  while (true) {
    std::vector<std::pair<ID, Action>> due;
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
      const std::int64_t now = bootNow();
      while (!pending_.empty() && pending_.begin()->first.first <= now) {
        auto node = pending_.extract(pending_.begin());
        due.emplace_back(node.key().second, std::move(node.mapped()));
      }
      // An expiry left at zero disarms the descriptor, so with nothing pending only wake ends the
      // poll.
      itimerspec expiry{};
      armed_ = pending_.empty() ? 0 : pending_.begin()->first.first;
      if (armed_ != 0) {
        expiry.it_value.tv_sec = static_cast<time_t>(armed_ / kNanosecondsPerSecond);
        expiry.it_value.tv_nsec = static_cast<long>(armed_ % kNanosecondsPerSecond);
      }
      ::timerfd_settime(timerFD_, TFD_TIMER_ABSTIME, &expiry, nullptr);
    }
    if (!due.empty()) {
      for (auto& [id, action] : due) action(id);
      continue;  // the actions took time: look at the clock again before sleeping
    }
    pollfd fds[2] = {{timerFD_, POLLIN, 0}, {wakeFD_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) std::abort();
    // Each descriptor stays readable until it is read; undrained, it would make the next poll
    // return at once.
    if (fds[0].revents != 0) drain(timerFD_);
    if (fds[1].revents != 0) drain(wakeFD_);
  }
}

}  // namespace nuvaro::worker
