// OrderedBatches: work on batches of items on a few threads of its own while
// the caller makes the next batches, with each result taken back on the
// caller's thread in the order the batches were given.
#pragma once

#include <malloc.h>

#include <algorithm>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <thread>
#include <utility>

#include "platform/tasks/thread_pool.h"

namespace nuvaro::platform {

// `work` runs on the workers and must only read what the caller does not
// change meanwhile; `take` runs on the caller's thread, in order. At most
// one batch more than there are workers is held at once (with its result),
// so that the memory held stays small: adding one more waits for the
// oldest and takes it. With no worker (a machine of one core), each batch
// is worked on and taken as it is added.
template <class Batch, class Result>
class OrderedBatches {
 public:
  OrderedBatches(std::size_t workers, std::function<Result(const Batch&)> work,
                 std::function<void(Batch&, Result&)> take)
      : work_(std::move(work)), take_(std::move(take)) {
    if (workers > 0) pool_ = std::make_unique<ThreadPool>(workers);
    limit_ = std::max<std::size_t>(workers, 1) + 1;
  }
  // Waits for the batches still being worked on; their results are dropped.
  // The memory the workers took and the caller freed is given back to the
  // system: it sits in the workers' own heaps, where nothing else would
  // use it again.
  ~OrderedBatches() {
    if (!pool_) return;
    pool_.reset();
    held_.clear();
    ::malloc_trim(0);
  }
  OrderedBatches(const OrderedBatches&) = delete;
  OrderedBatches& operator=(const OrderedBatches&) = delete;

  // Hands `batch` to a worker, taking the oldest result first when as many
  // batches as allowed are held.
  void add(Batch batch) {
    if (!pool_) {
      Result result = work_(batch);
      take_(batch, result);
      return;
    }
    if (held_.size() >= limit_) takeOldest();
    auto owned = std::make_shared<Batch>(std::move(batch));
    auto result = pool_->submit([this, owned] { return work_(*owned); });
    held_.push_back({std::move(owned), std::move(result)});
  }

  // Takes every result still held, in order.
  void finish() {
    while (!held_.empty()) takeOldest();
  }

  // The workers a build on this machine may use beside the caller's thread:
  // one less than the hardware threads, at most `most`.
  static std::size_t workersBeside(std::size_t most) {
    const std::size_t threads = std::thread::hardware_concurrency();
    return std::min(most, threads > 1 ? threads - 1 : 0);
  }

 private:
  void takeOldest() {
    Held oldest = std::move(held_.front());
    held_.pop_front();
    Result result = oldest.result.get();
    take_(*oldest.batch, result);
  }

  struct Held {
    std::shared_ptr<Batch> batch;
    std::future<Result> result;
  };
  std::function<Result(const Batch&)> work_;
  std::function<void(Batch&, Result&)> take_;
  std::size_t limit_ = 2;
  std::deque<Held> held_;
  std::unique_ptr<ThreadPool> pool_;  // last, so that it stops before the batches go
};

}  // namespace nuvaro::platform
