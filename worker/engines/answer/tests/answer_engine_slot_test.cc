#include "worker/engines/answer/answer_engine_slot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace nuvaro::worker {

struct AnswerEngineSlotTestPeer {
  static std::size_t waiting(AnswerEngineSlot& slot) {
    return slot.onSlot([&] { return slot.waiting_.size(); });
  }
  static std::deque<std::string> cancelledIDs(AnswerEngineSlot& slot) {
    return slot.onSlot([&] { return slot.cancelledIDs_; });
  }
  static bool isLoaded(AnswerEngineSlot& slot) {
    return slot.onSlot([&] { return slot.loaded_ != nullptr; });
  }
  static bool isRunning(AnswerEngineSlot& slot) {
    return slot.onSlot([&] { return slot.running_.has_value(); });
  }
  static std::int64_t transcriptions(AnswerEngineSlot& slot) {
    return slot.transcriptions_.load();
  }
};

namespace {

using namespace std::chrono_literals;
using Peer = AnswerEngineSlotTestPeer;
using Case = AnswerFailure::Case;

constexpr AnswerEngineSlot::Limits kRoomyLimits{10s, 10s, 10s};

// Waits (up to five seconds) until `condition` holds.
template <class F>
bool eventually(F condition) {
  const auto end = std::chrono::steady_clock::now() + 30s;  // generous: a loaded machine runs the sanitizer build slowly
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// A gate that threads wait at until it opens.
class Gate {
 public:
  void open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    changed_.notify_all();
  }
  // Waits until the gate opens or `cancellation` is cancelled; true when it opened.
  bool pass(const platform::CancellationToken& cancellation = {}) {
    const auto registration = cancellation.onCancel([this] { changed_.notify_all(); });
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return open_ || cancellation.isCancelled(); });
    return open_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
};

// Answers "<name>:<turn id>"; records the turns it served. Turns named in
// `held` wait at the gate (and end with cancelled when cancelled there).
class RecordingEngine final : public AnswerEngine {
 public:
  explicit RecordingEngine(std::string name = "built-in") : name_(std::move(name)) {}

  AnswerOutcome respond(const AssistantTurn& turn, const AnswerChunkHandler& onChunk, const AnswerPause& pause,
                        const platform::CancellationToken& cancellation) override {
    {
      std::lock_guard lock(mutex_);
      served_.push_back(turn.id);
    }
    started.fetch_add(1);
    if (turn.id == held && !gate.pass(cancellation)) return std::unexpected(AnswerFailure{Case::cancelled, {}});
    if (turn.id == "pausing") {
      pause();
      if (cancellation.isCancelled()) return std::unexpected(AnswerFailure{Case::cancelled, {}});
    }
    onChunk(name_);
    return AssistantReply::answer(name_ + ":" + turn.id);
  }

  std::vector<std::string> served() {
    std::lock_guard lock(mutex_);
    return served_;
  }

  std::string held;
  Gate gate;
  std::atomic<int> started = 0;

 private:
  std::string name_;
  std::mutex mutex_;
  std::vector<std::string> served_;
};

// A loader that makes a RecordingEngine named after the choice; "broken"
// fails, and a latched load waits at its gate (or until cancelled).
class ScriptedLoader {
 public:
  AnswerEngineSlot::Loader loader() {
    return [this](const AnswerModelChoice& choice, const platform::CancellationToken& cancellation) -> AnswerEngineSlot::LoadOutcome {
      loads.fetch_add(1);
      if (latched.exchange(false)) {
        inside.set_value();
        if (!gate.pass(cancellation)) return std::unexpected(std::string("cancelled"));
      }
      if (choice.id == "broken") return std::unexpected(std::string("no model"));
      auto engine = std::make_shared<RecordingEngine>(choice.id);
      std::lock_guard lock(mutex_);
      made.push_back(engine);
      return engine;
    };
  }

  std::atomic<int> loads = 0;
  std::atomic<bool> latched = false;
  std::promise<void> inside;
  Gate gate;
  std::mutex mutex_;
  std::vector<std::shared_ptr<RecordingEngine>> made;
};

AnswerModelChoice choice(std::string id, std::string_view folder = "/models/a") {
  return AnswerModelChoice{std::move(id), *URL::fileURL(folder, true)};
}

AssistantTurn turn(std::string id) { return AssistantTurn{std::move(id), {}, {}, 256, "ja"}; }

std::string answerText(const AnswerOutcome& outcome) {
  if (!outcome) return "failed: " + std::string(outcome.error().rawValue());
  const auto* answer = std::get_if<AssistantReply::Answer>(&outcome->value);
  return answer ? answer->text : "tool calls";
}

class AnswerEngineSlotTest : public testing::Test {
 protected:
  explicit AnswerEngineSlotTest(AnswerEngineSlot::Limits limits = kRoomyLimits)
      : slot(
            [this] {
              builtInCalls.fetch_add(1);
              return builtIn;
            },
            loads.loader(), limits) {}

  // Starts `id` on a thread of its own.
  std::future<AnswerOutcome> start(std::string id) {
    return std::async(std::launch::async, [this, id] { return slot.respond(turn(id), [](std::string_view) {}); });
  }

  // Starts `id` with the built-in engine holding it until its gate opens.
  std::future<AnswerOutcome> startHeld(std::string id) {
    builtIn->held = id;
    auto reply = start(std::move(id));
    EXPECT_TRUE(eventually([&] { return builtIn->started == 1; }));
    return reply;
  }

  // Starts `id` behind the turn that holds the slot, once it waits for admission.
  std::future<AnswerOutcome> startQueued(std::string id) {
    const std::size_t before = Peer::waiting(slot);
    auto reply = start(std::move(id));
    EXPECT_TRUE(eventually([&] { return Peer::waiting(slot) == before + 1; }));
    return reply;
  }

  // Chooses `model` and starts `id`, whose load then waits at the loader's gate.
  std::future<AnswerOutcome> startLoading(std::string id, const AnswerModelChoice& model) {
    slot.use(model);
    loads.latched = true;
    auto inside = loads.inside.get_future();
    auto reply = start(std::move(id));
    inside.wait();
    return reply;
  }

  AnswerOutcome respond(std::string id) {
    return slot.respond(turn(std::move(id)), [](std::string_view) {});
  }

  std::shared_ptr<RecordingEngine> builtIn = std::make_shared<RecordingEngine>();
  std::atomic<int> builtInCalls = 0;
  ScriptedLoader loads;
  AnswerEngineSlot slot;
};

TEST_F(AnswerEngineSlotTest, ServesTurnsOneAtATimeInArrivalOrder) {
  auto first = startHeld("1");
  auto second = startQueued("2");
  auto third = startQueued("3");
  EXPECT_EQ(builtIn->started, 1);  // the others wait while the first holds the slot

  builtIn->gate.open();
  EXPECT_EQ(answerText(first.get()), "built-in:1");
  EXPECT_EQ(answerText(second.get()), "built-in:2");
  EXPECT_EQ(answerText(third.get()), "built-in:3");
  EXPECT_EQ(builtIn->served(), (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_EQ(builtInCalls, 3);  // the built-in engine is made for every turn
}

TEST_F(AnswerEngineSlotTest, CancellingAWaitingTurnFailsItAtAdmissionWithoutAnEngine) {
  auto first = startHeld("1");
  auto second = startQueued("2");

  slot.cancel("2");
  builtIn->gate.open();
  EXPECT_EQ(answerText(first.get()), "built-in:1");
  EXPECT_EQ(answerText(second.get()), "failed: cancelled");
  EXPECT_EQ(builtInCalls, 1);
  EXPECT_TRUE(Peer::cancelledIDs(slot).empty());  // consumed
  EXPECT_EQ(answerText(respond("2")), "built-in:2");  // a second turn with the id runs
}

TEST_F(AnswerEngineSlotTest, CancellingALoadingTurnKeepsTheLoadAndFailsTheTurn) {
  auto first = startLoading("1", choice("model-a"));
  slot.cancel("1");
  EXPECT_EQ(Peer::cancelledIDs(slot), std::deque<std::string>{"1"});  // nothing runs yet
  loads.gate.open();

  EXPECT_EQ(answerText(first.get()), "failed: cancelled");
  EXPECT_TRUE(Peer::isLoaded(slot));
  EXPECT_TRUE(loads.made.at(0)->served().empty());
  EXPECT_EQ(answerText(respond("1")), "model-a:1");
  EXPECT_EQ(loads.loads, 1);
  EXPECT_EQ(builtInCalls, 0);
}

TEST_F(AnswerEngineSlotTest, CancellingARunningTurnCancelsItsEngineCall) {
  auto first = startHeld("1");
  slot.cancel("1");
  EXPECT_EQ(answerText(first.get()), "failed: cancelled");
  EXPECT_TRUE(Peer::cancelledIDs(slot).empty());
  EXPECT_FALSE(Peer::isRunning(slot));
  EXPECT_EQ(answerText(respond("next")), "built-in:next");  // the slot was passed on
}

TEST_F(AnswerEngineSlotTest, KeepsTheNewest32CancelledIDs) {
  for (int i = 0; i <= 32; ++i) slot.cancel("c" + std::to_string(i));
  const auto cancelled = Peer::cancelledIDs(slot);
  ASSERT_EQ(cancelled.size(), 32u);
  EXPECT_EQ(cancelled.front(), "c1");
  EXPECT_EQ(cancelled.back(), "c32");

  EXPECT_EQ(answerText(respond("c0")), "built-in:c0");  // the oldest was dropped
  EXPECT_EQ(answerText(respond("c1")), "failed: cancelled");
  EXPECT_EQ(answerText(respond("c1")), "built-in:c1");
  EXPECT_EQ(answerText(respond("C2")), "built-in:C2");  // ids are exact text
}

// Turns handed over without a thread each: every call returns at once,
// the turns wait in the slot itself, and are answered in order.
TEST_F(AnswerEngineSlotTest, TurnsWaitingForTheirTurnHoldNoThread) {
  builtIn->held = "0";
  std::mutex mutex;
  constexpr int kTurns = 50;
  std::vector<std::string> answered(kTurns);
  int count = 0;
  std::promise<void> allAnswered;
  for (int i = 0; i < kTurns; ++i) {
    slot.respond(turn(std::to_string(i)), [](std::string_view) {}, [&, i](AnswerOutcome outcome) {
      std::lock_guard lock(mutex);
      answered[static_cast<std::size_t>(i)] = answerText(outcome);
      if (++count == kTurns) allAnswered.set_value();
    });
  }
  // The first turn is admitted and started on the slot's lane; the rest wait.
  ASSERT_TRUE(eventually([&] { return Peer::waiting(slot) == kTurns - 1 && builtIn->started == 1; }));
  // The slot's own operations go on meanwhile: a model choice, a cancellation.
  slot.use(choice("a"));
  slot.cancel("7");

  builtIn->gate.open();
  allAnswered.get_future().wait();
  EXPECT_EQ(builtIn->served().front(), "0");
  EXPECT_EQ(answered[0], "built-in:0");
  EXPECT_EQ(answered[1], "a:1") << "the turns after the choice answer with its model";
  EXPECT_EQ(answered[7], "failed: cancelled");
  EXPECT_EQ(answered[kTurns - 1], "a:" + std::to_string(kTurns - 1));
  EXPECT_EQ(loads.loads, 1);
}

// A turn paused by a batch holds only the slot's lane: a model choice and
// the turns behind it are taken in the meantime, and run once it goes on.
TEST_F(AnswerEngineSlotTest, AModelChoiceRunsWhileATurnIsPaused) {
  slot.beginTranscription();
  auto pausing = start("pausing");
  ASSERT_TRUE(eventually([&] { return builtIn->started == 1; }));
  auto next = startQueued("next");
  slot.use(choice("a"));  // returns while the turn is paused
  EXPECT_EQ(pausing.wait_for(0s), std::future_status::timeout);
  slot.endTranscription();
  EXPECT_EQ(answerText(pausing.get()), "built-in:pausing");
  EXPECT_EQ(answerText(next.get()), "a:next");
}

class AnswerEngineSlotPauseTest : public AnswerEngineSlotTest {};

TEST_F(AnswerEngineSlotPauseTest, EnginesWaitAtTheirPauseWhileATranscriptionRuns) {
  slot.beginTranscription();
  slot.beginTranscription();
  auto pausing = start("pausing");
  ASSERT_TRUE(eventually([&] { return builtIn->started == 1; }));
  slot.endTranscription();
  std::this_thread::sleep_for(60ms);  // three polls with one transcription left
  EXPECT_EQ(pausing.wait_for(0s), std::future_status::timeout);
  slot.endTranscription();
  EXPECT_EQ(answerText(pausing.get()), "built-in:pausing");

  slot.endTranscription();  // unmatched: the count stays at 0
  EXPECT_EQ(Peer::transcriptions(slot), 0);
  slot.beginTranscription();
  EXPECT_EQ(Peer::transcriptions(slot), 1);
  slot.endTranscription();
  EXPECT_EQ(answerText(respond("pausing")), "built-in:pausing");  // no wait without a transcription
}

TEST_F(AnswerEngineSlotPauseTest, ACancelledTurnLeavesItsPause) {
  slot.beginTranscription();
  auto pausing = start("pausing");
  ASSERT_TRUE(eventually([&] { return builtIn->started == 1; }));
  slot.cancel("pausing");
  EXPECT_EQ(answerText(pausing.get()), "failed: cancelled");
  slot.endTranscription();
}

// Engines that end in the ways the slot maps.
class ScriptedOutcomeEngine final : public AnswerEngine {
 public:
  enum class Ending { refuse, throwError, waitForCancellationThenCancelled, waitForCancellationThenThrow };
  explicit ScriptedOutcomeEngine(Ending ending) : ending_(ending) {}
  AnswerOutcome respond(const AssistantTurn&, const AnswerChunkHandler&, const AnswerPause&,
                        const platform::CancellationToken& cancellation) override {
    if (ending_ == Ending::refuse) return std::unexpected(AnswerFailure{Case::refused, {}});
    if (ending_ == Ending::throwError) throw std::runtime_error("engine fault");
    Gate never;
    never.pass(cancellation);
    if (ending_ == Ending::waitForCancellationThenThrow) throw std::runtime_error("cancelled");
    return std::unexpected(AnswerFailure{Case::cancelled, {}});
  }

 private:
  Ending ending_;
};

TEST(AnswerEngineSlotFailureTest, MapsHowTheEngineEnded) {
  using Ending = ScriptedOutcomeEngine::Ending;
  const struct {
    Ending ending;
    std::string expected;
  } cases[] = {
      {Ending::refuse, "failed: refused"},
      {Ending::throwError, "failed: invalidOutput"},
      {Ending::waitForCancellationThenCancelled, "failed: timeout"},
      {Ending::waitForCancellationThenThrow, "failed: timeout"},
  };
  for (const auto& c : cases) {
    AnswerEngineSlot slot([&] { return std::make_shared<ScriptedOutcomeEngine>(c.ending); },
                          [](const AnswerModelChoice&, const platform::CancellationToken&) -> AnswerEngineSlot::LoadOutcome {
                            return std::unexpected(std::string("unused"));
                          },
                          {30ms, 10s, 10s});
    EXPECT_EQ(answerText(slot.respond(turn("t"), [](std::string_view) {})), c.expected) << c.expected;
    EXPECT_FALSE(Peer::isRunning(slot));
  }
}

TEST_F(AnswerEngineSlotTest, AModelThatDoesNotLoadAnswersUnavailableWithoutFallingBack) {
  slot.use(choice("broken"));
  EXPECT_EQ(answerText(respond("1")), "failed: unavailable");
  EXPECT_EQ(answerText(respond("2")), "failed: unavailable");
  EXPECT_EQ(loads.loads, 2);  // each turn tries again
  EXPECT_EQ(builtInCalls, 0);
}

TEST_F(AnswerEngineSlotTest, UseDropsTheLoadedModelOnlyForAnotherIdOrFolder) {
  slot.use(choice("model-a"));
  EXPECT_EQ(answerText(respond("1")), "model-a:1");
  slot.use(choice("model-a"));
  EXPECT_TRUE(Peer::isLoaded(slot));
  EXPECT_EQ(answerText(respond("2")), "model-a:2");
  EXPECT_EQ(loads.loads, 1);

  slot.use(choice("model-a", "/models/b"));
  EXPECT_FALSE(Peer::isLoaded(slot));
  EXPECT_EQ(answerText(respond("3")), "model-a:3");
  EXPECT_EQ(loads.loads, 2);
}

TEST_F(AnswerEngineSlotTest, ALoadOvertakenByAnotherChoiceAnswersItsTurnButIsNotKept) {
  auto first = startLoading("1", choice("model-a"));
  slot.use(choice("model-b"));
  loads.gate.open();

  EXPECT_EQ(answerText(first.get()), "model-a:1");
  EXPECT_FALSE(Peer::isLoaded(slot));
  EXPECT_EQ(answerText(respond("2")), "model-b:2");
  EXPECT_EQ(loads.loads, 2);
}

class AnswerEngineSlotShortLimitsTest : public AnswerEngineSlotTest {
 protected:
  AnswerEngineSlotShortLimitsTest() : AnswerEngineSlotTest({10s, 40ms, 40ms}) {}
};

TEST_F(AnswerEngineSlotShortLimitsTest, AnIdleLocalModelIsDroppedAndLoadedAgain) {
  slot.use(choice("model-a"));
  EXPECT_EQ(answerText(respond("1")), "model-a:1");
  EXPECT_TRUE(eventually([&] { return !Peer::isLoaded(slot); }));
  EXPECT_EQ(answerText(respond("2")), "model-a:2");
  EXPECT_EQ(loads.loads, 2);
}

TEST_F(AnswerEngineSlotShortLimitsTest, ALoadThatOutlivesItsLimitAnswersUnavailable) {
  slot.use(choice("model-a"));
  loads.latched = true;
  EXPECT_EQ(answerText(respond("1")), "failed: unavailable");  // the watchdog cancelled the load
  EXPECT_FALSE(Peer::isLoaded(slot));
  EXPECT_EQ(answerText(respond("2")), "model-a:2");
}

}  // namespace
}  // namespace nuvaro::worker
