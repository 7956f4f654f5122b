/*
 * Picks a transcription engine by runtime name, once the language has been found to have a locale.
 * System engines are returned as they are, while Whisper engines are wrapped with one gate shared
 * by the whole process. That gate is made on the first successful Whisper load, from the limit set
 * by then.
 */
#include "worker/engines/speech/loader/engine_loader.h"

#include <mutex>

#include "worker/engines/speech/transcription/speech_transcriber_engine.h"
#include "worker/engines/speech/whisper/whisper_engine.h"

namespace nuvaro::worker {
namespace {

struct WhisperBatches {
  // Guards both fields below, since loads and the setting of the limit may come from different
  // threads.
  std::mutex mutex;
  std::size_t limit = EngineLoader::kDefaultWhisperBatches;
  std::shared_ptr<platform::AdmissionGate> gate;  // made with the limit on the first load
};

WhisperBatches& whisperBatches() {
  static WhisperBatches batches;
  return batches;
}

// One line for every Whisper-family engine of the process: an engine a
// change replaced may still be finishing its transcriptions.
std::shared_ptr<platform::AdmissionGate> whisperBatchGate() {
  WhisperBatches& batches = whisperBatches();
  std::lock_guard lock(batches.mutex);
  if (!batches.gate) batches.gate = std::make_shared<platform::AdmissionGate>(batches.limit);
  return batches.gate;
}

}  // namespace

void EngineLoader::setWhisperBatchLimit(std::size_t concurrent) {
  WhisperBatches& batches = whisperBatches();
  std::lock_guard lock(batches.mutex);
  // Tested under the same lock that whisperBatchGate() takes, so a limit is either in place before
  // the gate is made or ignored.
  if (!batches.gate) batches.limit = concurrent;
}

std::expected<std::shared_ptr<TranscriptionEngine>, ModelLoadFailure> EngineLoader::load(
    const std::optional<TranscriptionModelChoice>& choice, const std::string& languageCode) {
  // Comes before the runtime is looked at, so a language without a locale fails for Whisper models
  // too, although they are given the bare language code.
  auto locale = SpeechTranscriberEngine::localeFor(languageCode);
  if (!locale) return std::unexpected(ModelLoadFailure::loadFailed);
  const std::string runtime = choice ? choice->runtime : "system";
  if (runtime == "system") return std::make_shared<SpeechTranscriberEngine>(*locale);
  if (runtime == "coreml" && choice) {
    auto engine = WhisperEngine::make(choice->directory, languageCode);
    if (!engine) return std::unexpected(ModelLoadFailure::loadFailed);
    // Reached only with a loaded model, so a failed load never makes the gate and leaves the limit
    // open to change.
    return std::make_shared<GatedTranscriptionEngine>(std::move(*engine), whisperBatchGate());
  }
  return std::unexpected(ModelLoadFailure::loadFailed);
}

}  // namespace nuvaro::worker
