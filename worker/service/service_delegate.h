// What configures each accepted connection: the two interfaces, the
// optional host callback, one WorkerService as the connection's handler,
// and the invalidation that ends its previews.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>

#include "platform/ipc/connection.h"
#include "worker/engines/language/system_language_model.h"
#include "worker/engines/speech/preview/speech_transcriber_preview.h"
#include "worker/service/service_tasks.h"

namespace nuvaro::worker {

struct ServiceDelegate {
  // WorkerXPC exported, WorkerCallbackXPC expected back; the connections
  // made with one endpoint share one budget of `payloadBytesInFlight`, and
  // each closes a peer that stalls mid-frame for `frameStallLimit` or whose
  // frame waits `roomWait` for room.
  static platform::ipc::Endpoint endpoint(std::size_t payloadBytesInFlight = platform::ipc::kMaxInFlightPayloadBytes,
                                          std::chrono::milliseconds frameStallLimit = platform::ipc::kDefaultFrameStallLimit,
                                          std::chrono::milliseconds roomWait = platform::ipc::kDefaultRoomWaitLimit);

  // Makes the service of each connection the transport accepted (its peer
  // already checked to run as this user), over `languageModel`, all of them
  // running their calls' work on `tasks`, their waiting previews keeping
  // at most `previewWaitingSamples` each.
  static platform::ipc::Configure configure(
      std::shared_ptr<const SystemLanguageModel> languageModel, std::shared_ptr<ServiceTasks> tasks,
      std::size_t previewWaitingSamples = SpeechTranscriberPreview::kDefaultWaitingSamples);
};

}  // namespace nuvaro::worker
