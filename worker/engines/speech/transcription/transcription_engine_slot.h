// The process-wide transcription slot: the loaded batch engine, and the
// model and language changes applied to it one after another.
#pragma once

#include <deque>
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/tasks/serial_executor.h"
#include "worker/engines/speech/transcription/transcription_engine.h"
#include "worker/protocol/transcription.h"
#include "worker/protocol/worker_error.h"

namespace nuvaro::worker {

class TranscriptionEngineSlot {
 public:
  // Builds the engine of a configuration; may block while it loads.
  using Loader = std::function<std::expected<std::shared_ptr<TranscriptionEngine>, ModelLoadFailure>(
      const std::optional<TranscriptionModelChoice>& model, const std::string& languageCode)>;

  // A slot serving `initial`, configured as the system recogniser for "ja".
  TranscriptionEngineSlot(std::shared_ptr<TranscriptionEngine> initial, Loader loader);
  // Changes still waiting are never answered; destroy the slot only when no
  // caller waits on it.
  ~TranscriptionEngineSlot() = default;
  TranscriptionEngineSlot(const TranscriptionEngineSlot&) = delete;
  TranscriptionEngineSlot& operator=(const TranscriptionEngineSlot&) = delete;

  // The language of the loaded engine (not of a change still pending).
  std::string language();

  // The loaded engine's texts for `samples`, passed on unchanged. Runs on the
  // calling thread without waiting for pending changes; the engine in place
  // at the call serves it even if a change replaces it meanwhile, once it has
  // room for it (see `admit`).
  TranscriptionOutcome transcribe(std::span<const float> samples);

  // The engine in place at the call, with its place for one transcription.
  struct Admission {
    std::shared_ptr<TranscriptionEngine> engine;
    TranscriptionPass pass;
  };
  // The engine loaded now and its place: at once when it has room, else
  // none, and `later` gets both once it has (on the thread that made the
  // room; it should only hand the work on). Waiting holds no thread.
  std::optional<Admission> admit(std::move_only_function<void(Admission)> later);

  // Switches to `choice` ("system": the system recogniser) and waits until
  // the change was applied, was found unnecessary or failed. Fails with
  // superseded when a later model change overtook it, and with loadFailed
  // when its engine did not load or warm up.
  std::expected<void, ModelLoadFailure> use(const TranscriptionModelChoice& choice);

  // Switches to `languageCode` like `use`. Fails with loadFailed at once,
  // changing nothing, for a code other than "ja" and "en".
  std::expected<void, ModelLoadFailure> useLanguage(std::string_view languageCode);

  // The same two, handing the outcome to `done` instead of waiting: a
  // change waiting behind earlier ones holds no thread. `done` runs once,
  // on a thread of the slot's, and must not wait on the slot.
  using Done = std::move_only_function<void(std::expected<void, ModelLoadFailure> outcome)>;
  void use(const TranscriptionModelChoice& choice, Done done);
  void useLanguage(std::string_view languageCode, Done done);

 private:
  friend struct TranscriptionEngineSlotTestPeer;  // counts waiting changes, to order tests

  struct Target {
    std::optional<TranscriptionModelChoice> model;  // none: the system recogniser
    std::string language;
    bool operator==(const Target&) const = default;
  };
  struct Change {
    bool isModel = true;  // replaces the model part; otherwise the language part
    std::optional<TranscriptionModelChoice> model;
    std::string language;
    Target applied(Target target) const;
  };
  using Outcome = std::expected<void, ModelLoadFailure>;
  struct Pending {
    Change change;
    Done done;
  };

  void enqueue(Change change, Done done);
  // Waits on the calling thread for the outcome of the asynchronous form.
  template <class Start>
  static Outcome waited(Start start);
  // On the executor: applies the oldest waiting change unless one is being applied.
  void applyNext();
  void finish(Outcome outcome);

  std::shared_ptr<TranscriptionEngine> engine_;
  Target current_;
  Target wanted_;
  std::deque<Pending> pending_;  // the chain of changes, oldest first
  bool applying_ = false;
  Loader loader_;
  // Last, so that it stops before the fields its closures use are destroyed.
  platform::SerialExecutor executor_;
};

}  // namespace nuvaro::worker
