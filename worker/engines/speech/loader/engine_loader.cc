#include "worker/engines/speech/loader/engine_loader.h"

#include "worker/engines/speech/transcription/speech_transcriber_engine.h"
#include "worker/engines/speech/whisper/whisper_engine.h"

namespace nuvaro::worker {

std::expected<std::shared_ptr<TranscriptionEngine>, ModelLoadFailure> EngineLoader::load(
    const std::optional<TranscriptionModelChoice>& choice, const std::string& languageCode) {
  auto locale = SpeechTranscriberEngine::localeFor(languageCode);
  if (!locale) return std::unexpected(ModelLoadFailure::loadFailed);
  const std::string runtime = choice ? choice->runtime : "system";
  if (runtime == "system") return std::make_shared<SpeechTranscriberEngine>(*locale);
  if (runtime == "coreml" && choice) {
    auto engine = WhisperEngine::make(choice->directory, languageCode);
    if (!engine) return std::unexpected(ModelLoadFailure::loadFailed);
    return *engine;
  }
  return std::unexpected(ModelLoadFailure::loadFailed);
}

}  // namespace nuvaro::worker
