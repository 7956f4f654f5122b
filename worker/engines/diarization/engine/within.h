// A time limit for work that cannot be stopped: the work runs on the shared
// pool, a timer beside it, and whichever ends first answers the caller.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/tasks/cancellable_sleep.h"
#include "platform/tasks/cancellation.h"
#include "platform/tasks/thread_pool.h"

namespace nuvaro::worker {

template <class T>
struct Outcome {
  enum class Kind { done, failed, timedOut };
  Kind kind = Kind::failed;
  std::optional<T> value;  // set for done only
  bool operator==(const Outcome&) const = default;
};

// Answers the caller exactly once: the first of the work and the timer wins,
// the later one finds the answer given and does nothing.
template <class T>
class ResumeOnce {
 public:
  void resume(Outcome<T> outcome) {
    std::lock_guard lock(mutex_);
    if (answer_) return;
    answer_ = std::move(outcome);
    answered_.notify_all();
  }
  Outcome<T> wait() {
    std::unique_lock lock(mutex_);
    answered_.wait(lock, [&] { return answer_.has_value(); });
    return *answer_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable answered_;
  std::optional<Outcome<T>> answer_;
};

// Runs `work` (which reports failure as an empty optional) on the shared pool
// and waits for it at most `limit` on the boot-time clock. Returns done with
// its value, failed when it failed, or timedOut; work that lost the race runs
// to its end and its value is dropped, so it must own what it uses.
template <class T>
Outcome<T> within(std::chrono::nanoseconds limit, std::function<std::optional<T>()> work) {
  auto once = std::make_shared<ResumeOnce<T>>();
  auto timerStop = std::make_shared<platform::CancellationSource>();
  platform::sharedThreadPool().post([once, timerStop, work = std::move(work)] {
    std::optional<T> value = work();
    once->resume(value ? Outcome<T>{Outcome<T>::Kind::done, std::move(value)} : Outcome<T>{});
    // The answer is given: the timer has nothing left to decide.
    timerStop->cancel();
  });
  std::thread([once, timerStop, limit] {
    const auto slept = platform::sleepFor(limit, timerStop->token());
    if (slept && *slept == platform::SleepOutcome::elapsed) once->resume(Outcome<T>{Outcome<T>::Kind::timedOut, {}});
  }).detach();
  return once->wait();
}

}  // namespace nuvaro::worker
