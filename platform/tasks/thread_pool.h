// A fixed set of worker threads that run submitted closures, and the process's shared pool.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

namespace nuvaro::platform {

class ThreadPool {
 public:
  // Starts `workerCount` workers (at least one).
  explicit ThreadPool(std::size_t workerCount = defaultWorkerCount());
  // Runs every closure still queued, then joins the workers.
  ~ThreadPool();

  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // Queues `work` and returns a future for its result; an exception thrown by
  // `work` is stored in the future and never ends a worker.
  template <class F>
  auto submit(F&& work) -> std::future<std::invoke_result_t<std::decay_t<F>&>> {
    using R = std::invoke_result_t<std::decay_t<F>&>;
    std::packaged_task<R()> task(std::forward<F>(work));
    auto future = task.get_future();
    enqueue([task = std::move(task)]() mutable { task(); });
    return future;
  }

  // Queues `work` with no result; an exception it throws is dropped.
  void post(std::move_only_function<void()> work);

  std::size_t workerCount() const { return workers_.size(); }

  // The number of hardware threads, at least two.
  static std::size_t defaultWorkerCount();

 private:
  void enqueue(std::move_only_function<void()> work);
  void runWorker();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::move_only_function<void()>> queue_;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

// The pool shared by the whole process, started on first use and joined at exit.
ThreadPool& sharedThreadPool();

}  // namespace nuvaro::platform
