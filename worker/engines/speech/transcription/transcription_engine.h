// The interface of a batch transcription engine and the failures it passes on.
#pragma once

#include <expected>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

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

class TranscriptionEngine {
 public:
  virtual ~TranscriptionEngine() = default;

  // The recognised texts of `samples` (mono float, 16 kHz) in order, offsets
  // in seconds from the first sample. May be called from several threads at once.
  virtual TranscriptionOutcome transcribe(std::span<const float> samples) = 0;
};

}  // namespace nuvaro::worker
