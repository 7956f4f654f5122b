#include "worker/service/process_slots.h"

#include "worker/engines/speech/transcription/engine_loader.h"
#include "worker/engines/speech/transcription/speech_transcriber_engine.h"

namespace nuvaro::worker {

std::shared_ptr<TranscriptionEngineSlot> transcriptionSlot() {
  // A function-local static is made under the language's once-only guard.
  static const auto slot = std::make_shared<TranscriptionEngineSlot>(
      std::make_shared<SpeechTranscriberEngine>("ja-JP"),
      [](const std::optional<TranscriptionModelChoice>& choice, const std::string& languageCode) {
        return EngineLoader::load(choice, languageCode);
      });
  return slot;
}

EmbedderSlot& embedderSlot() {
  static EmbedderSlot slot;
  return slot;
}

}  // namespace nuvaro::worker
