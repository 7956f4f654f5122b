/*
 * Drives a DiarizationSlot through loads, turns and idle checks, using a loader, a clock and a
 * sleep that the test controls. The loader hands the slot engines with scripted segments and a
 * logger whose lines can be read back. The idle tests set the clock first and only then let a
 * sleep end, so that the woken check sees the new time. A changed memoryID in the turns shows that
 * a memory was replaced, and the logged line gives the reason. The last test uses a default-built
 * slot and a model folder on disk instead.
 */
#include "worker/engines/diarization/engine/diarization_slot.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "worker/engines/diarization/engine/tests/log_capture.h"

namespace nuvaro::worker {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Idle checks that sleep until the test says the time has passed.
struct ManualTime {
  std::atomic<double> now = 1000;
  std::atomic<int> sleepers = 0;
  // A threshold, not a signal: sleep number n may end once this exceeds n, so 2 lets out both
  // sleep 0 and sleep 1.
  std::atomic<int> wakeUps = 0;  // sleeps the test has let end
  std::atomic<int> ended = 0;    // sleeps that have ended, either way

  DiarizationSlot::Clock clock() {
    return [this] { return now.load(); };
  }
  DiarizationSlot::Sleep sleep() {
    // The callback holds a bare pointer to this object, so the ManualTime must outlive the slot
    // that sleeps through it.
    return [this](std::chrono::nanoseconds duration, const platform::CancellationToken& token) {
      EXPECT_EQ(duration, std::chrono::seconds(300));
      // The old value is taken, so the first sleep is number 0 and waits for wakeUps to reach 1.
      const int number = sleepers++;
      while (!token.isCancelled() && wakeUps.load() <= number) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      // Counted while still inside the sleep, so what the slot does after waking may not have
      // happened yet when awaitEnded returns.
      ++ended;
    };
  }
  void awaitEnded(int count) {
    while (ended.load() < count) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
};

// The first lines logged within two seconds.
std::vector<std::string> awaitLines(testing::LogCapture& log) {
  std::vector<std::string> lines;
  // At most 2000 polls of 1 ms; the result is empty when nothing was logged. Reading consumes the
  // lines, so a later messages() does not return them again.
  for (int i = 0; i < 2000 && lines.empty(); ++i) {
    lines = log.messages();
    if (lines.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return lines;
}

class DiarizationSlotTest : public ::testing::Test {
 protected:
  DiarizationSlot::Loader loader() {
    return [this](const std::filesystem::path& folder) -> std::expected<std::shared_ptr<DiarizationSlot::Engine>,
                                                                       DiarizerError> {
      // Counted before the folder is looked at, so a refused load counts too.
      ++loads;
      if (folder.string().find("missing") != std::string::npos) return std::unexpected(DiarizerError::missingModel);
      return SortformerDiarizationEngine::make(
          [] {
            return [](std::span<const float>,
                      DiarizationWindow window) -> std::expected<std::vector<RawSegment>, DiarizerError> {
              // One segment of speaker 0 over the whole window, so that a second of audio gives a
              // turn whose memoryID the tests can read.
              return std::vector<RawSegment>{{0, window.lower, window.upper}};
            };
          },
          300, log.logger());
    };
  }
  static DiarizationModelChoice choice(const char* folder) {
    return DiarizationModelChoice{"m", *URL::fileURL(std::string("/models/") + folder, true)};
  }
  std::vector<SpeakerTurn> turns() {
    // One second at 16 kHz. Each call below also makes a new segment ID, so no call counts as
    // resent.
    const std::vector<float> samples(16000, 0.1f);
    return slot.turns(samples, SpeakerRequest{platform::UUID::random(), "s", true});
  }

  // Members are destroyed in reverse order: the slot goes first, while the log, time and counter
  // that its callbacks use still exist.
  testing::LogCapture log;
  ManualTime time;
  std::atomic<int> loads = 0;
  DiarizationSlot slot{loader(), time.clock(), time.sleep()};
};

TEST_F(DiarizationSlotTest, GivesNoTurnsAndChecksNothingBeforeAModel) {
  EXPECT_THAT(turns(), IsEmpty());
  EXPECT_EQ(time.sleepers.load(), 0);
}

TEST_F(DiarizationSlotTest, AFailedLoadKeepsTheEngineAndItsMemory) {
  ASSERT_TRUE(slot.use(choice("sortformer")));
  const std::string id = turns().at(0).memoryID;
  // The loader's missingModel reaches the caller as loadFailed.
  EXPECT_EQ(slot.use(choice("missing")), std::unexpected(ModelLoadFailure::loadFailed));
  EXPECT_EQ(turns().at(0).memoryID, id);
  EXPECT_THAT(log.messages(), IsEmpty());
}

TEST_F(DiarizationSlotTest, ANonFileFolderFailsToLoad) {
  EXPECT_EQ(slot.use(DiarizationModelChoice{"m", *URL::parse("https://example.com/model")}),
            std::unexpected(ModelLoadFailure::loadFailed));
  // No load was counted, so the address was refused before the loader was called.
  EXPECT_EQ(loads.load(), 0);
}

TEST_F(DiarizationSlotTest, TheSameChoiceTwiceLoadsTwiceAndForgetsTheFirstEngine) {
  ASSERT_TRUE(slot.use(choice("sortformer")));
  const std::string id = turns().at(0).memoryID;
  ASSERT_TRUE(slot.use(choice("sortformer")));
  EXPECT_EQ(loads.load(), 2);
  // Exactly one line for two loads: the first load had no earlier engine whose memory could be
  // forgotten.
  EXPECT_THAT(log.messages(), ElementsAre("speaker memory forgotten reason=reload"));
  EXPECT_NE(turns().at(0).memoryID, id);
}

TEST_F(DiarizationSlotTest, ALaterCallCancelsThePendingIdleCheck) {
  ASSERT_TRUE(slot.use(choice("sortformer")));
  turns();
  // 299 s after the use at 1000, one second short of the limit, so this call carries the memory on
  // and moves its last use to 1299.
  time.now = 1299;
  turns();
  time.awaitEnded(1);  // the first check was cancelled, not woken
  EXPECT_THAT(log.messages(), IsEmpty());
  time.now = 1599;
  time.wakeUps = 2;  // the second check wakes 300 s after the last call
  time.awaitEnded(2);
  // Checked at 1599, the memory last used at 1299 is idle.
  EXPECT_THAT(awaitLines(log), ElementsAre("speaker memory forgotten reason=idle"));
}

TEST_F(DiarizationSlotTest, TheIdleCheckForgetsAnIdleMemoryOnly) {
  ASSERT_TRUE(slot.use(choice("sortformer")));
  turns();
  // Exactly 300 s after the last use; reaching the limit is already enough to be idle.
  time.now = 1300;
  time.wakeUps = 1;
  time.awaitEnded(1);
  EXPECT_THAT(awaitLines(log), ElementsAre("speaker memory forgotten reason=idle"));
}

TEST(DiarizationSlotIdle, ARefreshedMemoryIsNotForgotten) {
  testing::LogCapture log;
  ManualTime time;
  // Empty until the loader runs inside use(); it then shares the slot's engine, so the test can
  // reach the engine without the slot noticing.
  std::shared_ptr<SortformerDiarizationEngine> engine;
  DiarizationSlot slot(
      [&](const std::filesystem::path&) -> std::expected<std::shared_ptr<SortformerDiarizationEngine>, DiarizerError> {
        engine = SortformerDiarizationEngine::make(
            [] {
              return [](std::span<const float>, DiarizationWindow) -> std::expected<std::vector<RawSegment>, DiarizerError> {
                return std::vector<RawSegment>{};
              };
            },
            300, log.logger());
        return engine;
      },
      time.clock(), time.sleep());
  ASSERT_TRUE(slot.use(DiarizationModelChoice{"m", *URL::fileURL("/models/d", true)}));
  const std::vector<float> samples(16000, 0.1f);
  slot.turns(samples, SpeakerRequest{platform::UUID::random(), "s", true});
  // A request straight to the engine refreshes the memory at 1200.
  engine->turns({}, SpeakerRequest{platform::UUID::random(), "s", false}, 1200);
  // 300 s after the slot's own call but only 100 s after the refresh, so the check must go by the
  // memory's last use.
  time.now = 1300;
  time.wakeUps = 1;
  // The end of the sleep is counted before the check acts, hence the further 50 ms before an empty
  // log means anything.
  time.awaitEnded(1);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_THAT(log.messages(), IsEmpty());
  // The check left the memory as it was: a reset would have cleared lastAt.
  EXPECT_EQ(engine->memory().lastAt, 1200);
}

}  // namespace
}  // namespace nuvaro::worker

namespace nuvaro::worker {
namespace {

TEST(DiarizationSlotFolders, LoadsTheCommittedModelAndRefusesAFolderWithoutIt) {
  DiarizationSlot slot;
  EXPECT_EQ(slot.use(DiarizationModelChoice{"none", *URL::fileURL("/nonexistent/models", true)}),
            std::unexpected(ModelLoadFailure::loadFailed));
  EXPECT_TRUE(slot.use(DiarizationModelChoice{"classical", *URL::fileURL(NUVARO_DIARIZATION_MODELS, true)}));
  const std::vector<float> silence(16000, 0.0f);
  EXPECT_TRUE(slot.turns(silence, SpeakerRequest{platform::UUID::random(), "s", true}).empty());
}

}  // namespace
}  // namespace nuvaro::worker
