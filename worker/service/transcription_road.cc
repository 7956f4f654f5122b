#include "worker/service/transcription_road.h"

#include <algorithm>
#include <future>
#include <span>

#include "worker/engines/speech/transcription/transcription_engine.h"
#include "worker/protocol/audio.h"
#include "worker/protocol/transcription.h"
#include "worker/service/process_slots.h"
#include "worker/service/service_tasks.h"

namespace nuvaro::worker {
namespace {

using platform::ipc::Reply;

// The name a result that does not encode replies (a float that is not
// finite); the other failures reply their own type's name.
constexpr std::string_view kEncodingErrorName = "EncodingError";

void replyFailure(const platform::ipc::ReplySender& reply, std::string_view typeName) {
  reply(Reply{std::nullopt, std::string(typeName)});
}

std::string_view failureName(const TranscriptionFailure& failure) { return typeName(failure); }

}  // namespace

std::chrono::duration<double> voiceWorkBudget(std::size_t sampleCount) {
  return std::chrono::duration<double>(std::max(2.0, static_cast<double>(sampleCount) / 16000.0 * 0.5));
}

void runTranscription(std::string pcm, std::optional<std::string> speakers, std::shared_ptr<PreviewStreams> previews,
                      AnswerEngineSlot& answers, ServiceTasks& tasks, platform::ipc::ReplySender reply) {
  answers.beginTranscription();
  previews->beginTranscription();

  [&] {
    const auto samples = AudioSegment::samplesFromPCM(std::as_bytes(std::span(pcm)));
    if (!samples) return replyFailure(reply, WorkerError::kTypeName);
    auto texts = transcriptionSlot()->transcribe(*samples);
    if (!texts) return replyFailure(reply, failureName(texts.error()));

    std::optional<SpeakerRequest> request;
    if (speakers) {
      if (auto decoded = SpeakerRequest::decode(*speakers)) request = std::move(*decoded);
    }
    using WallClock = std::chrono::system_clock;
    const auto deadline =
        WallClock::now() + std::chrono::duration_cast<WallClock::duration>(voiceWorkBudget(samples->size()));

    // The user-voice check runs beside diarization and matching.
    auto isUser = std::async(std::launch::async, [&]() -> std::vector<std::optional<bool>> {
      if (!request || request->shouldDiarize) return {};
      return userVoiceSlot().isUser(*samples, *texts, deadline);
    });
    std::vector<SpeakerTurn> turns;
    if (request) turns = diarizationSlot().turns(*samples, *request);
    std::vector<VoiceMatch> matches;
    if (request && !turns.empty()) {
      matches = rememberedVoiceSlot().observe(*samples, turns, request->stream, deadline);
    }

    auto flags = isUser.get();  // before the texts it reads move on
    auto result = TranscriptionResult::of(std::move(*texts));
    result.turns = std::move(turns);
    result.isUser = std::move(flags);
    result.voiceMatches = std::move(matches);
    auto encoded = result.encoded();
    if (!encoded) return replyFailure(reply, kEncodingErrorName);
    reply(Reply{std::move(*encoded), std::nullopt});
  }();

  tasks.notice([previews = std::move(previews), &answers] {
    answers.endTranscription();
    previews->endTranscription();
  });
}

}  // namespace nuvaro::worker
