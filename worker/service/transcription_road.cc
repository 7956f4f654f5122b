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

namespace {

// One transcription request on its way: what the reply is made from, and
// what its end notices reach.
struct TranscriptionCall {
  TranscriptionCall(std::optional<std::string> speakers, std::shared_ptr<PreviewStreams> previews, AnswerEngineSlot& answers,
                    ServiceTasks& tasks, platform::ipc::ReplySender reply)
      : speakers(std::move(speakers)), previews(std::move(previews)), answers(&answers), tasks(&tasks), reply(std::move(reply)) {}
  TranscriptionCall(const TranscriptionCall&) = delete;
  TranscriptionCall& operator=(const TranscriptionCall&) = delete;

  std::vector<float> samples;
  std::optional<std::string> speakers;
  std::shared_ptr<PreviewStreams> previews;
  AnswerEngineSlot* answers;
  ServiceTasks* tasks;
  platform::ipc::ReplySender reply;

  ~TranscriptionCall() {
    // On every road, after the reply, apart from the calls.
    tasks->notice([previews = std::move(previews), answers = answers] {
      answers->endTranscription();
      previews->endTranscription();
    });
  }
};

// Once the engine has let the call in: the transcription, the speaker work and the reply.
void transcribeAdmitted(TranscriptionCall& call, TranscriptionEngineSlot::Admission admission) {
  auto texts = admission.engine->transcribe(call.samples);
  admission.pass.leave();  // the speaker work below holds no decoding state
  if (!texts) return replyFailure(call.reply, failureName(texts.error()));
  const std::vector<float>& samples = call.samples;

  std::optional<SpeakerRequest> request;
  if (call.speakers) {
    if (auto decoded = SpeakerRequest::decode(*call.speakers)) request = std::move(*decoded);
  }
  using WallClock = std::chrono::system_clock;
  const auto deadline = WallClock::now() + std::chrono::duration_cast<WallClock::duration>(voiceWorkBudget(samples.size()));

  // The user-voice check runs beside diarization and matching.
  auto isUser = std::async(std::launch::async, [&]() -> std::vector<std::optional<bool>> {
    if (!request || request->shouldDiarize) return {};
    return userVoiceSlot().isUser(samples, *texts, deadline);
  });
  std::vector<SpeakerTurn> turns;
  if (request) turns = diarizationSlot().turns(samples, *request);
  std::vector<VoiceMatch> matches;
  if (request && !turns.empty()) matches = rememberedVoiceSlot().observe(samples, turns, request->stream, deadline);

  auto flags = isUser.get();  // before the texts it reads move on
  auto result = TranscriptionResult::of(std::move(*texts));
  result.turns = std::move(turns);
  result.isUser = std::move(flags);
  result.voiceMatches = std::move(matches);
  auto encoded = result.encoded();
  if (!encoded) return replyFailure(call.reply, kEncodingErrorName);
  call.reply(Reply{std::move(*encoded), std::nullopt});
}

}  // namespace

void runTranscription(std::string pcm, std::optional<std::string> speakers, std::shared_ptr<PreviewStreams> previews,
                      AnswerEngineSlot& answers, ServiceTasks& tasks, platform::ipc::ReplySender reply) {
  answers.beginTranscription();
  previews->beginTranscription();
  // Its end notices run once, when the last holder lets it go.
  auto call = std::make_shared<TranscriptionCall>(std::move(speakers), std::move(previews), answers, tasks, std::move(reply));

  auto samples = AudioSegment::samplesFromPCM(std::as_bytes(std::span(pcm)));
  if (!samples) return replyFailure(call->reply, WorkerError::kTypeName);
  call->samples = std::move(*samples);
  pcm = std::string();

  // A call the engine cannot take yet waits in its line without a thread,
  // and goes on among the calls once its place comes.
  auto admitted = transcriptionSlot()->admit([call, tasks = &tasks](TranscriptionEngineSlot::Admission admission) mutable {
    tasks->call([call = std::move(call), admission = std::move(admission)]() mutable {
      transcribeAdmitted(*call, std::move(admission));
    });
  });
  if (admitted) transcribeAdmitted(*call, std::move(*admitted));
}

}  // namespace nuvaro::worker
