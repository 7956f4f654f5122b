// The process-wide answer slot: which engine answers a turn, admission of one
// turn at a time in arrival order, cancellation by turn id, the load and step
// watchdogs, the pause while a batch transcription runs and the idle unload.
// A turn waiting for admission holds no thread; the admitted one loads and
// runs on the slot's own lane, where its pauses wait too.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/tasks/cancellation.h"
#include "platform/tasks/serial_executor.h"
#include "worker/engines/answer/answer_engine.h"
#include "worker/engines/answer/boot_timer.h"
#include "worker/protocol/answer.h"

namespace nuvaro::worker {

class AnswerEngineSlot {
 public:
  struct Limits {
    std::chrono::nanoseconds step;  // longest run of one engine call
    std::chrono::nanoseconds load;  // longest load of a local model
    std::chrono::nanoseconds idle;  // after the last turn, until a loaded local model is dropped
  };
  // The limits the worker runs with.
  static constexpr Limits kWorkerLimits{std::chrono::seconds(60), std::chrono::seconds(120), std::chrono::seconds(300)};

  // Makes the built-in engine; called once per turn while no local model is chosen.
  using BuiltIn = std::function<std::shared_ptr<AnswerEngine>()>;
  // A loaded local engine, or the description of why it did not load.
  using LoadOutcome = std::expected<std::shared_ptr<AnswerEngine>, std::string>;
  // Loads a local model; should give up soon once the token is cancelled.
  using Loader = std::function<LoadOutcome(const AnswerModelChoice& choice, const platform::CancellationToken& cancellation)>;

  AnswerEngineSlot(BuiltIn builtIn, Loader loader, Limits limits);
  // Destroy the slot only when no caller waits on it.
  ~AnswerEngineSlot() = default;
  AnswerEngineSlot(const AnswerEngineSlot&) = delete;
  AnswerEngineSlot& operator=(const AnswerEngineSlot&) = delete;

  // Chooses the local model for later turns; loads nothing. A choice with the
  // id and folder of the stored one changes nothing; any other drops the
  // loaded engine.
  void use(const AnswerModelChoice& choice);

  // Receives a turn's outcome, once, on a thread of the slot's; it must not
  // wait on the slot.
  using Done = std::move_only_function<void(AnswerOutcome outcome)>;

  // Once the turns that arrived before are done, answers `turn` with the
  // engine of the current choice, passing `onChunk` to it, and hands the
  // outcome to `done`; returns at once. Fails with cancelled for a
  // cancelled turn, timeout when the step limit ran out, unavailable when
  // the local model did not load in time, the engine's own failure
  // otherwise, and invalidOutput when the engine threw.
  void respond(AssistantTurn turn, AnswerChunkHandler onChunk, Done done);

  // The same, waiting on the calling thread for the outcome.
  AnswerOutcome respond(const AssistantTurn& turn, const AnswerChunkHandler& onChunk);

  // Cancels the turn `turnID` (exact text): the running engine call, or the
  // next turn with this id to be admitted or made ready. Keeps at most the
  // 32 newest ids of turns not yet running.
  void cancel(std::string_view turnID);

  // Bracket one batch transcription: while any runs, engines wait at their pauses.
  void beginTranscription();
  void endTranscription();

 private:
  friend struct AnswerEngineSlotTestPeer;  // reads the queue and the lists, to order tests and benchmarks

  struct Load;
  // What an admitted turn goes on with: a failure, a load to run first, or
  // an engine with the cancellation of its call.
  struct Step {
    std::optional<AnswerFailure> failure;
    std::shared_ptr<Load> load;
    std::shared_ptr<AnswerEngine> engine;
    platform::CancellationToken cancellation;
  };
  // A turn on its way through the slot.
  struct Call {
    AssistantTurn turn;
    AnswerChunkHandler onChunk;
    Done done;
  };

  template <class F>
  auto onSlot(F work) {
    return executor_.submit(std::move(work)).get();
  }

  // On the slot unless said otherwise.
  // Admits the call now when the slot is free, else when its turn comes;
  // an admitted call begins on the slot in the same step.
  void acquire(std::shared_ptr<Call> call);
  void release();
  // An admitted call's step: its failure answered at once, or the rest on the lane.
  void proceed(std::shared_ptr<Call> call, Step step);
  // On the lane: the load if there is one, the engine call, its end.
  void run(const std::shared_ptr<Call>& call, Step step);
  bool takeCancelled(std::string_view turnID);
  // The admitted turn's engine: the built-in one, the loaded one, or a load
  // for the caller to run.
  Step begin(const std::string& turnID);
  // Off the slot: runs the load on the calling thread, then settles it on the slot.
  Step loadEngine(const std::string& turnID, const std::shared_ptr<Load>& load);
  Step finishLoad(const std::string& turnID, const std::shared_ptr<Load>& load, LoadOutcome outcome);
  Step start(const std::string& turnID, std::shared_ptr<AnswerEngine> engine);
  // Ends the engine call; true when the step watchdog had fired.
  bool finish();
  void cleanUp();
  // Off the slot: the pause engines await.
  void waitWhileTranscribing(const platform::CancellationToken& cancellation);

  const BuiltIn builtIn_;
  const Loader loader_;
  const Limits limits_;
  std::optional<AnswerModelChoice> choice_;
  std::shared_ptr<AnswerEngine> loaded_;
  std::optional<std::string> currentID_;
  std::optional<platform::CancellationSource> running_;
  std::deque<std::string> cancelledIDs_;
  bool hasTimedOut_ = false;
  bool isBusy_ = false;
  std::deque<std::shared_ptr<Call>> waiting_;
  std::optional<BootTimer::ID> idleCheck_;
  std::optional<BootTimer::ID> stepWatchdog_;
  // Batch transcriptions running now. Atomic, so that engines polling at
  // their pauses read it without a hop onto the executor.
  std::atomic<std::int64_t> transcriptions_ = 0;
  // Stops after the fields its closures use are set, before they go.
  platform::SerialExecutor executor_;
  // Where the admitted turn loads and runs its engine, apart from the
  // callers' threads; one turn at a time, as admission lets through.
  platform::SerialExecutor lane_;
  // Stops first: its actions queue closures on the executor.
  BootTimer timer_;
};

}  // namespace nuvaro::worker
