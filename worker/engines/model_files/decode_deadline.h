// The deadline of one decode, for the runtimes' abort callbacks: a decode
// stops once its time is up or its caller cancels it.
#pragma once

#include <atomic>
#include <chrono>

#include "platform/tasks/cancellation.h"

namespace nuvaro::worker::model_files {

class DecodeDeadline {
 public:
  using Clock = std::chrono::steady_clock;

  // A deadline `limit` from now; `cancellation` stops the decode sooner.
  explicit DecodeDeadline(Clock::duration limit, platform::CancellationToken cancellation = {})
      : limit_(limit), end_(Clock::now() + limit), cancellation_(std::move(cancellation)) {}

  // True once the time is up (and remembered as such), or once the decode is
  // cancelled or stopped.
  bool reached() const;
  bool timedOut() const { return timedOut_.load(std::memory_order_relaxed); }
  bool cancelled() const { return cancellation_.isCancelled(); }

  // Stops the decode at its next check, as when its output cannot be used.
  void stop() { stopped_.store(true, std::memory_order_relaxed); }
  bool stopped() const { return stopped_.load(std::memory_order_relaxed); }

  Clock::duration limit() const { return limit_; }

  // The runtimes' abort callback (ggml_abort_callback): `data` is a
  // DecodeDeadline; true asks the runtime to stop.
  static bool abortCallback(void* data) { return static_cast<const DecodeDeadline*>(data)->reached(); }

 private:
  Clock::duration limit_;
  Clock::time_point end_;
  platform::CancellationToken cancellation_;
  mutable std::atomic<bool> timedOut_{false};
  std::atomic<bool> stopped_{false};
};

// The limit in whole seconds, for messages.
long long wholeSeconds(DecodeDeadline::Clock::duration limit);

}  // namespace nuvaro::worker::model_files
