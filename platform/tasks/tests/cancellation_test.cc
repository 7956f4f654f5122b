/*
 * Covers cancellation from the source outwards: handlers registered on a token, a sleep that a
 * token can cut short, and a race between an operation and a time limit that builds on both. Real
 * sleeps are used, with limits far enough apart that a slow machine should not change who wins.
 */
#include "platform/tasks/cancellation.h"

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "platform/tasks/cancellable_sleep.h"
#include "platform/tasks/timer_race.h"

namespace nuvaro::platform {
namespace {

using namespace std::chrono_literals;

TEST(CancellationTest, HandlersRunOnceAndLateOnesRunAtOnce) {
  CancellationSource source;
  int calls = 0;
  // The registration has to stay in a variable, because dropping it removes the handler, as the
  // next test shows.
  auto registration = source.token().onCancel([&] { ++calls; });
  EXPECT_FALSE(source.token().isCancelled());
  source.cancel();
  source.cancel();
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(source.token().isCancelled());
  int late = 0;
  auto lateRegistration = source.token().onCancel([&] { ++late; });
  EXPECT_EQ(late, 1);
  EXPECT_FALSE(CancellationToken().isCancelled());
}

TEST(CancellationTest, DroppedRegistrationsAreNotCalled) {
  CancellationSource source;
  bool called = false;
  { auto registration = source.token().onCancel([&] { called = true; }); }
  source.cancel();
  EXPECT_FALSE(called);
}

TEST(CancellableSleepTest, ElapsesOrWakesOnCancellation) {
  EXPECT_EQ(sleepFor(1ms, CancellationToken()), SleepOutcome::elapsed);
  CancellationSource source;
  const auto started = std::chrono::steady_clock::now();
  std::thread canceller([&] {
    std::this_thread::sleep_for(20ms);
    source.cancel();
  });
  EXPECT_EQ(sleepFor(30s, source.token()), SleepOutcome::cancelled);
  canceller.join();
  // The sleep asked for 30 s and is cancelled after about 20 ms; the 10 s bound proves the early
  // wake while leaving room for a busy machine.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  EXPECT_EQ(sleepFor(30s, source.token()), SleepOutcome::cancelled);
}

TEST(TimerRaceTest, TheOperationWinsWhenItCompletesFirst) {
  const auto result = raceWithTimer<int>(30s, [](const CancellationToken&) { return 7; });
  EXPECT_EQ(result, 7);
}

TEST(TimerRaceTest, TheTimerWinsAndTheLoserIsAwaited) {
  std::atomic<bool> operationEnded = false;
  const auto result = raceWithTimer<int>(10ms, [&](const CancellationToken& token) {
    (void)sleepFor(30s, token);  // ends only when the race cancels it
    // Keeps the operation running past its cancellation, so `operationEnded` can only be true
    // below if the race waited for the loser.
    std::this_thread::sleep_for(20ms);
    operationEnded = true;
    return 1;
  });
  EXPECT_EQ(result, std::nullopt);
  EXPECT_TRUE(operationEnded);
}

TEST(TimerRaceTest, AWinningOperationsExceptionIsRethrown) {
  // The explicit `int` return type is needed because a lambda that only throws would otherwise
  // return void.
  EXPECT_THROW(raceWithTimer<int>(30s, [](const CancellationToken&) -> int { throw std::runtime_error("x"); }),
               std::runtime_error);
}

}  // namespace
}  // namespace nuvaro::platform
