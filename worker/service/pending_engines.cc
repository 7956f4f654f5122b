/*
 * Answers most engine calls with a fixed result: an empty list, no voices, or a failure. Only
 * respond does real work, by running a FoundationModelsEngine on the language model it is given.
 * Nothing here keeps state between calls, so no choice or cancellation affects a later call.
 */
#include "worker/service/pending_engines.h"

#include "worker/engines/language/foundation_models_engine.h"

namespace nuvaro::worker::pending_engines {

std::vector<SpeakerTurn> diarizationTurns(std::span<const float>, const SpeakerRequest&) { return {}; }

std::expected<void, ModelLoadFailure> useDiarizationModel(const DiarizationModelChoice&) {
  return std::unexpected(ModelLoadFailure::loadFailed);
}

// The result is empty whatever the number of texts: three texts give no entries, not three empty
// optionals. A caller must check the size before indexing by text.
std::vector<std::optional<bool>> userVoiceIsUser(std::span<const float>, const std::vector<TranscribedText>&,
                                                 WallClock::time_point) {
  return {};
}

std::expected<UserVoice, UserVoiceFailure> makeUserVoice(const UserVoiceRequest&) {
  return std::unexpected(UserVoiceFailure::modelLoadFailed);
}

// Passing no choice succeeds, as there is nothing to unload. A present choice fails without its
// contents being read.
std::expected<void, UserVoiceFailure> useUserVoice(const std::optional<UserVoiceChoice>& choice) {
  if (!choice) return {};
  return std::unexpected(UserVoiceFailure::modelLoadFailed);
}

std::vector<VoiceMatch> observeRememberedVoices(std::span<const float>, const std::vector<SpeakerTurn>&, const std::string&,
                                                WallClock::time_point) {
  return {};
}

// Follows the same rule as useUserVoice: only an absent choice succeeds.
std::expected<void, UserVoiceFailure> useRememberedVoices(const std::optional<RememberedVoicesChoice>& choice) {
  if (!choice) return {};
  return std::unexpected(UserVoiceFailure::modelLoadFailed);
}

ConversationVoices takeConversationVoices(const std::string&) { return ConversationVoices::none; }

std::expected<AssistantReply, AnswerFailure> respond(std::shared_ptr<const SystemLanguageModel> languageModel,
                                                     const AssistantTurn& turn,
                                                     const std::function<void(const std::string&)>& onChunk) {
  using namespace std::chrono_literals;
  // The engine is local to the call, so each turn gets a new one and it is destroyed on return.
  // The model itself is shared and can outlive it.
  FoundationModelsEngine builtIn(60s, 300s, std::move(languageModel));
  // Each chunk is copied into a string because onChunk takes a std::string, which a string_view
  // does not convert to implicitly.
  return builtIn.respond(
      turn, [&](std::string_view chunk) { onChunk(std::string(chunk)); }, [] {}, {});
}

void cancelTurn(const std::string&) {}
void useAnswerModel(const AnswerModelChoice&) {}
void beginTranscription() {}
void endTranscription() {}

// Creation always fails, so no caller gets an engine from here.
std::expected<std::shared_ptr<ContextualEmbeddingEngine>, EnrichmentFailure> ContextualEmbeddingEngine::make() {
  return std::unexpected(EnrichmentFailure::unavailable);
}

std::expected<EmbedResult, EnrichmentFailure> ContextualEmbeddingEngine::embed(const EmbedRequest&) {
  return std::unexpected(EnrichmentFailure::unavailable);
}

}  // namespace nuvaro::worker::pending_engines
