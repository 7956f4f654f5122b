#include "worker/engines/speech/transcription/transcription_engine.h"

namespace nuvaro::worker {

std::string_view typeName(const TranscriptionFailure& failure) {
  return std::holds_alternative<WorkerError>(failure) ? WorkerError::kTypeName : speech::SpeechError::kTypeName;
}

}  // namespace nuvaro::worker
