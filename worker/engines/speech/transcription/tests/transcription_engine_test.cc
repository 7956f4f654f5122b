/*
 * Tests the cap on simultaneous transcriptions, mostly through a slot that serves a gated engine.
 * Places are taken either by hand with `admit`, to see who gets one and when, or implicitly by
 * `transcribe` from many threads. An engine that counts the calls inside it shows the highest
 * overlap reached. The loaders always fail because these tests never change the model or language.
 */
#include "worker/engines/speech/transcription/transcription_engine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <vector>

#include "worker/engines/speech/transcription/transcription_engine_slot.h"

namespace nuvaro::worker {
namespace {

using namespace std::chrono_literals;

// Counts the transcriptions inside it at once.
class CountingEngine final : public TranscriptionEngine {
 public:
  TranscriptionOutcome transcribe(std::span<const float>) override {
    const int now = ++inside;
    int seen = most.load();
    // Raises the maximum without a lock. A failed exchange reloads `seen`, so the loop ends once
    // this thread has stored its value or another has stored one at least as high.
    while (now > seen && !most.compare_exchange_weak(seen, now)) {
    }
    // Keeps each call inside long enough for others to overlap with it; without the pause the cap
    // might never be reached.
    std::this_thread::sleep_for(20ms);
    --inside;
    return std::vector<TranscribedText>{};
  }
  std::atomic<int> inside = 0;
  std::atomic<int> most = 0;
};

// The slot hands out its gated engine's places in order, and a caller
// beyond them gets its place, with the engine it asked of, once one is free.
TEST(GatedTranscriptionEngineTest, TheSlotAdmitsAsManyAsTheGateAndTheRestInTurn) {
  auto counting = std::make_shared<CountingEngine>();
  auto gated = std::make_shared<GatedTranscriptionEngine>(counting, std::make_shared<platform::AdmissionGate>(2));
  TranscriptionEngineSlot slot(gated, [](const std::optional<TranscriptionModelChoice>&, const std::string&) {
    return std::expected<std::shared_ptr<TranscriptionEngine>, ModelLoadFailure>(std::unexpected(ModelLoadFailure::loadFailed));
  });

  std::optional<TranscriptionEngineSlot::Admission> later;
  auto first = slot.admit([](TranscriptionEngineSlot::Admission) { FAIL() << "admitted at once"; });
  auto second = slot.admit([](TranscriptionEngineSlot::Admission) { FAIL() << "admitted at once"; });
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->engine, gated);
  // Both places are taken, so the third caller gets nothing now and its callback is kept.
  EXPECT_FALSE(slot.admit([&](TranscriptionEngineSlot::Admission given) { later = std::move(given); }));
  EXPECT_FALSE(later);
  // The callback runs within this call, on the thread that gives the place up, so `later` can be
  // checked right afterwards without waiting.
  first->pass.leave();
  ASSERT_TRUE(later);
  EXPECT_EQ(later->engine, gated);
  EXPECT_TRUE(later->pass.holdsPlace());
}

// Many transcriptions at once through the slot: never more inside the
// engine than the gate lets through.
TEST(GatedTranscriptionEngineTest, NoMoreRunAtOnceThanTheCap) {
  auto counting = std::make_shared<CountingEngine>();
  auto slot = std::make_shared<TranscriptionEngineSlot>(
      std::make_shared<GatedTranscriptionEngine>(counting, std::make_shared<platform::AdmissionGate>(3)),
      [](const std::optional<TranscriptionModelChoice>&, const std::string&) {
        return std::expected<std::shared_ptr<TranscriptionEngine>, ModelLoadFailure>(
            std::unexpected(ModelLoadFailure::loadFailed));
      });
  std::vector<std::future<TranscriptionOutcome>> runs;
  for (int i = 0; i < 12; ++i) {
    runs.push_back(std::async(std::launch::async, [slot] { return slot->transcribe(std::vector<float>(16, 0.0f)); }));
  }
  for (auto& run : runs) EXPECT_TRUE(run.get());
  // Exactly 3, not merely at most 3: the twelve runs must fill the gate as well as respect it.
  // That all twelve finish shows each run gives its place back.
  EXPECT_EQ(counting->most, 3);
}

TEST(GatedTranscriptionEngineTest, AnEngineWithoutACapAdmitsAtOnce) {
  CountingEngine engine;
  auto pass = engine.admit([](TranscriptionPass) { FAIL() << "no line to wait in"; });
  ASSERT_TRUE(pass);
  // The pass is present but empty: the caller may go ahead, and there is no place to give back.
  EXPECT_FALSE(pass->holdsPlace());
}

}  // namespace
}  // namespace nuvaro::worker
