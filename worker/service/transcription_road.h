// The batch transcription road: begin notices, decoding, transcription,
// speaker work under a wall-clock budget, the reply, then end notices.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "platform/ipc/connection.h"
#include "worker/engines/answer/answer_engine_slot.h"
#include "worker/engines/speech/preview/preview_streams.h"
#include "worker/service/service_tasks.h"

namespace nuvaro::worker {

// The wall-clock budget of the voice work for `sampleCount` samples: half
// the audio's duration, never less than 2 seconds.
std::chrono::duration<double> voiceWorkBudget(std::size_t sampleCount);

// Runs one transcription request to its reply: the result's JSON, or the
// name of the failing error's type and no data. The turns, user flags and
// voice matches come from the process's speaker slots. `answers` pause and
// `previews` drop their audio until the end notices, which `tasks` runs
// after the reply on every road, apart from the calls. When the engine runs
// as many transcriptions as it takes at once, the call waits in its line
// holding no thread, and goes on among the calls of `tasks` once let in.
void runTranscription(std::string pcm, std::optional<std::string> speakers, std::shared_ptr<PreviewStreams> previews,
                      AnswerEngineSlot& answers, ServiceTasks& tasks, platform::ipc::ReplySender reply);

}  // namespace nuvaro::worker
