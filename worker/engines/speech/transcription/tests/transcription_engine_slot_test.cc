/*
 * Tests how the slot orders, merges and rejects model and language changes while it goes on
 * serving transcriptions. A scripted loader records each load and returns engines that answer with
 * their own configuration, such as "B/en", so one transcription tells which engine is in place. To
 * fix the order of events, a test latches a load, starts further changes on other threads, waits
 * until the slot has queued each of them, and then releases the latch. The outcomes and the
 * recorded loads then show which changes were applied, superseded or needed no load.
 */
#include "worker/engines/speech/transcription/transcription_engine_slot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>
#include <vector>


namespace nuvaro::worker {

struct TranscriptionEngineSlotTestPeer {
  // Reads the queue on the slot's executor, where it is also modified, so no lock is needed. The
  // change being applied stays at the front until it is finished and is therefore counted too.
  static std::size_t waitingChanges(TranscriptionEngineSlot& slot) {
    return slot.executor_.submit([&] { return slot.pending_.size(); }).get();
  }
};

namespace {

// Answers every call with its name; fails when told to.
class ScriptedEngine final : public TranscriptionEngine {
 public:
  explicit ScriptedEngine(std::string name, bool fails = false) : name_(std::move(name)), fails_(fails) {}
  TranscriptionOutcome transcribe(std::span<const float>) override {
    // Counted before the failure check, so failing calls are included. The counter is atomic
    // because the warm-up runs on a pool thread while the tests read it from their own.
    ++calls;
    if (fails_) return std::unexpected(WorkerError::transcriptionFailed("scripted"));
    return std::vector{TranscribedText{name_, 0, 1}};
  }
  std::atomic<int> calls = 0;

 private:
  std::string name_;
  bool fails_;
};

// A loader that records each load and can hold the next loads at a latch.
class LatchedLoader {
 public:
  struct Load {
    std::string model;  // "" for the system recogniser
    std::string language;
    bool operator==(const Load&) const = default;
  };

  // The next load blocks until `release()`; `started` is set once it is inside.
  void latchNextLoad() {
    // Fresh promises are made for each latch, because a promise can be set only once. Call this
    // before starting the change to be held, and call `release` once per latch.
    std::lock_guard lock(mutex_);
    latched_ = true;
    gate_ = {};
    gateOpen_ = gate_.get_future().share();
    started_ = {};
    startedFuture_ = started_.get_future().share();
  }
  void waitUntilLatched() { startedFuture_.wait(); }
  void release() { gate_.set_value(); }

  std::vector<Load> loads() {
    std::lock_guard lock(mutex_);
    return loads_;
  }

  TranscriptionEngineSlot::Loader loader() {
    // The closure keeps a bare pointer to this object, which must therefore outlive the slot that
    // owns the closure.
    return [this](const std::optional<TranscriptionModelChoice>& model,
                  const std::string& language) -> std::expected<std::shared_ptr<TranscriptionEngine>, ModelLoadFailure> {
      std::shared_future<void> gate;
      {
        std::lock_guard lock(mutex_);
        loads_.push_back({model ? model->id : "", language});
        if (latched_) {
          // Cleared at once, so only this load is held and the ones after it pass straight
          // through.
          latched_ = false;
          gate = gateOpen_;
          started_.set_value();
        }
      }
      // Waits after the mutex is given up; otherwise `loads` would block for as long as the load
      // is held.
      if (gate.valid()) gate.wait();
      const std::string name = (model ? model->id : "system") + "/" + language;
      if (model && model->id == "broken") return std::unexpected(ModelLoadFailure::loadFailed);
      // "broken" fails in the loader itself, whereas "cold" loads but fails its first
      // transcription, which is the warm-up. Together they reach both ways a change can end in
      // loadFailed.
      return std::make_shared<ScriptedEngine>(name, model && model->id == "cold");
    };
  }

 private:
  std::mutex mutex_;
  std::vector<Load> loads_;
  bool latched_ = false;
  std::promise<void> gate_;
  std::shared_future<void> gateOpen_;
  std::promise<void> started_;
  std::shared_future<void> startedFuture_;
};

TranscriptionModelChoice model(std::string id, std::string runtime = "coreml") {
  return {std::move(id), std::move(runtime), *URL::fileURL("/models/" + (id.empty() ? "x" : id), true)};
}

// Returns the name of the engine in place, since a scripted engine's only text is its name. A
// failure gives "(failed)", so a comparison with a name simply does not match.
std::string servedBy(TranscriptionEngineSlot& slot) {
  auto texts = slot.transcribe(std::vector<float>(160, 0.0f));
  return texts && texts->size() == 1 ? texts->front().text : "(failed)";
}

using Outcome = std::expected<void, ModelLoadFailure>;

class TranscriptionEngineSlotTest : public testing::Test {
 protected:
  // A change started with std::async reaches the queue at an unknown moment. Waiting for the count
  // after each one fixes the order in which the slot sees them.
  void waitForWaitingChanges(std::size_t count) {
    while (TranscriptionEngineSlotTestPeer::waitingChanges(slot) < count) std::this_thread::yield();
  }
  std::future<Outcome> useLater(TranscriptionModelChoice choice) {
    // `choice` is copied into the task, which runs on after this function has returned.
    auto future = std::async(std::launch::async, [this, choice] { return slot.use(choice); });
    return future;
  }

  // The order matters: `slot` is built from the two fields above it and destroyed before them, so
  // its loader never outlives the `LatchedLoader` it points to.
  LatchedLoader loader;
  std::shared_ptr<ScriptedEngine> initial = std::make_shared<ScriptedEngine>("initial");
  TranscriptionEngineSlot slot{initial, loader.loader()};
};

TEST_F(TranscriptionEngineSlotTest, FreshSlotIsJapaneseAndServesTheInitialEngine) {
  EXPECT_EQ(slot.language(), "ja");
  EXPECT_EQ(servedBy(slot), "initial");
  // The runtime "system" makes the id irrelevant. The target equals the configuration the slot
  // starts with, so the change succeeds without a load.
  EXPECT_EQ(slot.use(model("ignored", "system")), Outcome{});
  EXPECT_TRUE(loader.loads().empty());
}

TEST_F(TranscriptionEngineSlotTest, ModelThenAnotherBeforeTheFirstStartsSupersedesTheFirst) {
  loader.latchNextLoad();
  // Holding the language load keeps the executor's queue from being worked off, so A and B are
  // both waiting when it ends. The blocker itself is the first of the counted changes.
  auto blocker = std::async(std::launch::async, [this] { return slot.useLanguage("en"); });
  loader.waitUntilLatched();
  auto a = useLater(model("A"));
  waitForWaitingChanges(2);
  auto b = useLater(model("B"));
  waitForWaitingChanges(3);
  loader.release();

  EXPECT_EQ(blocker.get(), Outcome{});
  // When A's turn comes, the wanted model is already B, so A is dropped without a load. The
  // language change is of the other kind and is not overtaken by either.
  EXPECT_EQ(a.get(), Outcome{std::unexpected(ModelLoadFailure::superseded)});
  EXPECT_EQ(b.get(), Outcome{});
  EXPECT_EQ(loader.loads(), (std::vector<LatchedLoader::Load>{{"", "en"}, {"B", "en"}}));
  EXPECT_EQ(servedBy(slot), "B/en");
}

TEST_F(TranscriptionEngineSlotTest, ABAEnqueuedTogetherLoadsAOnce) {
  loader.latchNextLoad();
  auto blocker = std::async(std::launch::async, [this] { return slot.useLanguage("en"); });
  loader.waitUntilLatched();
  auto first = useLater(model("A"));
  waitForWaitingChanges(2);
  auto b = useLater(model("B"));
  waitForWaitingChanges(3);
  auto last = useLater(model("A"));
  waitForWaitingChanges(4);
  loader.release();

  EXPECT_EQ(blocker.get(), Outcome{});
  // The first A still matches the wanted model, because the last change asks for A again, so it is
  // loaded. B no longer matches and is superseded. The last A finds its target already loaded and
  // succeeds without a second load.
  EXPECT_EQ(first.get(), Outcome{});
  EXPECT_EQ(b.get(), Outcome{std::unexpected(ModelLoadFailure::superseded)});
  EXPECT_EQ(last.get(), Outcome{});
  EXPECT_EQ(loader.loads(), (std::vector<LatchedLoader::Load>{{"", "en"}, {"A", "en"}}));
}

TEST_F(TranscriptionEngineSlotTest, ModelArrivingDuringALoadDropsTheLoadedEngine) {
  loader.latchNextLoad();
  auto a = useLater(model("A"));
  loader.waitUntilLatched();
  // The old engine serves while A loads.
  EXPECT_EQ(servedBy(slot), "initial");
  EXPECT_EQ(slot.language(), "ja");
  auto b = useLater(model("B"));
  waitForWaitingChanges(2);
  loader.release();

  // A was wanted when its load began but not when it ended, so its engine is thrown away and never
  // serves. This is the second check for superseded changes, made after the load.
  EXPECT_EQ(a.get(), Outcome{std::unexpected(ModelLoadFailure::superseded)});
  EXPECT_EQ(b.get(), Outcome{});
  EXPECT_EQ(loader.loads(), (std::vector<LatchedLoader::Load>{{"A", "ja"}, {"B", "ja"}}));
  EXPECT_EQ(servedBy(slot), "B/ja");
}

TEST_F(TranscriptionEngineSlotTest, UnknownLanguageFailsAtOnceAndEnglishThenWorks) {
  for (const char* code : {"fr", "", "EN", "en-US", "ja-JP"}) {
    EXPECT_EQ(slot.useLanguage(code), Outcome{std::unexpected(ModelLoadFailure::loadFailed)}) << code;
  }
  // Unknown codes are refused before they are queued, so they neither load anything nor disturb
  // the later change to English.
  EXPECT_TRUE(loader.loads().empty());
  EXPECT_EQ(slot.useLanguage("en"), Outcome{});
  EXPECT_EQ(slot.language(), "en");
  EXPECT_EQ(loader.loads(), (std::vector<LatchedLoader::Load>{{"", "en"}}));
  EXPECT_EQ(servedBy(slot), "system/en");
}

TEST_F(TranscriptionEngineSlotTest, ModelThenEnglishLoadsTheModelTwice) {
  EXPECT_EQ(slot.use(model("A")), Outcome{});
  EXPECT_EQ(slot.useLanguage("en"), Outcome{});
  // An engine is built for a model and a language together, so changing the language alone loads
  // the same model again.
  EXPECT_EQ(loader.loads(), (std::vector<LatchedLoader::Load>{{"A", "ja"}, {"A", "en"}}));
  EXPECT_EQ(servedBy(slot), "A/en");
  // Back to the system recogniser keeps the language that is loaded.
  EXPECT_EQ(slot.use(model("whatever", "system")), Outcome{});
  EXPECT_EQ(servedBy(slot), "system/en");
}

TEST_F(TranscriptionEngineSlotTest, FailedLoadOrWarmUpKeepsTheOldEngine) {
  EXPECT_EQ(slot.use(model("broken")), Outcome{std::unexpected(ModelLoadFailure::loadFailed)});
  EXPECT_EQ(slot.use(model("cold")), Outcome{std::unexpected(ModelLoadFailure::loadFailed)});
  // The initial engine is replaced only after both the load and the warm-up have succeeded.
  EXPECT_EQ(servedBy(slot), "initial");
  EXPECT_EQ(slot.language(), "ja");
  // The failed model stays wanted, so a language change builds on what is loaded.
  EXPECT_EQ(slot.useLanguage("en"), Outcome{});
  // The language change starts from the loaded configuration, the system recogniser in "ja", and
  // not from the wanted model "cold", so it yields "system/en".
  EXPECT_EQ(servedBy(slot), "system/en");
}

TEST_F(TranscriptionEngineSlotTest, NewEngineIsWarmedUpBeforeItServes) {
  std::shared_ptr<ScriptedEngine> loaded;
  TranscriptionEngineSlot own(initial, [&](const std::optional<TranscriptionModelChoice>&, const std::string&)
                                           -> std::expected<std::shared_ptr<TranscriptionEngine>, ModelLoadFailure> {
    loaded = std::make_shared<ScriptedEngine>("loaded");
    return loaded;
  });
  ASSERT_EQ(own.useLanguage("en"), Outcome{});
  // The one call is the warm-up: no transcription was asked for, and the old engine is not used
  // for it.
  EXPECT_EQ(loaded->calls, 1);
  EXPECT_EQ(initial->calls, 0);
}

}  // namespace
}  // namespace nuvaro::worker
