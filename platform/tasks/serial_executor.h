// An executor that runs submitted closures one at a time, in arrival order, on its own thread.
#pragma once

#include <functional>
#include <future>
#include <memory>
#include <thread>
#include <type_traits>

namespace nuvaro::platform {

class SerialExecutor {
 public:
  SerialExecutor();
  // Runs every closure still queued, then joins the thread. When the last
  // closure itself destroys the executor, the thread finishes the queue and
  // ends on its own instead of joining itself.
  ~SerialExecutor();

  SerialExecutor(const SerialExecutor&) = delete;
  SerialExecutor& operator=(const SerialExecutor&) = delete;

  // Queues `work` after everything submitted before it and returns a future for
  // its result; an exception thrown by `work` is stored in the future.
  template <class F>
  auto submit(F&& work) -> std::future<std::invoke_result_t<std::decay_t<F>&>> {
    using R = std::invoke_result_t<std::decay_t<F>&>;
    std::packaged_task<R()> task(std::forward<F>(work));
    auto future = task.get_future();
    enqueue([task = std::move(task)]() mutable { task(); });
    return future;
  }

  // Queues `work` with no result; an exception it throws is dropped.
  void async(std::move_only_function<void()> work);

  // True when called from a closure running on this executor.
  bool isCurrent() const;

  // Lets the running closure await work elsewhere without holding the
  // executor (re-entrancy, as an actor's operation suspends): `start` is
  // called at once with a completion, the executor goes on with its other
  // closures, and when the completion is called (once, on any thread)
  // `resume` is queued here with the value, after the closures queued
  // meanwhile. A completion called after the executor was destroyed is dropped.
  template <class T>
  void awaitElsewhere(std::move_only_function<void(std::move_only_function<void(T)>)> start,
                      std::move_only_function<void(T)> resume) {
    start([state = state_, resume = std::move(resume)](T value) mutable {
      enqueueOn(state, [resume = std::move(resume), value = std::move(value)]() mutable { resume(std::move(value)); });
    });
  }

 private:
  struct State;
  void enqueue(std::move_only_function<void()> work);
  static void enqueueOn(const std::shared_ptr<State>& state, std::move_only_function<void()> work);

  std::shared_ptr<State> state_;
  std::thread thread_;
};

}  // namespace nuvaro::platform
