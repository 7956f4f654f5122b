// Closures run at deadlines on the boot-time clock (which keeps counting
// while the machine is suspended), all from one thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

namespace nuvaro::worker {

class BootTimer {
 public:
  using ID = std::uint64_t;
  using Action = std::move_only_function<void(ID)>;

  // Starts the timer's thread; aborts the process when its descriptors
  // cannot be made (the watchdogs could not work without them).
  BootTimer();
  // Drops the actions still pending and joins the thread.
  ~BootTimer();
  BootTimer(const BootTimer&) = delete;
  BootTimer& operator=(const BootTimer&) = delete;

  // Runs `action` with its id on the timer's thread once `delay` has passed
  // on CLOCK_BOOTTIME. Actions must be short: they delay the ones after them.
  ID schedule(std::chrono::nanoseconds delay, Action action);

  // Drops the pending action `id`; does nothing once it has started.
  void cancel(ID id);

 private:
  using Key = std::pair<std::int64_t, ID>;  // deadline in nanoseconds of the boot clock, then arrival
  void run();
  void wake();

  std::mutex mutex_;
  std::map<Key, Action> pending_;
  std::int64_t armed_ = 0;  // the deadline the timer descriptor is set to; 0 when it is not set
  ID nextID_ = 1;
  bool stopping_ = false;
  int timerFD_ = -1;
  int wakeFD_ = -1;
  std::thread thread_;
};

}  // namespace nuvaro::worker
