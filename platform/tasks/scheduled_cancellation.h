// A cancellation scheduled for a deadline on the boot-time clock, fired by
// one timer thread that all scheduled cancellations of the process share.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>

#include "platform/tasks/cancellation.h"

namespace nuvaro::platform {

class DeadlineTimer;

// Cancels a source once a time has passed on CLOCK_BOOTTIME (which keeps
// counting while the machine is suspended), unless withdrawn first. The
// cancellation runs on the shared timer thread, so the source's handlers
// should be short: a slow handler delays the other deadlines of the process.
class ScheduledCancellation {
 public:
  // Schedules `source` to be cancelled when `limit` has passed. It is
  // cancelled at once, on this thread, when `limit` is not positive or the
  // shared timer cannot be made.
  ScheduledCancellation(std::chrono::nanoseconds limit, CancellationSource source);
  ~ScheduledCancellation() { (void)withdraw(); }
  ScheduledCancellation(const ScheduledCancellation&) = delete;
  ScheduledCancellation& operator=(const ScheduledCancellation&) = delete;

  // Withdraws the cancellation. Returns false when it had not been reached
  // (the source is then never cancelled by it); true when the deadline came
  // first, once the cancellation it started has run all its handlers.
  bool withdraw();

 private:
  friend class DeadlineTimer;
  enum class State { pending, firing, fired, withdrawn };
  using Queue = std::multimap<std::int64_t, ScheduledCancellation*>;

  CancellationSource source_;
  DeadlineTimer* timer_ = nullptr;  // none when cancelled at once
  State state_ = State::pending;
  Queue::iterator position_;
};

}  // namespace nuvaro::platform
