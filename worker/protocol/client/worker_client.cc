/*
 * Turns typed calls into messages on one connection and turns the replies back into typed
 * outcomes. A method encodes its arguments, names the selector through message, and passes the
 * connection a reply handler built by dataReply or statusReply, which fits the untyped reply to
 * the method's value and failure types. An argument that does not encode stops the call before it
 * reaches the connection, and the completion is then dropped unused. In the other direction,
 * handlersFor routes incoming messages to the host's callbacks. The connection is the only state
 * the client holds.
 */
#include "worker/protocol/client/worker_client.h"

#include "worker/protocol/xpc_interfaces.h"
#include "worker/protocol/xpc_protocols.h"

namespace nuvaro::worker {
namespace {

using platform::ipc::Argument;
using platform::ipc::Message;
using platform::ipc::Reply;

// How a failure type reads a failure text, and its case for a lost connection.
template <class Failure>
struct FailureText;

// The primary template is only declared, so a call with a failure type that has no specialization
// here does not compile. This one looks the text up in a table of raw values, and a text that
// matches no case gives none.
template <>
struct FailureText<EnrichmentFailure> {
  static std::optional<EnrichmentFailure> read(std::string_view text) {
    return platform::caseForRawValue(kEnrichmentFailureRawValues, text);
  }
  static std::optional<EnrichmentFailure> disconnected() { return EnrichmentFailure::disconnected; }
};
// This failure is a struct of a case and an optional detail, so it has its own parser in place of
// the table look-up. The detail stays empty for a lost connection.
template <>
struct FailureText<AnswerFailure> {
  static std::optional<AnswerFailure> read(std::string_view text) { return AnswerFailure::fromRawValue(text); }
  static std::optional<AnswerFailure> disconnected() { return AnswerFailure{AnswerFailure::Case::disconnected, std::nullopt}; }
};
template <>
struct FailureText<ModelLoadFailure> {
  static std::optional<ModelLoadFailure> read(std::string_view text) {
    return platform::caseForRawValue(kModelLoadFailureRawValues, text);
  }
  static std::optional<ModelLoadFailure> disconnected() { return ModelLoadFailure::disconnected; }
};
// With none for a lost connection, decoded alone cannot tell it from an unreadable reply. Callers
// have to look at raw, which is absent only in the first case.
template <>
struct FailureText<UserVoiceFailure> {
  static std::optional<UserVoiceFailure> read(std::string_view text) {
    return platform::caseForRawValue(kUserVoiceFailureRawValues, text);
  }
  static std::optional<UserVoiceFailure> disconnected() { return std::nullopt; }  // the type has no such case
};
// Reading accepts every text and keeps it as the message, so a transcription failure that carries
// text always has a value. "WorkerError" in the reply becomes a failure whose message is
// "WorkerError".
template <>
struct FailureText<WorkerError> {
  // The text is the name of the thrown error's type.
  static std::optional<WorkerError> read(std::string_view text) { return WorkerError::transcriptionFailed(std::string(text)); }
  static std::optional<WorkerError> disconnected() { return WorkerError::disconnected(); }
};
// Lets methods without failure text share the same reply handlers: whatever goes wrong, the
// failure is none.
template <>
struct FailureText<NoFailure> {
  static std::optional<NoFailure> read(std::string_view) { return std::nullopt; }
  static std::optional<NoFailure> disconnected() { return std::nullopt; }
};

// Builds the outcome of every unsuccessful call. The failure is itself optional, so
// std::unexpected(std::nullopt) means that the call failed without a case to name.
template <class Value, class Failure>
Outcome<Value, Failure> failed(std::optional<Reply> raw, std::optional<Failure> failure) {
  return {std::move(raw), std::unexpected(std::move(failure))};
}

// A data-or-failure reply: the result's JSON, or a failure text.
template <class Value, class Failure>
std::function<void(std::optional<Reply>)> dataReply(Completion<Value, Failure> completion) {
  // The handler owns the completion, because the reply may come long after the calling method has
  // returned.
  return [completion = std::move(completion)](std::optional<Reply> reply) {
    // An absent reply means that the connection ended first, so the failure type supplies its own
    // value for that.
    if (!reply) return completion(failed<Value, Failure>(std::nullopt, FailureText<Failure>::disconnected()));
    // Data is looked at before text, so a reply that carried both would be decoded as a result.
    if (reply->data) {
      // Decoding finishes before the reply is moved into the outcome. If decoding fails, the raw
      // reply is still passed on, so the caller can inspect the bytes.
      auto value = Value::decode(*reply->data);
      if (!value) return completion(failed<Value, Failure>(std::move(reply), std::nullopt));
      return completion(Outcome<Value, Failure>{std::move(reply), std::move(*value)});
    }
    if (reply->text) {
      // Read in a statement of its own: function arguments are evaluated in no fixed order, so
      // reading the text inside the call below could happen after the reply had been moved away.
      auto failure = FailureText<Failure>::read(*reply->text);
      return completion(failed<Value, Failure>(std::move(reply), std::move(failure)));
    }
    // Neither data nor text, so there is no value to give and no failure to name.
    completion(failed<Value, Failure>(std::move(reply), std::nullopt));
  };
}

// A status or empty reply: no text is success.
template <class Failure>
std::function<void(std::optional<Reply>)> statusReply(Completion<Done, Failure> completion) {
  return [completion = std::move(completion)](std::optional<Reply> reply) {
    if (!reply) return completion(failed<Done, Failure>(std::nullopt, FailureText<Failure>::disconnected()));
    // Only the text decides. For example "loadFailed" from a model call gives that failure case,
    // while an unknown text still fails, but with none. Data in the reply is not looked at, though
    // it stays available in raw.
    if (reply->text) {
      auto failure = FailureText<Failure>::read(*reply->text);
      return completion(failed<Done, Failure>(std::move(reply), std::move(failure)));
    }
    completion(Outcome<Done, Failure>{std::move(reply), Done{}});
  };
}

// Copies the span, so the caller's buffer is not needed once the call has returned. The length is
// passed along, so zero bytes inside the audio do not cut it short.
std::string bytesOf(std::span<const std::byte> bytes) {
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// None means that the value does not encode, and the calling method then returns unsendable
// without touching the connection.
template <class T>
std::optional<Argument> jsonArgument(const T& value) {
  auto encoded = value.encoded();
  if (!encoded) return std::nullopt;
  return Argument::data(std::move(*encoded));
}

// Keeps two kinds of nothing apart: no choice gives an argument marked absent, which is sent,
// while a choice that does not encode gives none, which stops the call.
template <class T>
std::optional<Argument> optionalJsonArgument(const std::optional<T>& value) {
  if (!value) return Argument::absent();
  return jsonArgument(*value);
}

// The selector comes from the method's declaration, so the names live in one place. The arguments
// are matched by position and must follow the selector's order: transcribePreviewWithId:pcm: takes
// the id first, then the audio.
Message message(WorkerMethod method, std::vector<Argument> arguments) {
  return Message{std::string(declaration(method).selector), std::move(arguments)};
}

// The returned handlers own the callbacks for as long as the connection keeps them. The reply
// sender is ignored, since neither callback gives an answer.
platform::ipc::Handlers handlersFor(WorkerCallbacks callbacks, std::function<void()> onInvalidated) {
  return {[callbacks = std::move(callbacks)](Message message, std::optional<platform::ipc::ReplySender>) {
            // Both callbacks take an id and a text, so two arguments are read before the method is
            // looked up. A new callback with fewer arguments would need these reads moved into its
            // own branch.
            auto& first = message.arguments[0].bytes;
            auto& second = message.arguments[1].bytes;
            const auto callback = workerCallback(message.method);
            // The host may set just one callback while the interface covers both, and calling an
            // empty std::function throws. A message for an unset callback, or for a method that is
            // neither of the two, is dropped.
            if (callback == WorkerCallback::answerChunk && callbacks.answerChunk) {
              callbacks.answerChunk(std::move(first), std::move(second));
            } else if (callback == WorkerCallback::previewText && callbacks.previewText) {
              callbacks.previewText(std::move(first), std::move(second));
            }
          },
          std::move(onInvalidated)};
}

// Describes the two directions: what this side exports, and the worker interface it calls. One
// callback is enough to export the interface, and with none set the export is null, which the
// worker can see as a peer without an interface.
platform::ipc::Endpoint endpointFor(const WorkerCallbacks& callbacks) {
  const bool exports = callbacks.answerChunk || callbacks.previewText;
  return {exports ? workerCallbackXPCInterface() : nullptr, workerXPCInterface()};
}

using Made = std::expected<std::unique_ptr<WorkerClient>, platform::ipc::IpcError>;

// Shared by the methods that encode JSON, so that each reports a failed encoding in the same way.
std::unexpected<platform::ipc::SendError> unsendable() { return std::unexpected(platform::ipc::SendError::unsendable); }

}  // namespace

Made WorkerClient::connect(const std::string& path, WorkerCallbacks callbacks, std::function<void()> onInvalidated) {
  // Must come before the next statement, which moves the callbacks away; afterwards the check for
  // set callbacks could find them empty. The other two factories keep the same order.
  auto endpoint = endpointFor(callbacks);
  auto connection = platform::ipc::Connection::connect(path, std::move(endpoint), handlersFor(std::move(callbacks), std::move(onInvalidated)));
  if (!connection) return std::unexpected(connection.error());
  // Uses new because the constructor is private and std::make_unique could not reach it.
  return std::unique_ptr<WorkerClient>(new WorkerClient(std::move(*connection)));
}

// Differs from connect only in giving the transport a program to start. Callbacks and errors are
// handled the same way.
Made WorkerClient::launch(const std::string& program, const std::string& path, WorkerCallbacks callbacks,
                          std::function<void()> onInvalidated) {
  auto endpoint = endpointFor(callbacks);
  auto connection = platform::ipc::Connection::launch(program, path, std::move(endpoint),
                                                      handlersFor(std::move(callbacks), std::move(onInvalidated)));
  if (!connection) return std::unexpected(connection.error());
  return std::unique_ptr<WorkerClient>(new WorkerClient(std::move(*connection)));
}

// For a descriptor that is already connected, so no path is involved.
Made WorkerClient::overSocket(int fd, WorkerCallbacks callbacks, std::function<void()> onInvalidated) {
  auto endpoint = endpointFor(callbacks);
  auto connection = platform::ipc::Connection::client(fd, std::move(endpoint), handlersFor(std::move(callbacks), std::move(onInvalidated)));
  if (!connection) return std::unexpected(connection.error());
  return std::unique_ptr<WorkerClient>(new WorkerClient(std::move(*connection)));
}

// The connection is shared and connection() hands it out, so dropping this reference might not end
// it. Invalidating explicitly makes the client's lifetime decide, whoever else still holds the
// pointer.
WorkerClient::~WorkerClient() { connection_->invalidate(); }

void WorkerClient::invalidate() { connection_->invalidate(); }

// A snapshot: the connection can end right after this returns, so callers must still handle a
// disconnected outcome.
bool WorkerClient::isValid() const { return connection_->isValid(); }

// Carries no arguments and expects an empty reply. Its reply also shows that the worker has got
// past the messages sent before it, which the tests rely on.
Sent WorkerClient::ping(Completion<Done, NoFailure> completion) {
  return connection_->call(message(WorkerMethod::ping, {}), statusReply(std::move(completion)));
}

Sent WorkerClient::transcribe(std::span<const std::byte> pcm, const std::optional<SpeakerRequest>& speakers,
                              Completion<TranscriptionResult, WorkerError> completion) {
  // Settled before the audio is copied, so a speaker request that does not encode costs no copy.
  // Without speakers the argument is sent as absent and the worker still receives two arguments.
  auto speakerArgument = optionalJsonArgument(speakers);
  if (!speakerArgument) return unsendable();
  return connection_->call(message(WorkerMethod::transcribe, {Argument::data(bytesOf(pcm)), std::move(*speakerArgument)}),
                           dataReply(std::move(completion)));
}

// The value and failure types for decoding come from the completion's own type, so dataReply needs
// no explicit template arguments.
Sent WorkerClient::enrich(const EnrichmentRequest& request, Completion<GeneratedEnrichment, EnrichmentFailure> completion) {
  auto argument = jsonArgument(request);
  if (!argument) return unsendable();
  return connection_->call(message(WorkerMethod::enrich, {std::move(*argument)}), dataReply(std::move(completion)));
}

// Handles its reply itself because the answer is plain text: dataReply would read that text as a
// failure, and so would statusReply.
Sent WorkerClient::languageModelAvailability(Completion<LanguageModelAvailability, NoFailure> completion) {
  return connection_->call(message(WorkerMethod::languageModelAvailability, {}),
                           [completion = std::move(completion)](std::optional<Reply> reply) {
                             std::optional<LanguageModelAvailability> answer;
                             // A lost connection, a reply without text and an unknown word all
                             // leave the answer empty, and raw tells them apart. The text
                             // "deviceNotEligible" gives the case of that name.
                             if (reply && reply->text) {
                               answer = platform::caseForRawValue(kLanguageModelAvailabilityRawValues, *reply->text);
                             }
                             if (!answer) return completion(failed<LanguageModelAvailability, NoFailure>(std::move(reply), std::nullopt));
                             // The answer was copied out of the text above, so moving the reply
                             // here does not affect it.
                             completion(Outcome<LanguageModelAvailability, NoFailure>{std::move(reply), *answer});
                           });
}

Sent WorkerClient::judgeSupersede(const SupersedeRequest& request, Completion<GeneratedSupersedes, EnrichmentFailure> completion) {
  auto argument = jsonArgument(request);
  if (!argument) return unsendable();
  return connection_->call(message(WorkerMethod::judgeSupersede, {std::move(*argument)}), dataReply(std::move(completion)));
}

Sent WorkerClient::useTranscriptionModel(const TranscriptionModelChoice& choice, Completion<Done, ModelLoadFailure> completion) {
  auto argument = jsonArgument(choice);
  if (!argument) return unsendable();
  return connection_->call(message(WorkerMethod::useTranscriptionModel, {std::move(*argument)}),
                                       statusReply(std::move(completion)));
}

// The code travels as plain text, not JSON, so there is no encoding step to fail here. Any refusal
// to send comes from the connection.
Sent WorkerClient::useTranscriptionLanguage(const std::string& code, Completion<Done, ModelLoadFailure> completion) {
  return connection_->call(message(WorkerMethod::useTranscriptionLanguage, {Argument::text(code)}),
                           statusReply(std::move(completion)));
}

Sent WorkerClient::useDiarizationModel(const DiarizationModelChoice& choice, Completion<Done, ModelLoadFailure> completion) {
  auto argument = jsonArgument(choice);
  if (!argument) return unsendable();
  return connection_->call(message(WorkerMethod::useDiarizationModel, {std::move(*argument)}),
                                       statusReply(std::move(completion)));
}

Sent WorkerClient::embed(const EmbedRequest& request, Completion<EmbedResult, EnrichmentFailure> completion) {
  auto argument = jsonArgument(request);
  if (!argument) return unsendable();
  return connection_->call(message(WorkerMethod::embed, {std::move(*argument)}), dataReply(std::move(completion)));
}

// The completion gets the whole reply at the end. Partial text arrives earlier through the
// answerChunk callback, tagged with the turn's id, and only if the host has set that callback.
Sent WorkerClient::respond(const AssistantTurn& turn, Completion<AssistantReply, AnswerFailure> completion) {
  auto argument = jsonArgument(turn);
  if (!argument) return unsendable();
  return connection_->call(message(WorkerMethod::respond, {std::move(*argument)}), dataReply(std::move(completion)));
}

// Sent without a reply handler, so success says nothing about whether the turn was still running.
// The turn's own respond call still has its completion to run.
Sent WorkerClient::cancelTurn(const std::string& turnID) {
  return connection_->send(message(WorkerMethod::cancelTurn, {Argument::text(turnID)}));
}

Sent WorkerClient::useAnswerModel(const AnswerModelChoice& choice, Completion<Done, ModelLoadFailure> completion) {
  auto argument = jsonArgument(choice);
  if (!argument) return unsendable();
  return connection_->call(message(WorkerMethod::useAnswerModel, {std::move(*argument)}), statusReply(std::move(completion)));
}

// One-way as well: the text comes back through the previewText callback under the same id, so the
// caller matches results by previewID and not by call.
Sent WorkerClient::transcribePreview(const std::string& previewID, std::span<const std::byte> pcm) {
  return connection_->send(message(WorkerMethod::transcribePreview, {Argument::text(previewID), Argument::data(bytesOf(pcm))}));
}

Sent WorkerClient::endPreview(const std::string& previewID) {
  return connection_->send(message(WorkerMethod::endPreview, {Argument::text(previewID)}));
}

Sent WorkerClient::makeUserVoice(const UserVoiceRequest& request, Completion<UserVoice, UserVoiceFailure> completion) {
  auto argument = jsonArgument(request);
  if (!argument) return unsendable();
  return connection_->call(message(WorkerMethod::makeUserVoice, {std::move(*argument)}), dataReply(std::move(completion)));
}

// An empty choice is a real message to the worker, not a skipped call. A voice holding NaN is
// refused here and never leaves the host.
Sent WorkerClient::useUserVoice(const std::optional<UserVoiceChoice>& choice, Completion<Done, UserVoiceFailure> completion) {
  auto argument = optionalJsonArgument(choice);
  if (!argument) return unsendable();
  return connection_->call(message(WorkerMethod::useUserVoice, {std::move(*argument)}), statusReply(std::move(completion)));
}

// Follows the same rule as useUserVoice: absent is sent, and a choice that does not encode is not.
Sent WorkerClient::useRememberedVoices(const std::optional<RememberedVoicesChoice>& choice,
                                       Completion<Done, UserVoiceFailure> completion) {
  auto argument = optionalJsonArgument(choice);
  if (!argument) return unsendable();
  return connection_->call(message(WorkerMethod::useRememberedVoices, {std::move(*argument)}),
                                       statusReply(std::move(completion)));
}

// Needs data to succeed. An empty reply, which would pass for a status call, ends as a failure
// with none and an empty raw reply.
Sent WorkerClient::takeConversationVoices(const std::string& streamID, Completion<ConversationVoices, NoFailure> completion) {
  return connection_->call(message(WorkerMethod::takeConversationVoices, {Argument::text(streamID)}),
                           dataReply(std::move(completion)));
}

}  // namespace nuvaro::worker
