// How the service starts a task: one thread per task, so that no call ever
// waits behind another (a cancellation behind the turn it cancels) and none
// occupies the shared pool, where the slots wait for the loads they post.
#pragma once

#include <memory>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/tasks/thread_pool.h"

namespace nuvaro::worker {

// Runs `work` on a new detached thread; only when no thread can be made
// does it queue on the shared pool instead.
template <class F>
void startTask(F work) {
  auto task = std::make_shared<F>(std::move(work));
  try {
    std::thread([task] { (*task)(); }).detach();
  } catch (const std::system_error&) {
    platform::sharedThreadPool().post([task] { (*task)(); });
  }
}

}  // namespace nuvaro::worker
