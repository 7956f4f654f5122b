/*
 * Schedules actions on a real BootTimer out of deadline order and records the names of those that
 * run, with promises telling the test thread when to look.
 */
#include "worker/engines/answer/boot_timer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <vector>

namespace nuvaro::worker {
namespace {

using namespace std::chrono_literals;

TEST(BootTimerTest, RunsActionsByDeadlineAndDropsCancelledOnes) {
  std::mutex mutex;
  std::vector<std::string> ran;
  std::promise<void> last;
  const auto record = [&](std::string name) {
    return [&, name](BootTimer::ID) {
      std::lock_guard lock(mutex);
      ran.push_back(name);
    };
  };
  {
    // The inner scope destroys the timer before `ran` is read without the lock, while everything
    // its actions refer to is still alive.
    BootTimer timer;
    // Due last, after the 20 ms and 40 ms actions, so its promise marks both as done.
    timer.schedule(60ms, [&](BootTimer::ID) { last.set_value(); });
    timer.schedule(40ms, record("late"));
    const BootTimer::ID dropped = timer.schedule(10ms, record("dropped"));
    timer.schedule(20ms, record("early"));  // earlier than the one the thread sleeps towards
    timer.cancel(dropped);
    ASSERT_EQ(last.get_future().wait_for(5s), std::future_status::ready);
    timer.schedule(1h, record("never"));  // pending at destruction: dropped, not run
  }
  EXPECT_EQ(ran, (std::vector<std::string>{"early", "late"}));
}

TEST(BootTimerTest, PassesEachActionItsID) {
  BootTimer timer;
  std::promise<BootTimer::ID> fired;
  const BootTimer::ID id = timer.schedule(0ms, [&](BootTimer::ID own) { fired.set_value(own); });
  EXPECT_EQ(fired.get_future().get(), id);
}

}  // namespace
}  // namespace nuvaro::worker
