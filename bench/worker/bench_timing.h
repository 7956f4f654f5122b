// Per-iteration timing for the worker benchmarks: manual times with their
// median, and a latch for completions that arrive on another thread.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include <benchmark/benchmark.h>

namespace nuvaro::worker {

using Clock = std::chrono::steady_clock;

// Per-iteration times, reported as the median beside Google Benchmark's mean.
class Timings {
 public:
  void add(benchmark::State& state, Clock::duration elapsed) {
    const double seconds = std::chrono::duration<double>(elapsed).count();
    state.SetIterationTime(seconds);
    microseconds_.push_back(seconds * 1e6);
  }
  void report(benchmark::State& state) {
    if (microseconds_.empty()) return;
    std::sort(microseconds_.begin(), microseconds_.end());
    state.counters["median_us"] = microseconds_[microseconds_.size() / 2];
  }

 private:
  std::vector<double> microseconds_;
};

// A latch for one completion at a time.
class Signal {
 public:
  void notify() {
    std::lock_guard lock(mutex_);
    ++count_;
    ready_.notify_one();
  }
  void waitFor(long count) {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return count_ >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  long count_ = 0;
};

}  // namespace nuvaro::worker
