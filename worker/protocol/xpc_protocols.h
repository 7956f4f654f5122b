// The two XPC protocols as one declaration table that the service and the
// client share: WorkerXPC's eighteen methods and WorkerCallbackXPC's two
// callbacks in protocol order, their argument and reply kinds, and each
// method's fallback and failure texts.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "worker/protocol/answer_failure.h"
#include "worker/protocol/enrichment.h"
#include "worker/protocol/user_voice.h"
#include "worker/protocol/worker_error.h"

namespace nuvaro::worker {

enum class ArgumentKind {
  json,          // a data object holding one JSON document of `type`
  optionalJson,  // the same, or absent
  pcm,           // a data object in the PCM form
  text,          // a text object
};

struct ArgumentDeclaration {
  ArgumentKind kind;
  std::string_view type;  // the wire type of a JSON argument; what a text names otherwise
};

enum class ReplyKind {
  none,           // one-way: never replies
  empty,          // called with no values
  dataOrFailure,  // the JSON of `resultType`, or a failure text; never both
  status,         // no text on success, the failure text on failure
  text,           // one text, always present
};

// The methods in protocol order; the value is the index into kWorkerXPC.
enum class WorkerMethod {
  ping,
  transcribe,
  enrich,
  languageModelAvailability,
  judgeSupersede,
  useTranscriptionModel,
  useTranscriptionLanguage,
  useDiarizationModel,
  embed,
  respond,
  cancelTurn,
  useAnswerModel,
  transcribePreview,
  endPreview,
  makeUserVoice,
  useUserVoice,
  useRememberedVoices,
  takeConversationVoices,
};

struct MethodDeclaration {
  WorkerMethod method;
  std::string_view selector;
  std::span<const ArgumentDeclaration> arguments;
  ReplyKind reply;
  std::string_view resultType;   // the JSON of a data-or-failure reply; a text reply's raw-value type
  std::string_view failureType;  // the enumeration whose raw values fail the method; empty for none
  // The reply when the argument does not decode, or the result does not
  // encode; empty when there is none.
  std::string_view fallbackText;
  std::span<const std::string_view> failureTexts;  // every text a failure reply may carry
};

struct CallbackDeclaration {
  std::string_view selector;
  std::array<std::string_view, 2> texts;  // what the two text arguments hold
};

namespace detail {
template <class Enum, std::size_t N>
constexpr std::array<std::string_view, N> texts(const platform::RawValueTable<Enum, N>& table) {
  std::array<std::string_view, N> result{};
  for (std::size_t i = 0; i < N; ++i) result[i] = table[i].second;
  return result;
}
inline constexpr auto kEnrichmentFailureTexts = texts(kEnrichmentFailureRawValues);
inline constexpr auto kAnswerFailureTexts = texts(kAnswerFailureRawValues);
inline constexpr auto kModelLoadFailureTexts = texts(kModelLoadFailureRawValues);
inline constexpr auto kUserVoiceFailureTexts = texts(kUserVoiceFailureRawValues);
inline constexpr std::array<std::string_view, 1> kLoadFailedText{"loadFailed"};
inline constexpr std::array<std::string_view, 1> kWorkerErrorText{WorkerError::kTypeName};

inline constexpr std::array<ArgumentDeclaration, 2> kTranscribeArguments{
    {{ArgumentKind::pcm, "PCM"}, {ArgumentKind::optionalJson, "SpeakerRequest"}}};
inline constexpr std::array<ArgumentDeclaration, 1> kEnrichArguments{{{ArgumentKind::json, "EnrichmentRequest"}}};
inline constexpr std::array<ArgumentDeclaration, 1> kSupersedeArguments{{{ArgumentKind::json, "SupersedeRequest"}}};
inline constexpr std::array<ArgumentDeclaration, 1> kTranscriptionModelArguments{{{ArgumentKind::json, "TranscriptionModelChoice"}}};
inline constexpr std::array<ArgumentDeclaration, 1> kLanguageCodeArguments{{{ArgumentKind::text, "language code"}}};
inline constexpr std::array<ArgumentDeclaration, 1> kDiarizationModelArguments{{{ArgumentKind::json, "DiarizationModelChoice"}}};
inline constexpr std::array<ArgumentDeclaration, 1> kEmbedArguments{{{ArgumentKind::json, "EmbedRequest"}}};
inline constexpr std::array<ArgumentDeclaration, 1> kRespondArguments{{{ArgumentKind::json, "AssistantTurn"}}};
inline constexpr std::array<ArgumentDeclaration, 1> kTurnIDArguments{{{ArgumentKind::text, "turn id"}}};
inline constexpr std::array<ArgumentDeclaration, 1> kAnswerModelArguments{{{ArgumentKind::json, "AnswerModelChoice"}}};
inline constexpr std::array<ArgumentDeclaration, 2> kPreviewArguments{{{ArgumentKind::text, "preview id"}, {ArgumentKind::pcm, "PCM"}}};
inline constexpr std::array<ArgumentDeclaration, 1> kPreviewIDArguments{{{ArgumentKind::text, "preview id"}}};
inline constexpr std::array<ArgumentDeclaration, 1> kUserVoiceRequestArguments{{{ArgumentKind::json, "UserVoiceRequest"}}};
inline constexpr std::array<ArgumentDeclaration, 1> kUserVoiceChoiceArguments{{{ArgumentKind::optionalJson, "UserVoiceChoice"}}};
inline constexpr std::array<ArgumentDeclaration, 1> kRememberedVoicesArguments{{{ArgumentKind::optionalJson, "RememberedVoicesChoice"}}};
inline constexpr std::array<ArgumentDeclaration, 1> kStreamArguments{{{ArgumentKind::text, "stream id"}}};
}  // namespace detail

// WorkerXPC, what the worker exports on every connection.
inline constexpr std::array<MethodDeclaration, 18> kWorkerXPC{{
    {WorkerMethod::ping, "pingWithReply:", {}, ReplyKind::empty, {}, {}, {}, {}},
    {WorkerMethod::transcribe, "transcribeWithPcm:speakers:reply:", detail::kTranscribeArguments, ReplyKind::dataOrFailure,
     "TranscriptionResult", "the thrown error's type name", {}, detail::kWorkerErrorText},
    {WorkerMethod::enrich, "enrichWithRequest:reply:", detail::kEnrichArguments, ReplyKind::dataOrFailure,
     "GeneratedEnrichment", "EnrichmentFailure", "invalidOutput", detail::kEnrichmentFailureTexts},
    {WorkerMethod::languageModelAvailability, "languageModelAvailabilityWithReply:", {}, ReplyKind::text,
     "LanguageModelAvailability", {}, {}, {}},
    {WorkerMethod::judgeSupersede, "judgeSupersedeWithRequest:reply:", detail::kSupersedeArguments, ReplyKind::dataOrFailure,
     "GeneratedSupersedes", "EnrichmentFailure", "invalidOutput", detail::kEnrichmentFailureTexts},
    {WorkerMethod::useTranscriptionModel, "useTranscriptionModelWithChoice:reply:", detail::kTranscriptionModelArguments,
     ReplyKind::status, {}, "ModelLoadFailure", "loadFailed", detail::kModelLoadFailureTexts},
    {WorkerMethod::useTranscriptionLanguage, "useTranscriptionLanguageWithCode:reply:", detail::kLanguageCodeArguments,
     ReplyKind::status, {}, "ModelLoadFailure", {}, detail::kModelLoadFailureTexts},
    {WorkerMethod::useDiarizationModel, "useDiarizationModelWithChoice:reply:", detail::kDiarizationModelArguments,
     ReplyKind::status, {}, "ModelLoadFailure", "loadFailed", detail::kModelLoadFailureTexts},
    {WorkerMethod::embed, "embedWithRequest:reply:", detail::kEmbedArguments, ReplyKind::dataOrFailure, "EmbedResult",
     "EnrichmentFailure", "invalidOutput", detail::kEnrichmentFailureTexts},
    {WorkerMethod::respond, "respondWithTurn:reply:", detail::kRespondArguments, ReplyKind::dataOrFailure, "AssistantReply",
     "AnswerFailure", "invalidOutput", detail::kAnswerFailureTexts},
    {WorkerMethod::cancelTurn, "cancelTurnWithId:", detail::kTurnIDArguments, ReplyKind::none, {}, {}, {}, {}},
    // Choosing never fails: only an undecodable choice replies a text.
    {WorkerMethod::useAnswerModel, "useAnswerModelWithChoice:reply:", detail::kAnswerModelArguments, ReplyKind::status, {},
     "ModelLoadFailure", "loadFailed", detail::kLoadFailedText},
    {WorkerMethod::transcribePreview, "transcribePreviewWithId:pcm:", detail::kPreviewArguments, ReplyKind::none, {}, {}, {}, {}},
    {WorkerMethod::endPreview, "endPreviewWithId:", detail::kPreviewIDArguments, ReplyKind::none, {}, {}, {}, {}},
    {WorkerMethod::makeUserVoice, "makeUserVoiceWithRequest:reply:", detail::kUserVoiceRequestArguments,
     ReplyKind::dataOrFailure, "UserVoice", "UserVoiceFailure", "modelLoadFailed", detail::kUserVoiceFailureTexts},
    {WorkerMethod::useUserVoice, "useUserVoiceWithChoice:reply:", detail::kUserVoiceChoiceArguments, ReplyKind::status, {},
     "UserVoiceFailure", "modelLoadFailed", detail::kUserVoiceFailureTexts},
    {WorkerMethod::useRememberedVoices, "useRememberedVoicesWithChoice:reply:", detail::kRememberedVoicesArguments,
     ReplyKind::status, {}, "UserVoiceFailure", "modelLoadFailed", detail::kUserVoiceFailureTexts},
    // Never fails; a result that does not encode replies neither data nor text.
    {WorkerMethod::takeConversationVoices, "takeConversationVoicesWithStream:reply:", detail::kStreamArguments,
     ReplyKind::dataOrFailure, "ConversationVoices", {}, {}, {}},
}};

// The callbacks in protocol order.
enum class WorkerCallback { answerChunk, previewText };

// WorkerCallbackXPC, what the host exports back: two one-way messages of two texts.
inline constexpr std::array<CallbackDeclaration, 2> kWorkerCallbackXPC{{
    {"answerChunkWithTurnID:text:", {"turn id", "chunk text"}},
    {"previewTextWithId:text:", {"preview id", "preview text"}},
}};

// The declaration of `method`.
constexpr const MethodDeclaration& declaration(WorkerMethod method) { return kWorkerXPC[static_cast<std::size_t>(method)]; }
constexpr const CallbackDeclaration& declaration(WorkerCallback callback) {
  return kWorkerCallbackXPC[static_cast<std::size_t>(callback)];
}

// The method of a selector; none for any other text.
std::optional<WorkerMethod> workerMethod(std::string_view selector);
std::optional<WorkerCallback> workerCallback(std::string_view selector);

}  // namespace nuvaro::worker
