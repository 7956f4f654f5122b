#include "platform/tasks/scheduled_cancellation.h"

#include <cerrno>
#include <condition_variable>
#include <ctime>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>

#include <sys/timerfd.h>
#include <unistd.h>

namespace nuvaro::platform {
namespace {

constexpr std::int64_t kNever = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kNanosecondsPerSecond = 1'000'000'000;

std::int64_t bootTimeNow() {
  timespec now{};
  ::clock_gettime(CLOCK_BOOTTIME, &now);
  return static_cast<std::int64_t>(now.tv_sec) * kNanosecondsPerSecond + now.tv_nsec;
}

// Now plus `limit`, kept below the end of the clock's range.
std::int64_t deadlineAfter(std::chrono::nanoseconds limit) {
  const std::int64_t now = bootTimeNow();
  return limit.count() >= kNever - now ? kNever - 1 : now + limit.count();
}

}  // namespace

// One thread blocked on an absolute boot-time timerfd, armed for the
// earliest pending deadline. Scheduling arms it only when the new deadline
// is earlier than the one it is armed for; withdrawing never re-arms it, so
// it may wake for a deadline that is gone, and then arms for the next one.
class DeadlineTimer {
 public:
  // The process's timer, made on first use; none when its descriptor or
  // thread cannot be made. It is never destroyed: a race may still be
  // running while the process's statics are torn down.
  static DeadlineTimer* shared() {
    static DeadlineTimer* const timer = make();
    return timer;
  }

  // Queues `entry` for `deadline`; false when the timer cannot be armed.
  bool schedule(ScheduledCancellation& entry, std::int64_t deadline) {
    std::lock_guard lock(mutex_);
    if (deadline < armedAt_) {
      if (!arm(deadline)) return false;
      armedAt_ = deadline;
    }
    entry.position_ = queue_.emplace(deadline, &entry);
    return true;
  }

  bool withdraw(ScheduledCancellation& entry) {
    std::unique_lock lock(mutex_);
    switch (entry.state_) {
      case ScheduledCancellation::State::pending:
        queue_.erase(entry.position_);
        entry.state_ = ScheduledCancellation::State::withdrawn;
        return false;
      case ScheduledCancellation::State::firing:
        fired_.wait(lock, [&] { return entry.state_ == ScheduledCancellation::State::fired; });
        return true;
      case ScheduledCancellation::State::fired:
        return true;
      case ScheduledCancellation::State::withdrawn:
        return false;
    }
    return false;
  }

 private:
  explicit DeadlineTimer(int descriptor) : descriptor_(descriptor) {}

  static DeadlineTimer* make() {
    const int descriptor = ::timerfd_create(CLOCK_BOOTTIME, TFD_CLOEXEC);
    if (descriptor < 0) return nullptr;
    auto* timer = new DeadlineTimer(descriptor);
    try {
      std::thread([timer] { timer->run(); }).detach();
    } catch (const std::system_error&) {
      ::close(descriptor);
      delete timer;
      return nullptr;
    }
    return timer;
  }

  // Sets the timerfd to go off at `deadline`, or disarms it for `kNever`.
  bool arm(std::int64_t deadline) {
    itimerspec expiry{};
    if (deadline != kNever) {
      expiry.it_value.tv_sec = static_cast<time_t>(deadline / kNanosecondsPerSecond);
      expiry.it_value.tv_nsec = static_cast<long>(deadline % kNanosecondsPerSecond);
      if (expiry.it_value.tv_sec == 0 && expiry.it_value.tv_nsec == 0) expiry.it_value.tv_nsec = 1;  // zero disarms
    }
    return ::timerfd_settime(descriptor_, TFD_TIMER_ABSTIME, &expiry, nullptr) == 0;
  }

  [[noreturn]] void run() {
    while (true) {
      std::uint64_t expirations = 0;
      const auto got = ::read(descriptor_, &expirations, sizeof expirations);
      if (got < 0 && errno == EINTR) continue;
      std::unique_lock lock(mutex_);
      while (!queue_.empty() && queue_.begin()->first <= bootTimeNow()) fireFirst(lock);
      armedAt_ = queue_.empty() ? kNever : queue_.begin()->first;
      if (arm(armedAt_)) continue;
      // Without a timer no deadline would ever be reached, and every race
      // would wait on its operation for good: end them all now instead.
      while (!queue_.empty()) fireFirst(lock);
      armedAt_ = kNever;
    }
  }

  // Takes the earliest entry off the queue and cancels its source, with the
  // lock released meanwhile: withdrawing waits while an entry fires, so the
  // entry outlives this.
  void fireFirst(std::unique_lock<std::mutex>& lock) {
    ScheduledCancellation* entry = queue_.begin()->second;
    queue_.erase(queue_.begin());
    entry->state_ = ScheduledCancellation::State::firing;
    lock.unlock();
    entry->source_.cancel();
    lock.lock();
    entry->state_ = ScheduledCancellation::State::fired;
    fired_.notify_all();
  }

  const int descriptor_;
  std::mutex mutex_;
  std::condition_variable fired_;
  ScheduledCancellation::Queue queue_;
  std::int64_t armedAt_ = kNever;
};

ScheduledCancellation::ScheduledCancellation(std::chrono::nanoseconds limit, CancellationSource source)
    : source_(std::move(source)) {
  if (limit > std::chrono::nanoseconds::zero()) {
    DeadlineTimer* timer = DeadlineTimer::shared();
    if (timer != nullptr && timer->schedule(*this, deadlineAfter(limit))) {
      timer_ = timer;
      return;
    }
  }
  state_ = State::fired;
  source_.cancel();
}

bool ScheduledCancellation::withdraw() {
  if (timer_ == nullptr) return state_ == State::fired;
  return timer_->withdraw(*this);
}

}  // namespace nuvaro::platform
