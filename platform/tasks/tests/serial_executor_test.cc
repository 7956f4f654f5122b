/*
 * Tests that closures run one at a time in arrival order, that exceptions do not stop the thread,
 * and that the executor may be destroyed from its own closure. Several tests lean on the
 * destructor, which drains the queue and joins the thread, to make results readable without a
 * lock. The others wait on futures and promises, which also fix the order of events between
 * threads.
 */
#include "platform/tasks/serial_executor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <stdexcept>
#include <thread>
#include <vector>

namespace nuvaro::platform {
namespace {

TEST(SerialExecutorTest, RunsClosuresInArrivalOrderOneAtATime) {
  std::vector<int> order;  // touched only on the executor
  std::atomic<int> running = 0;
  std::atomic<int> mostAtOnce = 0;
  {
    // The scope ends before the checks, so all 500 closures have run and the thread is joined when
    // `order` is read.
    SerialExecutor executor;
    for (int i = 0; i < 500; ++i) {
      executor.async([&, i] {
        int now = ++running;
        if (now > mostAtOnce) mostAtOnce = now;
        order.push_back(i);
        --running;
      });
    }
  }
  std::vector<int> expected(500);
  for (int i = 0; i < 500; ++i) expected[i] = i;
  EXPECT_EQ(order, expected);
  EXPECT_EQ(mostAtOnce, 1);
}

TEST(SerialExecutorTest, ClosuresFromSeveralThreadsNeverOverlap) {
  std::atomic<int> running = 0;
  std::atomic<bool> overlapped = false;
  int total = 0;  // unsynchronised on purpose: only ever touched on the executor
  {
    SerialExecutor executor;
    std::vector<std::thread> producers;
    for (int p = 0; p < 4; ++p) {
      producers.emplace_back([&] {
        for (int i = 0; i < 100; ++i) {
          executor.async([&] {
            if (++running != 1) overlapped = true;
            ++total;
            --running;
          });
        }
      });
    }
    // Producers must be done before the executor leaves scope, as they call `async` on it.
    for (auto& producer : producers) producer.join();
  }
  EXPECT_FALSE(overlapped);
  EXPECT_EQ(total, 400);
}

TEST(SerialExecutorTest, ExceptionsReachTheFutureAndTheExecutorGoesOn) {
  SerialExecutor executor;
  auto failing = executor.submit([]() -> int { throw std::logic_error("bad"); });
  // `submit` stores an exception in its future, but this one reaches the executor's own catch
  // block and is dropped. The closure queued next shows the loop carried on after both.
  executor.async([] { throw 1; });
  auto next = executor.submit([&] { return executor.isCurrent(); });
  EXPECT_THROW(failing.get(), std::logic_error);
  EXPECT_TRUE(next.get());
  EXPECT_FALSE(executor.isCurrent());
}

TEST(SerialExecutorTest, CanBeDestroyedFromItsOwnClosure) {
  auto executor = std::make_unique<SerialExecutor>();
  std::promise<void> bothQueued;
  std::promise<void> destroyed;
  std::promise<void> laterRan;
  executor->async([&] {
    // Holds the thread here until the second closure is queued; otherwise the reset could come
    // first and the test would call `async` through an empty pointer.
    bothQueued.get_future().wait();
    // The destructor sees it is on its own thread and detaches it. The loop goes on using the
    // state it shares, which outlives the executor object.
    executor.reset();
    destroyed.set_value();
  });
  // Queued before the reset runs: still drained by the detached thread.
  executor->async([&] { laterRan.set_value(); });
  bothQueued.set_value();
  destroyed.get_future().wait();
  laterRan.get_future().wait();
  EXPECT_EQ(executor, nullptr);
}

}  // namespace
}  // namespace nuvaro::platform

namespace nuvaro::platform {
namespace {

TEST(SerialExecutorAwaitTest, OtherClosuresRunWhileOneAwaitsWorkElsewhere) {
  SerialExecutor executor;
  std::mutex mutex;
  std::vector<std::string> order;
  auto note = [&](std::string step) {
    std::lock_guard lock(mutex);
    order.push_back(std::move(step));
  };
  std::promise<void> release;
  // A shared future can be copied, which the start function needs in order to pass its capture on
  // to the thread it creates.
  auto released = release.get_future().share();
  std::promise<void> done;
  executor.async([&] {
    note("first starts");
    executor.awaitElsewhere<int>(
        [released](std::move_only_function<void(int)> complete) {
          std::thread([released, complete = std::move(complete)]() mutable {
            released.wait();
            // Only queues the resume closure; the value 42 is then handled on the executor's
            // thread, not on this one.
            complete(42);
          }).detach();
        },
        [&](int value) {
          note("first resumes with " + std::to_string(value));
          EXPECT_TRUE(executor.isCurrent());
          done.set_value();
        });
  });
  std::promise<void> secondRan;
  executor.async([&] {
    note("second runs");
    secondRan.set_value();
  });
  // Releasing only after the second closure ran fixes the expected order. If the first closure
  // still occupied the thread, this wait would never return.
  secondRan.get_future().wait();  // the awaiting closure does not hold the executor
  release.set_value();
  done.get_future().wait();
  // No lock is needed, since the last note was written before `done` was set.
  EXPECT_EQ(order, (std::vector<std::string>{"first starts", "second runs", "first resumes with 42"}));
}

}  // namespace
}  // namespace nuvaro::platform
