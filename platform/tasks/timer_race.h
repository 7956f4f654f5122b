// A race of an operation against a timer: the first to complete wins, both
// are cancelled, and the loser is awaited before the race returns.
#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "platform/tasks/cancellable_sleep.h"
#include "platform/tasks/cancellation.h"

namespace nuvaro::platform {

// Starts `operation` on a thread of its own, then the timer of `limit` on
// the calling thread. Returns the operation's result when it completes first,
// none when the time runs out first (or the timer cannot be made). Either
// way the operation's token is cancelled and the call returns only after the
// operation has ended, so nothing it captured is used afterwards. An
// exception of the winning operation is rethrown.
template <class T>
std::optional<T> raceWithTimer(std::chrono::nanoseconds limit, std::function<T(const CancellationToken&)> operation) {
  CancellationSource operationSource;
  CancellationSource timerSource;
  std::mutex mutex;
  bool decided = false;
  bool operationWon = false;
  std::optional<T> result;
  std::exception_ptr failure;

  std::thread runner([&] {
    std::optional<T> value;
    std::exception_ptr thrown;
    try {
      value.emplace(operation(operationSource.token()));
    } catch (...) {
      thrown = std::current_exception();
    }
    {
      std::lock_guard lock(mutex);
      if (!decided) {
        decided = true;
        operationWon = true;
        result = std::move(value);
        failure = thrown;
      }
    }
    timerSource.cancel();
  });

  (void)sleepFor(limit, timerSource.token());
  {
    std::lock_guard lock(mutex);
    decided = true;  // the timer wins unless the operation already did
  }
  operationSource.cancel();
  timerSource.cancel();
  runner.join();
  if (!operationWon) return std::nullopt;
  if (failure) std::rethrow_exception(failure);
  return result;
}

}  // namespace nuvaro::platform
