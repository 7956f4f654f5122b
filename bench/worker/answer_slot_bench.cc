// The answer slot's own cost per turn with an engine that answers at once,
// beside its limit in the same run: three hops onto a serial executor (a
// turn makes two: admitted and made ready in one, finished in the other);
// and 1,000 turns queued behind a held one, served in arrival order, beside
// 1,000 threads that wake each other in turn.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "platform/tasks/serial_executor.h"
#include "worker/engines/answer/answer_engine_slot.h"

namespace nuvaro::worker {

struct AnswerEngineSlotTestPeer {
  static std::size_t waiting(AnswerEngineSlot& slot) {
    return slot.onSlot([&] { return slot.waiting_.size(); });
  }
};

namespace {

using namespace std::chrono_literals;

// Answers at once; records the turns in the order served. The turn "held"
// waits until `open()`.
class InstantEngine final : public AnswerEngine {
 public:
  AnswerOutcome respond(const AssistantTurn& turn, const AnswerChunkHandler& onChunk, const AnswerPause& pause,
                        const platform::CancellationToken&) override {
    if (turn.id == "held") {
      heldInside = true;
      std::unique_lock lock(mutex_);
      opened_.wait(lock, [&] { return open_; });
    }
    if (recording) served.push_back(turn.id);  // one turn at a time: the slot admits no other meanwhile
    pause();
    onChunk(turn.id);
    return AssistantReply::answer(turn.id);
  }
  void open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    opened_.notify_all();
  }

  std::atomic<bool> heldInside = false;
  bool recording = false;
  std::vector<std::string> served;

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
};

AnswerEngineSlot makeSlot(std::shared_ptr<InstantEngine> engine) {
  return AnswerEngineSlot([engine] { return engine; },
                          [](const AnswerModelChoice&, const platform::CancellationToken&) -> AnswerEngineSlot::LoadOutcome {
                            return std::unexpected(std::string("no local model"));
                          },
                          AnswerEngineSlot::kWorkerLimits);
}

void BM_AnswerSlotTurn(benchmark::State& state) {
  auto engine = std::make_shared<InstantEngine>();
  AnswerEngineSlot slot = makeSlot(engine);
  const AssistantTurn turn{"turn", {}, {}, 256, "ja"};
  for (auto _ : state) {
    auto reply = slot.respond(turn, [](std::string_view) {});
    benchmark::DoNotOptimize(reply);
  }
}

// The limit: the three executor hops of a turn, with nothing in them.
void BM_ThreeExecutorHops(benchmark::State& state) {
  platform::SerialExecutor executor;
  int value = 0;
  for (auto _ : state) {
    for (int hop = 0; hop < 3; ++hop) executor.submit([&] { ++value; }).get();
  }
  benchmark::DoNotOptimize(value);
}

// 1,000 turns wait behind a held one; timed from its release until the last is answered.
void BM_AnswerSlotThousandQueuedTurns(benchmark::State& state) {
  constexpr int kQueued = 1000;
  double seconds = 0;
  for (auto _ : state) {
    auto engine = std::make_shared<InstantEngine>();
    AnswerEngineSlot slot = makeSlot(engine);
    std::vector<std::future<AnswerOutcome>> replies;
    replies.reserve(kQueued + 1);
    const auto ask = [&](std::string id) {
      return std::async(std::launch::async, [&slot, id] { return slot.respond(AssistantTurn{id, {}, {}, 256, "ja"}, [](std::string_view) {}); });
    };
    replies.push_back(ask("held"));
    while (!engine->heldInside) std::this_thread::sleep_for(1ms);
    for (int i = 0; i < kQueued; ++i) {
      replies.push_back(ask(std::to_string(i)));
      while (AnswerEngineSlotTestPeer::waiting(slot) != static_cast<std::size_t>(i + 1)) std::this_thread::yield();
    }
    engine->recording = true;

    const auto started = std::chrono::steady_clock::now();
    engine->open();
    for (auto& reply : replies) reply.wait();
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    state.SetIterationTime(elapsed);
    seconds += elapsed;

    for (int i = 0; i < kQueued; ++i) {
      if (engine->served.at(static_cast<std::size_t>(i + 1)) != std::to_string(i)) state.SkipWithError("served out of order");
    }
  }
  state.counters["per_turn_us"] = seconds * 1e6 / static_cast<double>(kQueued * state.iterations());
}

// Its limit: 1,000 waiting threads, each woken by the one before it.
void BM_ThousandThreadHandoffs(benchmark::State& state) {
  constexpr int kThreads = 1000;
  for (auto _ : state) {
    std::vector<std::promise<void>> turns(kThreads + 1);
    std::vector<std::thread> threads;
    threads.reserve(kThreads);
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&turns, i] {
        turns[static_cast<std::size_t>(i)].get_future().wait();
        turns[static_cast<std::size_t>(i + 1)].set_value();
      });
    }
    auto last = turns[kThreads].get_future();
    std::this_thread::sleep_for(20ms);  // the threads are waiting
    const auto started = std::chrono::steady_clock::now();
    turns[0].set_value();
    last.wait();
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    for (auto& thread : threads) thread.join();
  }
}

}  // namespace

BENCHMARK(BM_AnswerSlotTurn)->MinTime(1.0)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ThreeExecutorHops)->MinTime(1.0)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AnswerSlotThousandQueuedTurns)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ThousandThreadHandoffs)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace nuvaro::worker
