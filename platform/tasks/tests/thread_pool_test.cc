/*
 * Checks that a pool returns results and exceptions through futures, keeps its workers after a
 * throw, and empties its queue on destruction.
 */
#include "platform/tasks/thread_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <vector>

namespace nuvaro::platform {
namespace {

TEST(ThreadPoolTest, SubmitReturnsResultsAndExceptionsReachTheFuture) {
  ThreadPool pool(1);
  auto failing = pool.submit([]() -> int { throw std::runtime_error("boom"); });
  auto answer = pool.submit([] { return 42; });
  EXPECT_THROW(failing.get(), std::runtime_error);
  // The single worker survived the exception and ran the next closure.
  EXPECT_EQ(answer.get(), 42);
  // `post` gives no future to hold the exception, so the `submit` that follows is what shows the
  // only worker still runs.
  pool.post([] { throw 7; });
  EXPECT_EQ(pool.submit([] { return 1; }).get(), 1);
}

TEST(ThreadPoolTest, DestructorRunsEverythingQueued) {
  std::atomic<int> ran = 0;
  {
    // Scoped so that the pool is destroyed before the count is read.
    ThreadPool pool(2);
    for (int i = 0; i < 200; ++i) pool.post([&] { ++ran; });
  }
  EXPECT_EQ(ran, 200);
}

TEST(ThreadPoolTest, SharedPoolRunsWork) {
  EXPECT_GE(sharedThreadPool().workerCount(), 2u);
  EXPECT_EQ(sharedThreadPool().submit([] { return 5; }).get(), 5);
}

}  // namespace
}  // namespace nuvaro::platform
