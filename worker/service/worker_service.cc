/*
 * Answers one connection's messages by matching each to a case in receive and handing the work on.
 * Two status questions are answered on the calling thread; the other replying cases move their
 * argument bytes into a closure for ServiceTasks, which decodes them, calls an engine or slot, and
 * replies through the helpers at the top. Those closures hold copies, shared pointers or slot
 * pointers and never the service itself, so one still queued does not need the service to exist.
 * Preview audio takes another path: it goes as commands into a stream whose consumer the
 * constructor starts, and invalidated closes that stream.
 */
#include "worker/service/worker_service.h"

#include <chrono>
#include <span>

#include "platform/text/raw_values.h"
#include "worker/protocol/audio.h"
#include "worker/protocol/xpc_protocols.h"
#include "worker/service/process_slots.h"
#include "worker/service/service_tasks.h"
#include "worker/service/transcription_road.h"

namespace nuvaro::worker {
namespace {

using platform::ipc::Argument;
using platform::ipc::Message;
using platform::ipc::Reply;
using platform::ipc::ReplySender;
using namespace std::chrono_literals;

void replyText(const ReplySender& reply, std::string_view text) { reply(Reply{std::nullopt, std::string(text)}); }
// Success without a result is a Reply with neither data nor text; a text in the second field is
// what marks a failure.
void replyDone(const ReplySender& reply) { reply(Reply{}); }

// The JSON of `value`, or `fallback` and no data when it does not encode.
template <class T>
void replyEncoded(const ReplySender& reply, const T& value, std::string_view fallback) {
  auto encoded = value.encoded();
  if (!encoded) return replyText(reply, fallback);
  reply(Reply{std::move(*encoded), std::nullopt});
}

// A status reply: no text on success, the failure's raw text otherwise.
template <class Failure, std::size_t N>
void replyStatus(const ReplySender& reply, const std::expected<void, Failure>& outcome,
                 const platform::RawValueTable<Failure, N>& texts) {
  // The outcome has an error to read only when it holds no value, so success must leave first.
  if (outcome) return replyDone(reply);
  replyText(reply, platform::rawValue(texts, outcome.error()));
}

// A data-or-failure reply for a result whose failure is a raw-valued enumeration.
template <class T, class Failure, std::size_t N>
void replyResult(const ReplySender& reply, const std::expected<T, Failure>& outcome,
                 const platform::RawValueTable<Failure, N>& texts, std::string_view fallback) {
  // Two failures end differently here: an engine's own failure sends its raw text from the table,
  // while a good outcome that will not encode sends the fallback.
  if (!outcome) return replyText(reply, platform::rawValue(texts, outcome.error()));
  replyEncoded(reply, *outcome, fallback);
}

// Keeps absent apart from present but empty: an empty argument comes back as an engaged optional,
// so decodeIfPresent tries to decode it instead of taking it as none.
std::optional<std::string> optionalBytes(const Argument& argument) {
  if (argument.kind == Argument::Kind::absent) return std::nullopt;
  return argument.bytes;
}

// An optional JSON argument: none when absent; fails when present but not
// a document of T.
template <class T>
WireResult<std::optional<T>> decodeIfPresent(const std::optional<std::string>& bytes) {
  // The outer result tells whether decoding went well and the inner optional whether there was
  // anything to decode. Absent bytes are therefore a success holding none, and callers test only
  // the outer layer before passing the inner one on.
  if (!bytes) return std::optional<T>();
  auto decoded = T::decode(*bytes);
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  return std::optional<T>(std::move(*decoded));
}

// Sent both for a request that does not decode and for a result that does not encode, so this text
// alone does not tell the host which side was malformed.
constexpr std::string_view kInvalidOutput = "invalidOutput";
constexpr std::string_view kLoadFailed = "loadFailed";
constexpr std::string_view kModelLoadFailed = "modelLoadFailed";

}  // namespace

// Makes the command stream and delegates, because the other constructor needs that one stream
// twice: for its continuation and for the consumer.
WorkerService::WorkerService(std::optional<AppCallback> callback, std::shared_ptr<const SystemLanguageModel> languageModel,
                             std::shared_ptr<ServiceTasks> tasks, std::size_t previewWaitingSamples)
    : WorkerService(std::move(callback), std::move(languageModel), std::move(tasks), previewWaitingSamples,
                    PreviewCommandStream()) {}

// Members initialise in the order the header declares them, whatever the order here. enricher_
// reads languageModel_ and previews_ copies callback_, so moving either source below its user in
// the class would read an unconstructed member.
WorkerService::WorkerService(std::optional<AppCallback> callback, std::shared_ptr<const SystemLanguageModel> languageModel,
                             std::shared_ptr<ServiceTasks> tasks, std::size_t previewWaitingSamples,
                             PreviewCommandStream commands)
    : languageModel_(std::move(languageModel)),
      tasks_(std::move(tasks)),
      enricher_(60s, 300s, languageModel_),
      callback_(std::move(callback)),
      previews_(PreviewStreams::speechTranscriber(transcriptionSlot(),
                                                  [callback = callback_](const std::string& id, const std::string& text) {
                                                    // The closure has its own copy of the callback,
                                                    // since queued transcriptions share previews_ and
                                                    // can keep it alive longer than this service.
                                                    if (callback) callback->previewText(id, text);
                                                  },
                                                  platform::Logger(platform::kCategoryPreview), previewWaitingSamples)),
      previewCommands_(commands.continuation()) {
  // The stream may move away only now, after previewCommands_ has taken its continuation from it.
  startPreviewConsumer(std::move(commands), previews_);
}

void WorkerService::invalidated() {
  // EndAll has to go in before finish closes the stream, or the consumer would stop without ending
  // the live previews.
  previewCommands_.yield({PreviewCommand::EndAll{}});
  previewCommands_.finish();
}

void WorkerService::receive(Message message, std::optional<ReplySender> reply) {
  // The transport hands over only declared methods with their declared
  // argument kinds, and a reply sender exactly for the replying ones.
  const auto method = workerMethod(message.method);
  // A mismatch between sender and declaration is dropped without an answer. This test is what lets
  // the replying cases dereference reply unchecked.
  if (!method || reply.has_value() != (declaration(*method).reply != ReplyKind::none)) return;
  auto& args = message.arguments;
  // Empties the argument, so each index can be taken once. It refers to the local message, so it
  // may be called only while a closure's captures are being built, never inside the task.
  const auto take = [&](std::size_t i) { return std::move(args[i].bytes); };

  switch (*method) {
    case WorkerMethod::ping:
      return replyDone(*reply);

    case WorkerMethod::languageModelAvailability:
      return replyText(*reply, platform::rawValue(kLanguageModelAvailabilityRawValues, enricher_.availability()));

    case WorkerMethod::transcribe:
      // The speaker bytes travel undecoded: if they turn out malformed, the transcription still
      // runs and just goes without speaker work.
      return tasks_->call([pcm = take(0), speakers = optionalBytes(args[1]), previews = previews_,
                        answers = &answerSlot(languageModel_), tasks = tasks_.get(), reply = *reply]() mutable {
        runTranscription(std::move(pcm), std::move(speakers), std::move(previews), *answers, *tasks, reply);
      });

    case WorkerMethod::enrich:
      return tasks_->call([bytes = take(0), enricher = enricher_, reply = *reply] {
        const auto request = EnrichmentRequest::decode(bytes);
        if (!request) return replyText(reply, kInvalidOutput);
        replyResult(reply, enricher.enrich(*request), kEnrichmentFailureRawValues, kInvalidOutput);
      });

    case WorkerMethod::judgeSupersede:
      return tasks_->call([bytes = take(0), enricher = enricher_, reply = *reply] {
        const auto request = SupersedeRequest::decode(bytes);
        if (!request) return replyText(reply, kInvalidOutput);
        replyResult(reply, enricher.judgeSupersede(*request), kEnrichmentFailureRawValues, kInvalidOutput);
      });

    case WorkerMethod::useTranscriptionModel:
      // A change waits behind the earlier ones without a call thread.
      return tasks_->call([bytes = take(0), slot = transcriptionSlot(), reply = *reply] {
        const auto choice = TranscriptionModelChoice::decode(bytes);
        if (!choice) return replyText(reply, kLoadFailed);
        // The reply is sent from the completion, so this task can end before the model change
        // does.
        slot->use(*choice, [reply](auto outcome) { replyStatus(reply, outcome, kModelLoadFailureRawValues); });
      });

    case WorkerMethod::useTranscriptionLanguage:
      return tasks_->call([code = take(0), slot = transcriptionSlot(), reply = *reply] {
        slot->useLanguage(code, [reply](auto outcome) { replyStatus(reply, outcome, kModelLoadFailureRawValues); });
      });

    case WorkerMethod::useDiarizationModel:
      return tasks_->call([bytes = take(0), slot = &diarizationSlot(), reply = *reply] {
        const auto choice = DiarizationModelChoice::decode(bytes);
        if (!choice) return replyText(reply, kLoadFailed);
        // Unlike the transcription model's change, this one returns its outcome directly, so the
        // call thread is held until use returns.
        replyStatus(reply, slot->use(*choice), kModelLoadFailureRawValues);
      });

    case WorkerMethod::embed:
      return tasks_->call([bytes = take(0), slot = &embedderSlot(), reply = *reply] {
        const auto request = EmbedRequest::decode(bytes);
        if (!request) return replyText(reply, kInvalidOutput);
        replyResult(reply, slot->embed(*request), kEnrichmentFailureRawValues, kInvalidOutput);
      });

    case WorkerMethod::respond:
      // The call thread only decodes the turn: waiting for its turn, and
      // at its pauses, it holds none of the call threads.
      return tasks_->call([bytes = take(0), callback = callback_, slot = &answerSlot(languageModel_), reply = *reply] {
        auto turn = AssistantTurn::decode(bytes);
        if (!turn) return replyText(reply, kInvalidOutput);
        // The id is copied here because the turn itself moves into respond below, while chunks
        // still need it.
        auto sendChunk = [callback, id = turn->id](std::string_view text) {
          if (callback) callback->answerChunk(id, std::string(text));
        };
        slot->respond(std::move(*turn), std::move(sendChunk), [reply](AnswerOutcome outcome) {
          if (!outcome) return replyText(reply, outcome.error().rawValue());
          replyEncoded(reply, *outcome, kInvalidOutput);
        });
      });

    case WorkerMethod::cancelTurn:
      // Never behind the calls, however many are queued before it.
      return tasks_->notice([id = take(0), slot = &answerSlot(languageModel_)] { slot->cancel(id); });

    case WorkerMethod::useAnswerModel:
      return tasks_->call([bytes = take(0), slot = &answerSlot(languageModel_), reply = *reply] {
        const auto choice = AnswerModelChoice::decode(bytes);
        if (!choice) return replyText(reply, kLoadFailed);
        // No outcome is read from use, so the only failure text this method sends is for a choice
        // that does not decode.
        slot->use(*choice);
        replyDone(reply);
      });

    case WorkerMethod::transcribePreview: {
      // Audio that is not whole samples is dropped without a word.
      auto samples = AudioSegment::samplesFromPCM(std::as_bytes(std::span(args[1].bytes)));
      // Queued from the calling thread rather than through tasks_, whose several threads could let
      // a later piece of audio overtake an earlier one.
      if (samples) previewCommands_.yield({PreviewCommand::Append{take(0), std::move(*samples)}});
      return;
    }

    case WorkerMethod::endPreview:
      // Uses the same stream as the audio, so the end stays behind the pieces yielded before it.
      previewCommands_.yield({PreviewCommand::End{take(0)}});
      return;

    case WorkerMethod::makeUserVoice:
      return tasks_->call([bytes = take(0), slot = &userVoiceSlot(), reply = *reply] {
        const auto request = UserVoiceRequest::decode(bytes);
        if (!request) return replyText(reply, kModelLoadFailed);
        replyResult(reply, slot->make(*request), kUserVoiceFailureRawValues, kModelLoadFailed);
      });

    case WorkerMethod::useUserVoice:
      return tasks_->call([bytes = optionalBytes(args[0]), slot = &userVoiceSlot(), reply = *reply] {
        const auto choice = decodeIfPresent<UserVoiceChoice>(bytes);
        if (!choice) return replyText(reply, kModelLoadFailed);
        // With the argument absent, choice holds an empty optional, and the slot is called with
        // none rather than skipped.
        replyStatus(reply, slot->use(*choice), kUserVoiceFailureRawValues);
      });

    case WorkerMethod::useRememberedVoices:
      return tasks_->call([bytes = optionalBytes(args[0]), slot = &rememberedVoiceSlot(), reply = *reply] {
        const auto choice = decodeIfPresent<RememberedVoicesChoice>(bytes);
        if (!choice) return replyText(reply, kModelLoadFailed);
        replyStatus(reply, slot->use(*choice), kUserVoiceFailureRawValues);
      });

    case WorkerMethod::takeConversationVoices:
      return tasks_->call([stream = take(0), slot = &rememberedVoiceSlot(), reply = *reply] {
        // The slot keeps only finite vectors, so the voices always encode;
        // an empty reply stays the answer should that ever change.
        auto encoded = slot->take(stream).encoded();
        reply(encoded ? Reply{std::move(*encoded), std::nullopt} : Reply{});
      });
  }
}

}  // namespace nuvaro::worker
