/*
 * Holds the current engine and serialises changes to it on one executor, while the diarization
 * itself runs on the caller's thread. A call to `turns` fetches the engine, works with it, then
 * returns to the executor to restart the idle check. That check is a thread which sleeps and then
 * asks its engine to forget.
 */
#include "worker/engines/diarization/engine/diarization_slot.h"

#include "platform/tasks/cancellable_sleep.h"

namespace nuvaro::worker {
namespace {

// Seconds from 1970-01-01 to 2001-01-01.
constexpr double kReferenceDateOffset = 978307200;

}  // namespace

platform::Date wallClockNow() {
  const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
  return std::chrono::duration<double>(sinceEpoch).count() - kReferenceDateOffset;
}

DiarizationSlot::DiarizationSlot()
    : DiarizationSlot([](const std::filesystem::path& folder) { return Engine::load(folder); }, wallClockNow,
                      [](std::chrono::nanoseconds duration, const platform::CancellationToken& token) {
                        (void)platform::sleepFor(duration, token);
                      }) {}

DiarizationSlot::DiarizationSlot(Loader loader, Clock clock, Sleep sleep)
    : loader_(std::move(loader)), clock_(std::move(clock)), sleep_(std::move(sleep)) {}

DiarizationSlot::~DiarizationSlot() {
  executor_
      .submit([this] {
        // Runs on the executor, behind work queued earlier. Cancelling before the join cuts the
        // sleep short; otherwise destruction could wait out the full 300 s.
        if (!idleCheck_) return;
        idleCheck_->cancel.cancel();
        idleCheck_->thread.join();
      })
      .get();
}

std::expected<void, ModelLoadFailure> DiarizationSlot::use(const DiarizationModelChoice& choice) {
  // The load runs on the slot itself: other slot operations wait for it.
  return executor_
      .submit([&]() -> std::expected<void, ModelLoadFailure> {
        const std::optional<std::string> folder = choice.directory.filePath();
        if (!folder) return std::unexpected(ModelLoadFailure::loadFailed);
        auto loaded = loader_(*folder);
        // A loader that succeeds with a null engine counts as a failure too.
        if (!loaded || !*loaded) return std::unexpected(ModelLoadFailure::loadFailed);
        if (engine_) engine_->forgetMemory(ForgetReason::reload);
        engine_ = std::move(*loaded);
        return {};
      })
      .get();
}

std::vector<SpeakerTurn> DiarizationSlot::turns(std::span<const float> samples, const SpeakerRequest& request) {
  // The shared pointer keeps this engine alive if `use` replaces it while the call is working.
  std::shared_ptr<Engine> engine = executor_.submit([this] { return engine_; }).get();
  if (!engine) return {};
  // The slot is free for other calls while the engine works.
  std::vector<SpeakerTurn> turns = engine->turns(samples, request, clock_());
  executor_.submit([this, engine] { restartIdleCheck(engine); }).get();
  return turns;
}

// Must run on the executor, which guards `idleCheck_`. The old thread is joined first, since
// destroying a joinable std::thread ends the process.
void DiarizationSlot::restartIdleCheck(std::shared_ptr<Engine> engine) {
  if (idleCheck_) {
    idleCheck_->cancel.cancel();
    idleCheck_->thread.join();
  }
  idleCheck_ = std::make_unique<IdleCheck>();
  // The check acts on the engine it was started for, even once replaced.
  idleCheck_->thread = std::thread([token = idleCheck_->cancel.token(), engine = std::move(engine), this] {
    sleep_(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(idleLimit)), token);
    // The sleep returns on cancellation as well as on expiry, so the token tells the two apart.
    if (token.isCancelled()) return;
    engine->forgetIfIdle(clock_());
  });
}

}  // namespace nuvaro::worker
