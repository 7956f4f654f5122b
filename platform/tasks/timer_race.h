// A race of an operation against a timer: the first to complete wins, the
// operation is cancelled, and the loser has ended before the race returns.
#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <utility>

#include "platform/tasks/cancellation.h"
#include "platform/tasks/scheduled_cancellation.h"

namespace nuvaro::platform {

// Runs `operation` on the calling thread while the process's timer thread
// cancels its token when `limit` has passed on the boot-time clock. Returns
// the operation's result when it completes first, none when the time runs
// out first (at once when `limit` is not positive or the timer cannot be
// made; the operation still runs, with a cancelled token). Either way the
// operation's token is cancelled, the call returns only after the operation
// has ended, and the timer is done with it. An exception of the winning
// operation is rethrown; a losing one's is dropped.
template <class T>
std::optional<T> raceWithTimer(std::chrono::nanoseconds limit, std::function<T(const CancellationToken&)> operation) {
  CancellationSource operationSource;
  std::optional<T> result;
  std::exception_ptr failure;
  bool timedOut = false;
  {
    ScheduledCancellation timer(limit, operationSource);
    try {
      result.emplace(operation(operationSource.token()));
    } catch (...) {
      failure = std::current_exception();
    }
    timedOut = timer.withdraw();
  }
  operationSource.cancel();
  if (timedOut) return std::nullopt;
  if (failure) std::rethrow_exception(failure);
  return result;
}

}  // namespace nuvaro::platform
