// The engine slots of the whole process: each made once, on its first use,
// and shared by every connection until the process ends.
#pragma once

#include <memory>

#include "worker/engines/answer/answer_engine_slot.h"
#include "worker/engines/answer/local_model_runtime.h"
#include "worker/engines/diarization/engine/diarization_slot.h"
#include "worker/engines/language/system_language_model.h"
#include "worker/engines/speech/transcription/transcription_engine_slot.h"
#include "worker/engines/voice/slots/remembered_voice_slot.h"
#include "worker/engines/voice/slots/user_voice_slot.h"
#include "worker/service/embedder_slot.h"

namespace nuvaro::worker {

// The slots below are safe to reach from several threads at once, also on
// their first use, and are never destroyed: tasks still running when the
// process ends may go on using them.

// The transcription slot: the system recogniser for "ja-JP" at first, its
// changes loaded by EngineLoader.
std::shared_ptr<TranscriptionEngineSlot> transcriptionSlot();

// The diarization slot, with no model until the host chooses one.
DiarizationSlot& diarizationSlot();

// The embedder slot, with no engine until an embedding request makes one.
EmbedderSlot& embedderSlot();

// The user-voice slot: no model, no voice.
UserVoiceSlot& userVoiceSlot();

// The remembered-voice slot: no model, no voices.
RememberedVoiceSlot& rememberedVoiceSlot();

// The runtime that loads the downloaded answer models.
std::shared_ptr<LocalModelRuntime> localModelRuntime();

// The answer slot: the built-in engine over `languageModel` until the host
// chooses a downloaded model, then that model over localModelRuntime(), with
// the worker's limits. The first call's `languageModel` is the one kept;
// every caller passes the process's one model.
AnswerEngineSlot& answerSlot(const std::shared_ptr<const SystemLanguageModel>& languageModel);

}  // namespace nuvaro::worker
