#include "worker/engines/speech/transcription/engine_loader.h"

#include "worker/engines/speech/transcription/speech_transcriber_engine.h"

namespace nuvaro::worker {

std::expected<std::shared_ptr<TranscriptionEngine>, ModelLoadFailure> EngineLoader::load(
    const std::optional<TranscriptionModelChoice>& choice, const std::string& languageCode) {
  auto locale = SpeechTranscriberEngine::localeFor(languageCode);
  if (!locale) return std::unexpected(ModelLoadFailure::loadFailed);
  const std::string runtime = choice ? choice->runtime : "system";
  if (runtime == "system") return std::make_shared<SpeechTranscriberEngine>(*locale);
  // "coreml" names a Whisper-family model folder, and no such runtime exists
  // on this system; every other runtime is unknown.
  return std::unexpected(ModelLoadFailure::loadFailed);
}

}  // namespace nuvaro::worker
