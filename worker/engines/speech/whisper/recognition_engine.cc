/*
 * Supplies a factory that creates no engine: each call returns the same error, whatever the
 * configuration.
 */
#include "worker/engines/speech/whisper/recognition_engine.h"

namespace nuvaro::worker::whisper {

std::expected<std::unique_ptr<RecognitionEngine>, WhisperError> systemRecognitionEngine(const EngineConfiguration&) {
  return std::unexpected(WhisperError{"no Whisper-family runtime on this system"});
}

}  // namespace nuvaro::worker::whisper
