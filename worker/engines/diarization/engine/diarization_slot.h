// The process-wide diarization slot: the loaded diarization engine, its
// replacement when a model is chosen, and the idle check that has the engine
// forget a stream nobody diarizes any more.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <thread>
#include <vector>

#include "platform/tasks/cancellation.h"
#include "platform/tasks/serial_executor.h"
#include "platform/time/date.h"
#include "worker/engines/diarization/engine/sortformer_diarization_engine.h"
#include "worker/protocol/audio.h"
#include "worker/protocol/transcription.h"
#include "worker/protocol/worker_error.h"

namespace nuvaro::worker {

class DiarizationSlot {
 public:
  using Engine = SortformerDiarizationEngine;
  // Builds an engine from a model folder.
  using Loader = std::function<std::expected<std::shared_ptr<Engine>, DiarizerError>(const std::filesystem::path&)>;
  // The wall-clock time now.
  using Clock = std::function<platform::Date()>;
  // Sleeps the duration on the boot-time clock or until the token is cancelled.
  using Sleep = std::function<void(std::chrono::nanoseconds, const platform::CancellationToken&)>;

  static constexpr double idleLimit = 300;

  // A slot with no engine, loading engines from folders, on the real clocks.
  DiarizationSlot();
  DiarizationSlot(Loader loader, Clock clock, Sleep sleep);
  // Cancels the pending idle check and waits for it to end.
  ~DiarizationSlot();
  DiarizationSlot(const DiarizationSlot&) = delete;
  DiarizationSlot& operator=(const DiarizationSlot&) = delete;

  // Loads the model of `choice` again (also when it is the one loaded) and
  // replaces the engine, whose memory is forgotten for reason reload. Fails
  // with loadFailed when the folder is not a file location or its model
  // does not load; the loaded engine then stays.
  std::expected<void, ModelLoadFailure> use(const DiarizationModelChoice& choice);

  // The loaded engine's turns of `samples`; empty when no model is loaded.
  // Each call that reached an engine restarts the idle check.
  std::vector<SpeakerTurn> turns(std::span<const float> samples, const SpeakerRequest& request);

 private:
  struct IdleCheck {
    platform::CancellationSource cancel;
    std::thread thread;
  };
  void restartIdleCheck(std::shared_ptr<Engine> engine);

  Loader loader_;
  Clock clock_;
  Sleep sleep_;
  std::shared_ptr<Engine> engine_;
  std::unique_ptr<IdleCheck> idleCheck_;
  // Last, so that it stops before the fields its closures use are destroyed.
  platform::SerialExecutor executor_;
};

// The wall-clock time now, as seconds since 2001-01-01.
platform::Date wallClockNow();

}  // namespace nuvaro::worker
