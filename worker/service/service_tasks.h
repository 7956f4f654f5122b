// Where the service runs the work its calls start: a bounded set of call
// threads that take the calls in the order they arrived, so that a burst
// of calls never makes more threads than that; and apart from them a lane
// for the brief notices that never wait for another call (a cancellation,
// the end of a batch transcription), so that none of them queues behind the
// calls it may be the one to release. Neither is the shared pool, where the
// slots wait for the loads they post there. A call that has to wait for its
// turn (an answer turn, a batch transcription's place in its engine, a
// model change behind earlier ones) gives its thread back meanwhile and is
// continued by whoever ends the wait.
#pragma once

#include <cstddef>
#include <functional>

#include "platform/tasks/thread_pool.h"

namespace nuvaro::worker {

class ServiceTasks {
 public:
  // `callThreads` (at least one) run the calls; one more the notices.
  explicit ServiceTasks(std::size_t callThreads = defaultCallThreads());
  ServiceTasks(const ServiceTasks&) = delete;
  ServiceTasks& operator=(const ServiceTasks&) = delete;

  // Queues a call's work after the calls queued before it; never waits.
  void call(std::move_only_function<void()> work);

  // Queues brief work that waits for no call; never waits.
  void notice(std::move_only_function<void()> work);

  // One per hardware thread, as wide as the shared pool.
  static std::size_t defaultCallThreads();

 private:
  platform::ThreadPool calls_;
  platform::ThreadPool notices_;
};

}  // namespace nuvaro::worker
