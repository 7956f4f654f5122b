#include "worker/engines/answer/answer_engine_slot.h"

#include <algorithm>
#include <utility>

#include "platform/tasks/cancellable_sleep.h"

namespace nuvaro::worker {
namespace {

constexpr std::size_t kMaximumCancelledIDs = 32;
constexpr auto kPausePoll = std::chrono::milliseconds(20);

AnswerFailure failure(AnswerFailure::Case kind) { return AnswerFailure{kind, std::nullopt}; }

}  // namespace

// One load of a local model: the choice it was started for, and its watchdog.
struct AnswerEngineSlot::Load {
  AnswerModelChoice choice;
  platform::CancellationSource cancellation;
  BootTimer::ID watchdog = 0;
  bool timedOut = false;  // set on the slot by the watchdog
};

AnswerEngineSlot::AnswerEngineSlot(BuiltIn builtIn, Loader loader, Limits limits)
    : builtIn_(std::move(builtIn)), loader_(std::move(loader)), limits_(limits) {}

void AnswerEngineSlot::use(const AnswerModelChoice& choice) {
  onSlot([&] {
    if (choice_ && choice_->id == choice.id && choice_->directory == choice.directory) return;
    choice_ = choice;
    loaded_.reset();  // a running turn keeps its own reference until it ends
  });
}

void AnswerEngineSlot::respond(AssistantTurn turn, AnswerChunkHandler onChunk, Done done) {
  auto call = std::make_shared<Call>(Call{std::move(turn), std::move(onChunk), std::move(done)});
  executor_.async([this, call = std::move(call)]() mutable { acquire(std::move(call)); });
}

AnswerOutcome AnswerEngineSlot::respond(const AssistantTurn& turn, const AnswerChunkHandler& onChunk) {
  // Shared, so that the promise outlives the completion that sets it.
  auto answered = std::make_shared<std::promise<AnswerOutcome>>();
  std::future<AnswerOutcome> outcome = answered->get_future();
  respond(turn, onChunk, [answered](AnswerOutcome result) { answered->set_value(std::move(result)); });
  return outcome.get();
}

void AnswerEngineSlot::proceed(std::shared_ptr<Call> call, Step step) {
  if (step.failure) return call->done(std::unexpected(*step.failure));
  lane_.async([this, call = std::move(call), step = std::move(step)]() mutable { run(call, std::move(step)); });
}

void AnswerEngineSlot::run(const std::shared_ptr<Call>& call, Step step) {
  if (step.load) step = loadEngine(call->turn.id, step.load);
  if (step.failure) return call->done(std::unexpected(*step.failure));

  const platform::CancellationToken cancellation = step.cancellation;
  const AnswerPause pause = [this, cancellation] { waitWhileTranscribing(cancellation); };
  AnswerOutcome outcome = std::unexpected(failure(AnswerFailure::Case::invalidOutput));
  try {
    outcome = step.engine->respond(call->turn, call->onChunk, pause, cancellation);
  } catch (...) {
    // An error of another kind than AnswerFailure: invalidOutput, set above.
  }
  step.engine.reset();
  const bool timedOut = onSlot([this] { return finish(); });
  // A step the watchdog cancelled fails with timeout, whatever the engine reported.
  if (!outcome && timedOut) outcome = std::unexpected(failure(AnswerFailure::Case::timeout));
  call->done(std::move(outcome));
}

void AnswerEngineSlot::cancel(std::string_view turnID) {
  onSlot([&] {
    if (currentID_ == turnID && running_) {
      running_->cancel();
      return;
    }
    cancelledIDs_.emplace_back(turnID);
    if (cancelledIDs_.size() > kMaximumCancelledIDs) cancelledIDs_.pop_front();
  });
}

void AnswerEngineSlot::beginTranscription() { transcriptions_.fetch_add(1); }

void AnswerEngineSlot::endTranscription() {
  // An unmatched end never makes the count negative.
  std::int64_t count = transcriptions_.load();
  while (!transcriptions_.compare_exchange_weak(count, std::max<std::int64_t>(0, count - 1))) {
  }
}

void AnswerEngineSlot::acquire(std::shared_ptr<Call> call) {
  if (isBusy_) {
    waiting_.push_back(std::move(call));
    return;
  }
  isBusy_ = true;
  Step step = begin(call->turn.id);
  proceed(std::move(call), std::move(step));
}

void AnswerEngineSlot::release() {
  if (waiting_.empty()) {
    isBusy_ = false;
    return;
  }
  // The slot stays busy and passes straight to the oldest waiter, so no
  // later caller overtakes it. (A waiter that fails at once releases again
  // from inside `begin`, to the one after it.)
  std::shared_ptr<Call> next = std::move(waiting_.front());
  waiting_.pop_front();
  Step step = begin(next->turn.id);
  proceed(std::move(next), std::move(step));
}

bool AnswerEngineSlot::takeCancelled(std::string_view turnID) {
  const auto found = std::find(cancelledIDs_.begin(), cancelledIDs_.end(), turnID);
  if (found == cancelledIDs_.end()) return false;
  cancelledIDs_.erase(found);
  return true;
}

AnswerEngineSlot::Step AnswerEngineSlot::begin(const std::string& turnID) {
  if (idleCheck_) {
    timer_.cancel(*idleCheck_);
    idleCheck_.reset();
  }
  if (takeCancelled(turnID)) {
    cleanUp();
    return {failure(AnswerFailure::Case::cancelled), nullptr, nullptr, {}};
  }
  currentID_ = turnID;
  if (!choice_) return start(turnID, builtIn_());  // made anew for every turn, never kept
  if (loaded_) return start(turnID, loaded_);

  auto load = std::make_shared<Load>();
  load->choice = *choice_;
  load->watchdog = timer_.schedule(limits_.load, [this, load](BootTimer::ID) {
    executor_.async([load] {
      load->timedOut = true;
      load->cancellation.cancel();
    });
  });
  return {std::nullopt, std::move(load), nullptr, {}};
}

AnswerEngineSlot::Step AnswerEngineSlot::loadEngine(const std::string& turnID, const std::shared_ptr<Load>& load) {
  LoadOutcome outcome = std::unexpected(std::string("the loader threw"));
  try {
    outcome = loader_(load->choice, load->cancellation.token());
  } catch (...) {
    // Reported below as a failed load.
  }
  return onSlot([&] { return finishLoad(turnID, load, std::move(outcome)); });
}

AnswerEngineSlot::Step AnswerEngineSlot::finishLoad(const std::string& turnID, const std::shared_ptr<Load>& load,
                                                    LoadOutcome outcome) {
  timer_.cancel(load->watchdog);
  // A load that outlived its limit failed, even if the loader went on to finish it.
  if (!outcome || !*outcome || load->timedOut) {
    currentID_.reset();
    cleanUp();
    return {failure(AnswerFailure::Case::unavailable), nullptr, nullptr, {}};
  }
  // A `use` during the load chose another model: the turn that started the
  // load still answers with it, but it is not kept as the new choice's engine.
  if (choice_ == load->choice) loaded_ = *outcome;
  return start(turnID, std::move(*outcome));
}

AnswerEngineSlot::Step AnswerEngineSlot::start(const std::string& turnID, std::shared_ptr<AnswerEngine> engine) {
  if (takeCancelled(turnID)) {
    currentID_.reset();
    cleanUp();
    return {failure(AnswerFailure::Case::cancelled), nullptr, nullptr, {}};
  }
  running_.emplace();
  hasTimedOut_ = false;
  stepWatchdog_ = timer_.schedule(limits_.step, [this](BootTimer::ID id) {
    executor_.async([this, id] {
      if (stepWatchdog_ != id || !running_) return;  // the step ended meanwhile
      hasTimedOut_ = true;
      running_->cancel();
    });
  });
  return {std::nullopt, nullptr, std::move(engine), running_->token()};
}

bool AnswerEngineSlot::finish() {
  if (stepWatchdog_) timer_.cancel(*stepWatchdog_);
  stepWatchdog_.reset();
  running_.reset();
  currentID_.reset();
  const bool timedOut = hasTimedOut_;
  cleanUp();
  return timedOut;
}

void AnswerEngineSlot::cleanUp() {
  idleCheck_ = timer_.schedule(limits_.idle, [this](BootTimer::ID id) {
    executor_.async([this, id] {
      if (idleCheck_ != id) return;  // a turn came meanwhile
      idleCheck_.reset();
      loaded_.reset();  // the choice stays: the next turn loads the model again
    });
  });
  release();
}

void AnswerEngineSlot::waitWhileTranscribing(const platform::CancellationToken& cancellation) {
  while (!cancellation.isCancelled() && transcriptions_.load() >= 1) {
    (void)platform::sleepFor(kPausePoll, cancellation);
  }
}

}  // namespace nuvaro::worker
