// The host's client of NuvaroWorker: one typed call per WorkerXPC method,
// each giving the raw reply and a decoded one, and the two WorkerCallbackXPC
// callbacks registered per connection.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include "platform/ipc/connection.h"
#include "worker/protocol/answer.h"
#include "worker/protocol/audio.h"
#include "worker/protocol/embedding.h"
#include "worker/protocol/enrichment.h"
#include "worker/protocol/remembered_voice.h"
#include "worker/protocol/supersede.h"
#include "worker/protocol/transcription.h"
#include "worker/protocol/user_voice.h"
#include "worker/protocol/worker_error.h"

namespace nuvaro::worker {

// The failure type of a method whose reply carries no failure text.
struct NoFailure {
  bool operator==(const NoFailure&) const = default;
};

// The reply of one call. `raw` is none when the connection was lost before
// the reply came. `decoded` holds the result; or the failure of the method's
// type: its `disconnected` when the connection was lost (none for a type
// without that case), the case a failure text names through the type's
// raw-value look-up (none for a text that names no case), and none for
// reply data that does not decode or a reply with neither data nor text.
template <class Value, class Failure>
struct Outcome {
  std::optional<platform::ipc::Reply> raw;
  std::expected<Value, std::optional<Failure>> decoded;
};

// An empty or status reply has no value beyond success.
struct Done {
  bool operator==(const Done&) const = default;
};

template <class Value, class Failure>
using Completion = std::function<void(Outcome<Value, Failure>)>;

// What the host exports back; either may be left empty. Both run on the
// connection's reader thread and must not block.
struct WorkerCallbacks {
  std::function<void(std::string turnID, std::string text)> answerChunk;
  std::function<void(std::string previewID, std::string text)> previewText;
};

// Whether a call was sent, and why not.
using Sent = std::expected<void, platform::ipc::SendError>;

class WorkerClient {
 public:
  // Connects to the worker listening at `path`; the hello says whether the
  // client exports WorkerCallbackXPC (when either callback is set).
  // `onInvalidated` runs once when the connection ends.
  static std::expected<std::unique_ptr<WorkerClient>, platform::ipc::IpcError> connect(
      const std::string& path, WorkerCallbacks callbacks = {}, std::function<void()> onInvalidated = {});

  // Connects, first starting `program` when nothing listens at `path`.
  static std::expected<std::unique_ptr<WorkerClient>, platform::ipc::IpcError> launch(
      const std::string& program, const std::string& path, WorkerCallbacks callbacks = {},
      std::function<void()> onInvalidated = {});

  // Over the host's end of a socketpair whose other end the worker adopted.
  static std::expected<std::unique_ptr<WorkerClient>, platform::ipc::IpcError> overSocket(
      int fd, WorkerCallbacks callbacks = {}, std::function<void()> onInvalidated = {});

  // Ends the connection; calls in flight end with their type's disconnected.
  ~WorkerClient();
  void invalidate();
  bool isValid() const;

  // Each call fails, and never completes, when it is not sent: `unsendable`
  // when its argument cannot be (a JSON argument that does not encode, such
  // as a non-finite float, a text that is not UTF-8, or data over the frame
  // cap); `queueFull` while more than the connection's queue cap waits to be
  // written because the worker reads slowly (it holds reading back while
  // its payload budget is spent): the connection and the calls already sent
  // go on, and a call made later is sent. Completions run on the
  // connection's reader thread, or at once on this thread when the
  // connection has already ended.
  Sent ping(Completion<Done, NoFailure> completion);
  // A failed transcription replies the thrown error's type name; it decodes
  // as WorkerError::transcriptionFailed with that name as its message.
  Sent transcribe(std::span<const std::byte> pcm, const std::optional<SpeakerRequest>& speakers,
                  Completion<TranscriptionResult, WorkerError> completion);
  Sent enrich(const EnrichmentRequest& request, Completion<GeneratedEnrichment, EnrichmentFailure> completion);
  Sent languageModelAvailability(Completion<LanguageModelAvailability, NoFailure> completion);
  Sent judgeSupersede(const SupersedeRequest& request, Completion<GeneratedSupersedes, EnrichmentFailure> completion);
  Sent useTranscriptionModel(const TranscriptionModelChoice& choice, Completion<Done, ModelLoadFailure> completion);
  Sent useTranscriptionLanguage(const std::string& code, Completion<Done, ModelLoadFailure> completion);
  Sent useDiarizationModel(const DiarizationModelChoice& choice, Completion<Done, ModelLoadFailure> completion);
  Sent embed(const EmbedRequest& request, Completion<EmbedResult, EnrichmentFailure> completion);
  Sent respond(const AssistantTurn& turn, Completion<AssistantReply, AnswerFailure> completion);
  Sent cancelTurn(const std::string& turnID);
  Sent useAnswerModel(const AnswerModelChoice& choice, Completion<Done, ModelLoadFailure> completion);
  Sent transcribePreview(const std::string& previewID, std::span<const std::byte> pcm);
  Sent endPreview(const std::string& previewID);
  Sent makeUserVoice(const UserVoiceRequest& request, Completion<UserVoice, UserVoiceFailure> completion);
  // No choice clears the user's voice.
  Sent useUserVoice(const std::optional<UserVoiceChoice>& choice, Completion<Done, UserVoiceFailure> completion);
  // No choice clears the remembered voices.
  Sent useRememberedVoices(const std::optional<RememberedVoicesChoice>& choice, Completion<Done, UserVoiceFailure> completion);
  Sent takeConversationVoices(const std::string& streamID, Completion<ConversationVoices, NoFailure> completion);

  // The transport connection, for callers that speak raw messages.
  const std::shared_ptr<platform::ipc::Connection>& connection() const { return connection_; }

 private:
  explicit WorkerClient(std::shared_ptr<platform::ipc::Connection> connection) : connection_(std::move(connection)) {}
  std::shared_ptr<platform::ipc::Connection> connection_;
};

}  // namespace nuvaro::worker
