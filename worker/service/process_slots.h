// The engine slots of the whole process: each made once, on its first use,
// and shared by every connection until the process ends.
#pragma once

#include <memory>

#include "worker/engines/speech/transcription/transcription_engine_slot.h"
#include "worker/service/embedder_slot.h"

namespace nuvaro::worker {

// The transcription slot: the system recogniser for "ja-JP" at first, its
// changes loaded by EngineLoader. Safe to call from several threads at once.
std::shared_ptr<TranscriptionEngineSlot> transcriptionSlot();

// The embedder slot, with no engine until an embedding request makes one.
EmbedderSlot& embedderSlot();

}  // namespace nuvaro::worker
