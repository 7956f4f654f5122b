/*
 * Closures pass through one first-in, first-out queue guarded by mutex_: submit and post both end
 * in enqueue, and each worker takes the front entry. The destructor sets stopping_ under that
 * mutex, so a worker about to sleep cannot miss the wake-up.
 */
#include "platform/tasks/thread_pool.h"

#include <algorithm>

namespace nuvaro::platform {

ThreadPool::ThreadPool(std::size_t workerCount) {
  workerCount = std::max<std::size_t>(workerCount, 1);
  workers_.reserve(workerCount);
  for (std::size_t i = 0; i < workerCount; ++i) workers_.emplace_back([this] { runWorker(); });
}

ThreadPool::~ThreadPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& worker : workers_) worker.join();
}

void ThreadPool::post(std::move_only_function<void()> work) { enqueue(std::move(work)); }

std::size_t ThreadPool::defaultWorkerCount() {
  // hardware_concurrency may return 0 when the count is unknown, which the lower bound also
  // covers.
  return std::max<std::size_t>(std::thread::hardware_concurrency(), 2);
}

void ThreadPool::enqueue(std::move_only_function<void()> work) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(work));
  }
  wake_.notify_one();
}

void ThreadPool::runWorker() {
  while (true) {
    std::move_only_function<void()> work;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping and drained
      work = std::move(queue_.front());
      queue_.pop_front();
    }
    // The lock is already released, so other workers can dequeue meanwhile and the closure may
    // itself post here.
    try {
      work();
    } catch (...) {
      // A closure posted without a future has nobody to tell; the worker lives on.
    }
  }
}

ThreadPool& sharedThreadPool() {
  static ThreadPool pool;
  return pool;
}

}  // namespace nuvaro::platform
