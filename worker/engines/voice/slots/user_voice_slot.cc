/*
 * Makes a voice from three spoken sentences and decides which texts of a batch were spoken by the
 * active one. The public methods run their work on the executor and wait for it, so the loaded
 * model and the active voice are used by one task at a time, and the tasks can refer to the
 * caller's arguments. make and use share one loaded model, which either may replace; isUser loads
 * nothing and answers only while that model is the one the voice was made with.
 */
#include "worker/engines/voice/slots/user_voice_slot.h"

#include "worker/protocol/audio.h"
#include "worker/protocol/voice_vector.h"

namespace nuvaro::worker {
namespace {

// The sum in make names the three vectors one by one, so it has to change together with this
// number.
constexpr std::size_t kSentences = 3;
constexpr float kMatchThreshold = 0.1f;

}  // namespace

UserVoiceSlot::UserVoiceSlot() : UserVoiceSlot(loadVoiceModel, [] { return std::chrono::system_clock::now(); }) {}

UserVoiceSlot::UserVoiceSlot(VoiceModelLoader load, VoiceClock clock) : load_(std::move(load)), clock_(std::move(clock)) {}

// Called from within a task of the executor; submitting a task of its own and waiting for it would
// block forever. A failed load leaves the earlier model in place.
std::expected<VoiceModel, UserVoiceFailure> UserVoiceSlot::model(const SpeakerEmbeddingModelChoice& choice) {
  // The id names the model; the same id in another folder is the same model.
  if (loaded_ && loaded_->id == choice.id) return loaded_->model;
  auto made = load_(choice.directory);
  if (!made) return std::unexpected(UserVoiceFailure::modelLoadFailed);
  // Only one model is kept. Replacing it stops decisions for a voice of the old one until that
  // model is loaded again.
  loaded_ = Loaded{choice.id, *made};
  return std::move(*made);
}

std::expected<UserVoice, UserVoiceFailure> UserVoiceSlot::make(const UserVoiceRequest& request) {
  return executor_
      .submit([&]() -> std::expected<UserVoice, UserVoiceFailure> {
        auto loaded = model(request.model);
        if (!loaded) return std::unexpected(loaded.error());
        std::vector<std::vector<float>> vectors;
        for (const Data& sentence : request.sentences) {
          auto samples = AudioSegment::samplesFromPCM(sentence);
          if (!samples) return std::unexpected(UserVoiceFailure::tooShort);
          auto vector = loaded->embed(*samples);
          // The outer check catches an error of the model, the inner one a sentence that gave no
          // vector.
          if (!vector || !*vector) return std::unexpected(UserVoiceFailure::tooShort);
          vectors.push_back(std::move(**vector));
        }
        // Has to come before the loops below, which index three vectors.
        if (vectors.size() != kSentences) return std::unexpected(UserVoiceFailure::tooShort);
        for (std::size_t i = 0; i < kSentences; ++i) {
          for (std::size_t j = i + 1; j < kSentences; ++j) {
            // A cosine of exactly 0 is still accepted; one of -0.01 is not.
            if (VoiceVector::cosine(vectors[i], vectors[j]) < 0) return std::unexpected(UserVoiceFailure::inconsistent);
          }
        }
        std::size_t length = vectors[0].size();
        for (const auto& vector : vectors) length = std::min(length, vector.size());
        std::vector<float> sum(length, 0.0f);
        for (std::size_t i = 0; i < length; ++i) sum[i] = vectors[0][i] + vectors[1][i] + vectors[2][i];
        // Scaling to length 1 makes the sum as good as the mean, so nothing is divided by three.
        auto unit = VoiceVector::unit(sum);
        if (!unit) return std::unexpected(UserVoiceFailure::inconsistent);
        return UserVoice{request.model.id, std::move(*unit)};
      })
      .get();
}

std::expected<void, UserVoiceFailure> UserVoiceSlot::use(const std::optional<UserVoiceChoice>& choice) {
  return executor_
      .submit([&]() -> std::expected<void, UserVoiceFailure> {
        // Cleared before any check, so a failed choice leaves no voice active.
        voice_.reset();
        if (!choice) return {};
        auto loaded = model(choice->model);
        if (!loaded) return std::unexpected(loaded.error());
        // unit serves here only to test that the vector has a direction; the voice is stored as it
        // was given.
        if (choice->voice.modelID != choice->model.id || choice->voice.vector.size() != loaded->dimension ||
            !VoiceVector::unit(choice->voice.vector)) {
          return std::unexpected(UserVoiceFailure::modelLoadFailed);
        }
        voice_ = choice->voice;
        return {};
      })
      .get();
}

std::vector<std::optional<bool>> UserVoiceSlot::isUser(std::span<const float> samples,
                                                       std::span<const TranscribedText> texts,
                                                       std::chrono::system_clock::time_point deadline) {
  return executor_
      .submit([&]() -> std::vector<std::optional<bool>> {
        // A voice is compared only with vectors of the model that made it.
        if (!voice_ || !loaded_ || loaded_->id != voice_->modelID || texts.empty()) return {};
        std::vector<std::optional<bool>> decisions;
        decisions.reserve(texts.size());
        for (const TranscribedText& text : texts) {
          // The entry is added before the checks, so a skipped text stays undecided and the
          // decisions keep the order and number of the texts.
          std::optional<bool>& decision = decisions.emplace_back();
          // Checked before each embedding, so one already begun is finished even if the deadline
          // passes meanwhile.
          if (clock_() >= deadline) continue;
          const auto range = sampleRange(text.startOffset, text.endOffset, samples.size());
          if (!range) continue;
          auto vector = loaded_->model.embed(samples.subspan(range->lo, range->hi - range->lo));
          if (!vector || !*vector || (*vector)->size() != voice_->vector.size()) continue;
          decision = VoiceVector::cosine(**vector, voice_->vector) >= kMatchThreshold;
        }
        return decisions;
      })
      .get();
}

}  // namespace nuvaro::worker
