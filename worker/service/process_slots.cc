/*
 * Hands out the engine slots that the whole process shares. An accessor builds its object on the
 * first call and gives back that same object afterwards, so connections on different threads meet
 * at one slot of each kind. The answer slot draws its loader from the runtime accessor next to it;
 * the other slots stand alone.
 */
#include "worker/service/process_slots.h"

#include <chrono>

#include "worker/engines/answer/llama/llama_local_model_runtime.h"
#include "worker/engines/answer/mlx_answer_engine.h"
#include "worker/engines/language/foundation_models_engine.h"
#include "worker/engines/speech/loader/engine_loader.h"
#include "worker/engines/speech/transcription/speech_transcriber_engine.h"

namespace nuvaro::worker {

// Each slot is a function-local static, made under the language's once-only
// guard, and held through a pointer that is never deleted, so that no slot
// goes away under a detached task at exit.

std::shared_ptr<TranscriptionEngineSlot> transcriptionSlot() {
  // The outer pointer keeps one reference for good, so the count cannot reach zero when callers
  // drop their copies.
  static const auto* const slot = new std::shared_ptr<TranscriptionEngineSlot>(std::make_shared<TranscriptionEngineSlot>(
      std::make_shared<SpeechTranscriberEngine>("ja-JP"),
      [](const std::optional<TranscriptionModelChoice>& choice, const std::string& languageCode) {
        return EngineLoader::load(choice, languageCode);
      }));
  return *slot;
}

DiarizationSlot& diarizationSlot() {
  static auto* const slot = new DiarizationSlot();
  return *slot;
}

EmbedderSlot& embedderSlot() {
  static auto* const slot = new EmbedderSlot();
  return *slot;
}

UserVoiceSlot& userVoiceSlot() {
  static auto* const slot = new UserVoiceSlot();
  return *slot;
}

RememberedVoiceSlot& rememberedVoiceSlot() {
  static auto* const slot = new RememberedVoiceSlot();
  return *slot;
}

std::shared_ptr<LocalModelRuntime> localModelRuntime() { return llamaLocalModelRuntime(); }

AnswerEngineSlot& answerSlot(const std::shared_ptr<const SystemLanguageModel>& languageModel) {
  using namespace std::chrono_literals;
  // The factory copies the shared pointer, because the slot outlives this call and the caller's
  // reference. On later calls the initialiser is skipped and the argument goes unread.
  static auto* const slot = new AnswerEngineSlot(
      [languageModel]() -> std::shared_ptr<AnswerEngine> {
        return std::make_shared<FoundationModelsEngine>(60s, 300s, languageModel);
      },
      localModelLoader(localModelRuntime()), AnswerEngineSlot::kWorkerLimits);
  return *slot;
}

}  // namespace nuvaro::worker
