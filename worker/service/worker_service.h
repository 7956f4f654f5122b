// The service of one connection: it turns each WorkerXPC message into its
// road, on the reader thread only converting arguments and queuing one
// task, and holds the connection's enricher, callback and live previews.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>

#include "platform/ipc/connection.h"
#include "worker/engines/language/foundation_models_engine.h"
#include "worker/engines/speech/preview/preview_streams.h"
#include "worker/service/app_callback.h"
#include "worker/service/preview_commands.h"
#include "worker/service/service_tasks.h"

namespace nuvaro::worker {

class WorkerService {
 public:
  // Creates the connection's previews (reaching the transcription slot for
  // their language) and starts their command consumer. `callback` is none
  // when the host exports no WorkerCallbackXPC: its texts are then dropped.
  // `languageModel` is behind enrichment, supersede and built-in answers;
  // `tasks` runs the work of the calls. A preview waiting for a recogniser
  // keeps at most `previewWaitingSamples` of its audio.
  WorkerService(std::optional<AppCallback> callback, std::shared_ptr<const SystemLanguageModel> languageModel,
                std::shared_ptr<ServiceTasks> tasks,
                std::size_t previewWaitingSamples = SpeechTranscriberPreview::kDefaultWaitingSamples);
  WorkerService(const WorkerService&) = delete;
  WorkerService& operator=(const WorkerService&) = delete;

  // One message of WorkerXPC, on the connection's reader thread; never
  // waits. `reply` is present exactly for the replying methods, each of
  // which replies once on every road.
  void receive(platform::ipc::Message message, std::optional<platform::ipc::ReplySender> reply);

  // The connection has ended: every live preview ends and the consumer
  // stops; later preview messages change nothing.
  void invalidated();

 private:
  WorkerService(std::optional<AppCallback> callback, std::shared_ptr<const SystemLanguageModel> languageModel,
                std::shared_ptr<ServiceTasks> tasks, std::size_t previewWaitingSamples, PreviewCommandStream commands);

  const std::shared_ptr<const SystemLanguageModel> languageModel_;
  const std::shared_ptr<ServiceTasks> tasks_;
  const FoundationModelsEngine enricher_;
  const std::optional<AppCallback> callback_;
  const std::shared_ptr<PreviewStreams> previews_;
  const PreviewCommandStream::Continuation previewCommands_;
};

}  // namespace nuvaro::worker
