#include "platform/tasks/timer_race.h"

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/tasks/cancellable_sleep.h"
#include "platform/tasks/scheduled_cancellation.h"

namespace nuvaro::platform {
namespace {

using namespace std::chrono_literals;

// An operation that waits on its token up to 30 s, then takes a little
// longer to stop, and records that it ended.
auto slowToStop(std::atomic<bool>& ended) {
  return [&ended](const CancellationToken& token) {
    (void)sleepFor(30s, token);
    std::this_thread::sleep_for(5ms);
    ended = true;
    return 1;
  };
}

TEST(ScheduledCancellationTest, FiresAtTheDeadlineUnlessWithdrawnFirst) {
  CancellationSource reached;
  ScheduledCancellation late(10ms, reached);
  EXPECT_EQ(sleepFor(30s, reached.token()), SleepOutcome::cancelled);
  EXPECT_TRUE(late.withdraw());
  EXPECT_TRUE(late.withdraw());

  CancellationSource withdrawn;
  {
    ScheduledCancellation early(20ms, withdrawn);
    EXPECT_FALSE(early.withdraw());
  }
  EXPECT_EQ(sleepFor(60ms, withdrawn.token()), SleepOutcome::elapsed);
  EXPECT_FALSE(withdrawn.isCancelled());

  CancellationSource atOnce;
  ScheduledCancellation none(0ns, atOnce);
  EXPECT_TRUE(atOnce.isCancelled());
  EXPECT_TRUE(none.withdraw());
}

// Withdrawing while the deadline's handlers run waits for them to end.
TEST(ScheduledCancellationTest, WithdrawingWaitsForAFiringCancellation) {
  CancellationSource source;
  std::atomic<bool> handlerStarted = false;
  std::atomic<bool> handlerEnded = false;
  auto registration = source.token().onCancel([&] {
    handlerStarted = true;
    std::this_thread::sleep_for(50ms);
    handlerEnded = true;
  });
  ScheduledCancellation timer(1ms, source);
  while (!handlerStarted) std::this_thread::sleep_for(100us);
  EXPECT_TRUE(timer.withdraw());
  EXPECT_TRUE(handlerEnded);
}

TEST(TimerRaceTest, TheOperationRunsOnTheCallingThread) {
  const auto caller = std::this_thread::get_id();
  EXPECT_EQ(raceWithTimer<bool>(30s, [&](const CancellationToken&) { return std::this_thread::get_id() == caller; }),
            true);
}

TEST(TimerRaceTest, TheDeadlineCancelsTheRunningOperation) {
  std::atomic<bool> ended = false;
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(raceWithTimer<int>(20ms, slowToStop(ended)), std::nullopt);
  EXPECT_TRUE(ended);
  EXPECT_GE(std::chrono::steady_clock::now() - started, 20ms);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

TEST(TimerRaceTest, ALosingOperationsResultAndExceptionAreDropped) {
  EXPECT_EQ(raceWithTimer<int>(5ms,
                               [](const CancellationToken& token) -> int {
                                 (void)sleepFor(30s, token);
                                 throw std::runtime_error("after the deadline");
                               }),
            std::nullopt);
}

TEST(TimerRaceTest, NoTimeAtAllTimesOutButStillRunsTheOperationCancelled) {
  for (const auto limit : {std::chrono::nanoseconds(0), std::chrono::nanoseconds(-5)}) {
    bool ran = false;
    EXPECT_EQ(raceWithTimer<int>(limit,
                                 [&](const CancellationToken& token) {
                                   ran = true;
                                   EXPECT_TRUE(token.isCancelled());
                                   return 1;
                                 }),
              std::nullopt);
    EXPECT_TRUE(ran);
  }
  EXPECT_EQ(raceWithTimer<int>(std::chrono::nanoseconds::max(), [](const CancellationToken&) { return 2; }), 2);
}

// The token is cancelled after the operation won as well.
TEST(TimerRaceTest, TheTokenIsCancelledOnEveryPath) {
  CancellationToken kept;
  EXPECT_EQ(raceWithTimer<int>(30s,
                               [&](const CancellationToken& token) {
                                 kept = token;
                                 return 3;
                               }),
            3);
  EXPECT_TRUE(kept.isCancelled());
}

// A later deadline pending, an earlier one is still kept; a withdrawn
// earlier deadline does not keep a later one from firing.
TEST(TimerRaceTest, DeadlinesOfOtherRacesNeitherDelayNorHide) {
  std::atomic<bool> longEnded = false;
  CancellationSource stopLong;
  std::thread longRace([&] {
    EXPECT_EQ(raceWithTimer<int>(30s,
                                 [&](const CancellationToken& token) {
                                   while (!token.isCancelled() && !stopLong.isCancelled()) std::this_thread::sleep_for(1ms);
                                   longEnded = true;
                                   return 4;
                                 }),
              4);
  });
  std::atomic<bool> shortEnded = false;
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(raceWithTimer<int>(20ms, slowToStop(shortEnded)), std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  EXPECT_FALSE(longEnded);
  stopLong.cancel();
  longRace.join();

  EXPECT_EQ(raceWithTimer<int>(5ms, [](const CancellationToken&) { return 5; }), 5);
  std::atomic<bool> laterEnded = false;
  EXPECT_EQ(raceWithTimer<int>(40ms, slowToStop(laterEnded)), std::nullopt);
  EXPECT_TRUE(laterEnded);
}

// An operation that ends right at its deadline either wins, without having
// seen a cancellation, or loses; the race never reports a value for an
// operation the timer had already cancelled.
TEST(TimerRaceTest, AnOperationEndingAtTheDeadlineIsDecidedOnce) {
  int won = 0;
  int lost = 0;
  for (int i = 0; i < 300; ++i) {
    const auto limit = 200us;
    const auto until = std::chrono::steady_clock::now() + limit;
    bool sawCancellation = false;
    const auto result = raceWithTimer<int>(limit, [&](const CancellationToken& token) {
      while (std::chrono::steady_clock::now() < until && !token.isCancelled()) {
      }
      sawCancellation = token.isCancelled();
      return 6;
    });
    if (sawCancellation) {
      EXPECT_EQ(result, std::nullopt);
    }
    if (result) {
      EXPECT_EQ(*result, 6);
      ++won;
    } else {
      ++lost;
    }
  }
  EXPECT_EQ(won + lost, 300);
}

// The operation links a token of its caller: cancelling that from another
// thread ends the operation, which then wins with what it returns.
TEST(TimerRaceTest, CancellationFromOutsideReachesTheOperation) {
  CancellationSource outside;
  std::thread canceller([&] {
    std::this_thread::sleep_for(20ms);
    outside.cancel();
  });
  const auto result = raceWithTimer<int>(30s, [&](const CancellationToken& token) {
    CancellationSource linked;
    auto fromRace = token.onCancel([&] { linked.cancel(); });
    auto fromOutside = outside.token().onCancel([&] { linked.cancel(); });
    return sleepFor(30s, linked.token()) == SleepOutcome::cancelled ? 7 : 0;
  });
  canceller.join();
  EXPECT_EQ(result, 7);
}

// Many races at once on many threads, short and long, winning and losing,
// all sharing the one timer thread.
TEST(TimerRaceTest, ManyConcurrentRacesEachGetTheirOwnOutcome) {
  constexpr int kThreads = 12;
  constexpr int kRacesPerThread = 150;
  std::atomic<int> wrong = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRacesPerThread; ++i) {
        if ((t + i) % 3 == 0) {
          // Waits on its token: only the deadline can end it.
          std::atomic<bool> ended = false;
          const auto limit = std::chrono::microseconds(100 + (t * 37 + i * 11) % 900);
          const auto result = raceWithTimer<int>(limit, [&](const CancellationToken& token) {
            (void)sleepFor(30s, token);
            ended = true;
            return i;
          });
          if (result || !ended) ++wrong;
        } else {
          const auto limit = (t + i) % 3 == 1 ? std::chrono::nanoseconds(30s) : std::chrono::nanoseconds(5s);
          const auto result = raceWithTimer<int>(limit, [&](const CancellationToken& token) {
            return token.isCancelled() ? -1 : t * 1000 + i;
          });
          if (result != t * 1000 + i) ++wrong;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong, 0);
}

}  // namespace
}  // namespace nuvaro::platform
