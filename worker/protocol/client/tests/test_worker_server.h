// A stand-in NuvaroWorker for the client's tests: it implements WorkerXPC
// over the local transport with canned answers, and records the one-way
// messages it is sent.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ipc/connection.h"
#include "platform/ipc/listener.h"
#include "worker/protocol/answer.h"
#include "worker/protocol/audio.h"
#include "worker/protocol/embedding.h"
#include "worker/protocol/enrichment.h"
#include "worker/protocol/remembered_voice.h"
#include "worker/protocol/supersede.h"
#include "worker/protocol/transcription.h"
#include "worker/protocol/user_voice.h"
#include "worker/protocol/voice_vector.h"
#include "worker/protocol/xpc_interfaces.h"
#include "worker/protocol/xpc_protocols.h"

namespace nuvaro::worker::testing {

using platform::ipc::Argument;
using platform::ipc::Message;
using platform::ipc::Reply;
using platform::ipc::ReplySender;

// Passes the messages of each configured connection to handle, which decodes the arguments and
// often builds the answer from them, so a test can see that its values crossed. Answer chunks and
// preview texts go back over the same connection through callback. The mutex guards oneWay and
// heldReplies, and a test must hold it too when it reads them while messages may arrive. The
// handlers keep a plain pointer to this object, so it must outlive their use.
class TestWorkerServer {
 public:
  std::mutex mutex;
  std::vector<std::string> oneWay;          // "method id" of each one-way message
  std::vector<ReplySender> heldReplies;     // turns whose id is "hold" are never answered
  std::atomic<int> invalidations = 0;

  platform::ipc::Endpoint endpoint() const { return {workerXPCInterface(), workerCallbackXPCInterface()}; }

  platform::ipc::Configure configure() {
    return [this](const std::shared_ptr<platform::ipc::Connection>& connection) {
      // Held weakly so that the handlers do not keep the connection alive; once it is gone,
      // callback sends nothing.
      std::weak_ptr<platform::ipc::Connection> weak = connection;
      return platform::ipc::Handlers{
          [this, weak](Message message, std::optional<ReplySender> reply) { handle(weak, std::move(message), reply); },
          [this] { ++invalidations; }};
    };
  }

 private:
  // Fills the data slot of the reply, while text fills the failure slot. A Reply with neither
  // tells success without a value.
  static Reply data(const WireResult<std::string>& encoded) { return Reply{*encoded, std::nullopt}; }
  static Reply text(std::string_view failure) { return Reply{std::nullopt, std::string(failure)}; }

  void callback(const std::weak_ptr<platform::ipc::Connection>& weak, WorkerCallback which, std::string first, std::string second) {
    if (auto connection = weak.lock()) {
      connection->send(Message{std::string(declaration(which).selector), {Argument::text(std::move(first)), Argument::text(std::move(second))}});
    }
  }

  // Methods that answer dereference the reply sender, so they must arrive with one. The one-way
  // methods cancelTurn, endPreview and transcribePreview do not touch it.
  void handle(const std::weak_ptr<platform::ipc::Connection>& weak, Message message, std::optional<ReplySender> reply) {
    const auto method = *workerMethod(message.method);
    const auto& args = message.arguments;
    const auto bytes = [&](std::size_t i) -> const std::string& { return args[i].bytes; };
    switch (method) {
      case WorkerMethod::ping: return (*reply)(Reply{});
      case WorkerMethod::transcribe: {
        const auto samples = AudioSegment::samplesFromPCM(std::as_bytes(std::span(bytes(0))));
        if (!samples) return (*reply)(text(WorkerError::kTypeName));
        // 16000 samples give the text "16000 samples" with the bounds 0 and 1.
        auto result = TranscriptionResult::of({{std::to_string(samples->size()) + " samples", 0, samples->size() / 16000.0}});
        // The speaker request is optional. One that decodes has its stream and diarize flag echoed
        // in the result; one that does not is passed over, and the transcription is still
        // answered.
        if (args[1].kind == Argument::Kind::data) {
          if (const auto speakers = SpeakerRequest::decode(bytes(1))) {
            result.turns.push_back({0, 1, speakers->stream, 0});
            result.isUser.push_back(speakers->shouldDiarize);
          }
        }
        return (*reply)(data(result.encoded()));
      }
      case WorkerMethod::enrich: {
        const auto request = EnrichmentRequest::decode(bytes(0));
        if (!request) return (*reply)(text("invalidOutput"));
        // Besides giving tests a second failure, this return keeps lines[0] below within range.
        if (request->lines.empty()) return (*reply)(text("contextExceeded"));
        return (*reply)(data(GeneratedEnrichment{request->lines[0].text, {{"summary", {1}}}, {}, {}, std::nullopt,
                                                 request->language, std::nullopt, std::nullopt}
                                 .encoded()));
      }
      case WorkerMethod::languageModelAvailability: return (*reply)(text("deviceNotEligible"));
      case WorkerMethod::judgeSupersede: {
        const auto request = SupersedeRequest::decode(bytes(0));
        if (!request) return (*reply)(text("invalidOutput"));
        GeneratedSupersedes pairs;
        // With three events and at least one candidate the pair is 1 and 4, the second number
        // being one past the event count. If either list is empty, the answer has no pairs.
        if (!request->events.empty() && !request->candidates.empty()) {
          pairs.pairs.push_back({1, static_cast<std::int64_t>(request->events.size()) + 1});
        }
        return (*reply)(data(pairs.encoded()));
      }
      case WorkerMethod::useTranscriptionModel: {
        const auto choice = TranscriptionModelChoice::decode(bytes(0));
        if (!choice || choice->runtime != "system") return (*reply)(text("loadFailed"));
        return (*reply)(Reply{});
      }
      case WorkerMethod::useTranscriptionLanguage:
        return (*reply)(bytes(0) == "ja" || bytes(0) == "en" ? Reply{} : text("loadFailed"));
      case WorkerMethod::useDiarizationModel:
        // Both outcomes are failures here: a choice that decodes is answered with superseded.
        return (*reply)(DiarizationModelChoice::decode(bytes(0)) ? text("superseded") : text("loadFailed"));
      case WorkerMethod::embed: {
        const auto request = EmbedRequest::decode(bytes(0));
        if (!request) return (*reply)(text("invalidOutput"));
        EmbedResult result{"embedder", {}};
        // A text of size 3 gives the vector 3, 0.5, so a test can match vectors to texts and check
        // their order.
        for (const auto& t : request->texts) result.vectors.push_back({static_cast<float>(t.size()), 0.5f});
        return (*reply)(data(result.encoded()));
      }
      case WorkerMethod::respond: {
        const auto turn = AssistantTurn::decode(bytes(0));
        if (!turn) return (*reply)(text("invalidOutput"));
        if (turn->id == "hold") {
          // The sender is stored, not called, so the turn stays open until someone calls it from
          // heldReplies.
          std::lock_guard lock(mutex);
          heldReplies.push_back(*reply);
          return;
        }
        // Sent as bare text, which AnswerFailure::fromRawValue does not accept, as the limit's
        // value is missing from it.
        if (turn->id == "limit") return (*reply)(text("cliUsageLimit"));
        // Both chunks are sent before the reply, and together they spell the "Hello" of the final
        // answer.
        callback(weak, WorkerCallback::answerChunk, turn->id, "Hel");
        callback(weak, WorkerCallback::answerChunk, turn->id, "lo");
        // A turn with tools ends in a call of its first tool with an empty JSON object; the chunks
        // have been sent by then all the same.
        if (!turn->tools.empty()) {
          return (*reply)(data(AssistantReply::toolCalls({{"call-1", turn->tools[0].name, "{}"}}).encoded()));
        }
        return (*reply)(data(AssistantReply::answer("Hello").encoded()));
      }
      case WorkerMethod::useAnswerModel:
        return (*reply)(AnswerModelChoice::decode(bytes(0)) ? Reply{} : text("loadFailed"));
      case WorkerMethod::cancelTurn:
      case WorkerMethod::endPreview: {
        std::lock_guard lock(mutex);
        oneWay.push_back(message.method + " " + bytes(0));
        return;
      }
      case WorkerMethod::transcribePreview: {
        // The id comes first and the audio second here, whereas transcribe has its audio first.
        const auto samples = AudioSegment::samplesFromPCM(std::as_bytes(std::span(bytes(1))));
        {
          std::lock_guard lock(mutex);
          oneWay.push_back(message.method + " " + bytes(0));
        }
        callback(weak, WorkerCallback::previewText, bytes(0), samples ? std::to_string(samples->size()) + " samples" : "bad");
        return;
      }
      case WorkerMethod::makeUserVoice: {
        const auto request = UserVoiceRequest::decode(bytes(0));
        if (!request) return (*reply)(text("modelLoadFailed"));
        if (request->sentences.size() < 3) return (*reply)(text("tooShort"));
        // 3 and 4 have length 5, so the unit vector is 0.6, 0.8, and the voice bears the id of the
        // requested model.
        return (*reply)(data(UserVoice{request->model.id, *VoiceVector::unit(std::vector<float>{3, 4})}.encoded()));
      }
      case WorkerMethod::useUserVoice:
        // An absent argument means no voice and succeeds. It is told apart before decoding,
        // because empty bytes are not a choice.
        if (args[0].kind == Argument::Kind::absent) return (*reply)(Reply{});
        return (*reply)(UserVoiceChoice::decode(bytes(0)) ? Reply{} : text("modelLoadFailed"));
      case WorkerMethod::useRememberedVoices:
        if (args[0].kind == Argument::Kind::absent) return (*reply)(Reply{});
        return (*reply)(RememberedVoicesChoice::decode(bytes(0)) ? Reply{} : text("inconsistent"));
      case WorkerMethod::takeConversationVoices: {
        // This id gets a reply with neither data nor failure, so a test can see how the client
        // takes a missing value.
        if (bytes(0) == "unencodable") return (*reply)(Reply{});
        // The conversation id is echoed, and the one voice has a vector of length 1, as 0.36 and
        // 0.64 add up to 1.
        ConversationVoices voices{bytes(0), {{"a", 1, {{0.6f, 0.8f}}}}};
        return (*reply)(data(voices.encoded()));
      }
    }
  }
};

}  // namespace nuvaro::worker::testing
