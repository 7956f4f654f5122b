#include "platform/tasks/serial_executor.h"

#include <condition_variable>
#include <deque>
#include <mutex>

namespace nuvaro::platform {

// Shared with the thread, so that the thread can finish the queue safely even
// when the executor object was destroyed from one of its own closures.
struct SerialExecutor::State {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::move_only_function<void()>> queue;
  bool stopping = false;
  bool finished = false;  // the thread has left its loop
};

SerialExecutor::SerialExecutor() : state_(std::make_shared<State>()) {
  thread_ = std::thread([state = state_] {
    while (true) {
      std::move_only_function<void()> work;
      {
        std::unique_lock wait(state->mutex);
        state->wake.wait(wait, [&] { return state->stopping || !state->queue.empty(); });
        if (state->queue.empty()) {
          state->finished = true;
          return;
        }
        work = std::move(state->queue.front());
        state->queue.pop_front();
      }
      try {
        work();
      } catch (...) {
        // Dropped: closures queued with `async` have nobody to report to.
      }
      work = nullptr;  // release what the closure captured before waiting again
    }
  });
}

SerialExecutor::~SerialExecutor() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
  }
  state_->wake.notify_all();
  if (std::this_thread::get_id() == thread_.get_id()) {
    thread_.detach();
  } else {
    thread_.join();
  }
}

void SerialExecutor::async(std::move_only_function<void()> work) { enqueue(std::move(work)); }

bool SerialExecutor::isCurrent() const { return std::this_thread::get_id() == thread_.get_id(); }

void SerialExecutor::enqueue(std::move_only_function<void()> work) { enqueueOn(state_, std::move(work)); }

void SerialExecutor::enqueueOn(const std::shared_ptr<State>& state, std::move_only_function<void()> work) {
  {
    std::lock_guard lock(state->mutex);
    if (state->finished) return;  // the thread is gone: nothing would run it
    state->queue.push_back(std::move(work));
  }
  state->wake.notify_one();
}

}  // namespace nuvaro::platform
