// The interface of a batch transcription engine, its failures, and the engine capped by a shared line.
#pragma once

#include <expected>
#include <memory>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/tasks/admission_gate.h"
#include "worker/engines/speech/recognizer/speech_error.h"
#include "worker/engines/speech/whisper/whisper_error.h"
#include "worker/protocol/transcription.h"
#include "worker/protocol/worker_error.h"

namespace nuvaro::worker {

// A failure of the engine's own making, or one of the system recogniser or
// of a Whisper-family recognition engine passed on unchanged.
using TranscriptionFailure = std::variant<WorkerError, speech::SpeechError, whisper::WhisperError>;

// The name of the failure's type, which is all a failed batch transcription replies.
std::string_view typeName(const TranscriptionFailure& failure);

using TranscriptionOutcome = std::expected<std::vector<TranscribedText>, TranscriptionFailure>;

// A place among the transcriptions an engine runs at once, held while
// transcribing; an empty one for an engine without a cap.
using TranscriptionPass = platform::AdmissionGate::Pass;

class TranscriptionEngine {
 public:
  using Admitted = platform::AdmissionGate::Admitted;

  virtual ~TranscriptionEngine() = default;

  // The recognised texts of `samples` (mono float, 16 kHz) in order, offsets
  // in seconds from the first sample. May be called from several threads at once.
  virtual TranscriptionOutcome transcribe(std::span<const float> samples) = 0;

  // A place for one more transcription: the pass at once when there is room
  // (always, for an engine without a cap), else none, and `later` gets the
  // pass, in the order asked, once an earlier transcription has given its
  // place up; waiting holds no thread.
  virtual std::optional<TranscriptionPass> admit(Admitted later) {
    (void)later;
    return TranscriptionPass();
  }

  // Admits, waiting on the calling thread, and transcribes.
  TranscriptionOutcome transcribeInTurn(std::span<const float> samples);
};

// An engine that runs at most as many transcriptions at once as its gate
// lets through, shared with the other engines of the same gate.
class GatedTranscriptionEngine final : public TranscriptionEngine {
 public:
  GatedTranscriptionEngine(std::shared_ptr<TranscriptionEngine> engine, std::shared_ptr<platform::AdmissionGate> gate)
      : engine_(std::move(engine)), gate_(std::move(gate)) {}

  TranscriptionOutcome transcribe(std::span<const float> samples) override { return engine_->transcribe(samples); }
  std::optional<TranscriptionPass> admit(Admitted later) override { return gate_->enter(std::move(later)); }

  const std::shared_ptr<TranscriptionEngine>& engine() const { return engine_; }

 private:
  std::shared_ptr<TranscriptionEngine> engine_;
  std::shared_ptr<platform::AdmissionGate> gate_;
};

}  // namespace nuvaro::worker
