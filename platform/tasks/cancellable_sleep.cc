/*
 * Waits in one poll on two descriptors, a timer for the duration and an eventfd that the cancel
 * handler writes to, so the thread sleeps without waking at intervals to check the token.
 * Whichever becomes readable decides the outcome.
 */
#include "platform/tasks/cancellable_sleep.h"

#include <cerrno>
#include <cstdint>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

namespace nuvaro::platform {
namespace {

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

std::error_code lastError() { return {errno, std::system_category()}; }

}  // namespace

std::expected<SleepOutcome, std::error_code> sleepFor(std::chrono::nanoseconds duration, const CancellationToken& token) {
  if (token.isCancelled()) return SleepOutcome::cancelled;
  if (duration <= std::chrono::nanoseconds::zero()) return SleepOutcome::elapsed;
  const Descriptor timer(::timerfd_create(CLOCK_BOOTTIME, TFD_CLOEXEC | TFD_NONBLOCK));
  if (timer.get() < 0) return std::unexpected(lastError());
  const Descriptor wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (wake.get() < 0) return std::unexpected(lastError());

  itimerspec expiry{};
  // The nanosecond field must stay below one second: 1,500,000,000 ns becomes 1 s and 500,000,000
  // ns. Both fields at zero would disarm the timer, which the early return for such durations
  // rules out.
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(duration);
  expiry.it_value.tv_sec = static_cast<time_t>(seconds.count());
  expiry.it_value.tv_nsec = static_cast<long>((duration - seconds).count());
  if (::timerfd_settime(timer.get(), 0, &expiry, nullptr) != 0) return std::unexpected(lastError());

  const int wakeFD = wake.get();
  // If the token was cancelled since the first check, the handler runs here and poll returns at
  // once. Declared after the eventfd, the registration is dropped first and waits out a handler on
  // another thread, so no write reaches a closed descriptor.
  const auto registration = token.onCancel([wakeFD] {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(wakeFD, &one, sizeof one);
  });
  pollfd fds[2] = {{timer.get(), POLLIN, 0}, {wakeFD, POLLIN, 0}};
  while (true) {
    const int ready = ::poll(fds, 2, -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return std::unexpected(lastError());
    // Checked first, so cancellation wins when both are ready.
    if (fds[1].revents != 0) return SleepOutcome::cancelled;
    if (fds[0].revents != 0) return SleepOutcome::elapsed;
  }
}

}  // namespace nuvaro::platform
