// Stand-ins for the engine slots that this program does not link yet: the
// diarization, user-voice and remembered-voice slots, the answer engine slot
// and the contextual embedding engine. Each answers exactly what the missing
// engine answers on this machine, and this file is the one place the real
// slots replace when they land.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "worker/engines/language/system_language_model.h"
#include "worker/protocol/answer.h"
#include "worker/protocol/answer_failure.h"
#include "worker/protocol/audio.h"
#include "worker/protocol/embedding.h"
#include "worker/protocol/enrichment.h"
#include "worker/protocol/remembered_voice.h"
#include "worker/protocol/transcription.h"
#include "worker/protocol/user_voice.h"
#include "worker/protocol/worker_error.h"

namespace nuvaro::worker::pending_engines {

using WallClock = std::chrono::system_clock;

// Diarization without a loaded model: no turns.
std::vector<SpeakerTurn> diarizationTurns(std::span<const float> samples, const SpeakerRequest& request);
// No diarization model can load yet: fails with loadFailed.
std::expected<void, ModelLoadFailure> useDiarizationModel(const DiarizationModelChoice& choice);

// No user voice is ever in force: an empty list.
std::vector<std::optional<bool>> userVoiceIsUser(std::span<const float> samples, const std::vector<TranscribedText>& texts,
                                                 WallClock::time_point deadline);
// No speaker-embedding model can load: fails with modelLoadFailed.
std::expected<UserVoice, UserVoiceFailure> makeUserVoice(const UserVoiceRequest& request);
// No choice clears the (absent) voice and succeeds; a choice fails with
// modelLoadFailed, its model cannot load.
std::expected<void, UserVoiceFailure> useUserVoice(const std::optional<UserVoiceChoice>& choice);

// No remembered voices: no matches.
std::vector<VoiceMatch> observeRememberedVoices(std::span<const float> samples, const std::vector<SpeakerTurn>& turns,
                                                const std::string& stream, WallClock::time_point deadline);
// As useUserVoice: no choice succeeds, a choice fails with modelLoadFailed.
std::expected<void, UserVoiceFailure> useRememberedVoices(const std::optional<RememberedVoicesChoice>& choice);
// Nothing collected: ConversationVoices::none for every stream.
ConversationVoices takeConversationVoices(const std::string& stream);

// The answer slot with no model chosen runs the built-in engine over
// `languageModel` (the system's, which answers unavailable here). The chunk
// handler gets each text chunk before the reply.
std::expected<AssistantReply, AnswerFailure> respond(std::shared_ptr<const SystemLanguageModel> languageModel,
                                                     const AssistantTurn& turn,
                                                     const std::function<void(const std::string&)>& onChunk);
// Turns run to their end at once, so there is nothing left to cancel.
void cancelTurn(const std::string& turnID);
// Remembers nothing: no downloaded model can run here.
void useAnswerModel(const AnswerModelChoice& choice);
// The batch notices of the answer slot; nothing pauses without it.
void beginTranscription();
void endTranscription();

// The contextual embedding engine: the Japanese contextual embedding is not
// installed here, so creating it fails with unavailable every time.
class ContextualEmbeddingEngine {
 public:
  static std::expected<std::shared_ptr<ContextualEmbeddingEngine>, EnrichmentFailure> make();
  std::expected<EmbedResult, EnrichmentFailure> embed(const EmbedRequest& request);
};

}  // namespace nuvaro::worker::pending_engines
