/*
 * Collects voice vectors per speaker while streams are observed, compares each speaker once with
 * the remembered voices, and hands a stream's vectors over when it is taken. Callers first choose
 * a model and voices with use; until then observe returns no matches. The public operations submit
 * their work to the executor and wait for it, so the slot's state is touched inside those jobs,
 * and model, collection and bestMatch are helpers called from within them. Vectors are kept for
 * two streams at most, the current one and the one before.
 */
#include "worker/engines/voice/slots/remembered_voice_slot.h"

#include <utility>

#include "worker/protocol/voice_vector.h"

namespace nuvaro::worker {
namespace {

constexpr std::size_t kMostVectors = 10;
constexpr double kMostSeconds = 60;
// The number of vectors a speaker needs before the one comparison; collecting goes on afterwards
// up to the limits above.
constexpr std::size_t kComparedAt = 3;
constexpr float kAutoScore = 0.6f;
constexpr float kAskScore = 0.45f;

}  // namespace

RememberedVoiceSlot::RememberedVoiceSlot()
    : RememberedVoiceSlot(loadVoiceModel, [] { return std::chrono::system_clock::now(); }) {}

RememberedVoiceSlot::RememberedVoiceSlot(VoiceModelLoader load, VoiceClock clock)
    : load_(std::move(load)), clock_(std::move(clock)) {}

// Reuses the loaded model when id and directory are unchanged. When loading fails, the previous
// model and its collected vectors stay as they were.
std::expected<VoiceModel, UserVoiceFailure> RememberedVoiceSlot::model(const SpeakerEmbeddingModelChoice& choice) {
  if (loaded_ && loaded_->choice.id == choice.id && loaded_->choice.directory == choice.directory) return loaded_->model;
  auto made = load_(choice.directory);
  if (!made) return std::unexpected(UserVoiceFailure::modelLoadFailed);
  // Vectors of another model are not comparable with the new one's.
  if (loaded_) {
    table_.reset();
    previous_.reset();
  }
  loaded_ = Loaded{choice, *made};
  return std::move(*made);
}

std::expected<void, UserVoiceFailure> RememberedVoiceSlot::use(const std::optional<RememberedVoicesChoice>& choice) {
  // Capturing by reference works because get blocks until the job has finished, so the arguments
  // outlive it.
  return executor_
      .submit([&]() -> std::expected<void, UserVoiceFailure> {
        // No choice drops voices and collected vectors but keeps the model, so choosing the same
        // one again needs no new load.
        if (!choice) {
          voices_.reset();
          table_.reset();
          previous_.reset();
          return {};
        }
        // Must be worked out before model runs, which overwrites the loaded choice.
        const bool replaces = loaded_ && !(loaded_->choice == choice->model);
        auto loaded = model(choice->model);
        if (!loaded) return std::unexpected(loaded.error());
        for (const RememberedVoice& voice : choice->voices) {
          if (voice.vector.size() != loaded->dimension || !VoiceVector::unit(voice.vector)) {
            // Voices kept from the replaced model would be matched against
            // the new model's vectors.
            if (replaces) voices_.reset();
            return std::unexpected(UserVoiceFailure::modelLoadFailed);
          }
        }
        // Reached only when every voice fits the model, so a refused list is never stored in part.
        voices_ = choice->voices;
        return {};
      })
      .get();
}

// Going from stream A to B and back to A swaps the two tables and loses nothing. A third stream C
// then pushes A to previous and drops B's vectors.
RememberedVoiceSlot::StreamVoices& RememberedVoiceSlot::collection(const std::string& stream) {
  if (table_ && table_->stream == stream) return *table_;
  if (previous_ && previous_->stream == stream) {
    std::swap(table_, previous_);
    return *table_;
  }
  previous_ = std::move(table_);
  table_ = StreamVoices{stream, {}};
  return *table_;
}

std::vector<VoiceMatch> RememberedVoiceSlot::observe(std::span<const float> samples, std::span<const SpeakerTurn> turns,
                                                     const std::string& stream,
                                                     std::chrono::system_clock::time_point deadline) {
  return executor_
      .submit([&]() -> std::vector<VoiceMatch> {
        if (!voices_ || !loaded_) return {};
        StreamVoices& voices = collection(stream);
        std::vector<VoiceMatch> matches;
        for (const SpeakerTurn& turn : turns) {
          bool overlapped = false;
          for (const SpeakerTurn& other : turns) {
            // Strict comparisons let turns that merely touch pass: 0 to 2 s and 2 to 4 s do not
            // overlap. A real overlap excludes the turns on both sides, since their audio mixes
            // two voices.
            if (other.speaker != turn.speaker && other.startOffset < turn.endOffset && turn.startOffset < other.endOffset) {
              overlapped = true;
              break;
            }
          }
          if (overlapped) continue;
          const StreamVoices::Key key{turn.memoryID, turn.speaker};
          const auto found = voices.speakers.find(key);
          // Work is done on a copy that is stored at the end, so a turn skipped on the way leaves
          // the speaker's record untouched.
          StreamVoices::Speaker entry = found == voices.speakers.end() ? StreamVoices::Speaker{} : found->second;
          const double total = (turn.endOffset - turn.startOffset) + entry.seconds;
          const auto range = sampleRange(turn.startOffset, turn.endOffset, samples.size());
          // The checks come before the costly embedding, and the clock is read for each turn. With
          // 55 s collected, a 6 s turn is skipped, but a later 5 s one still fits. The negated
          // comparison also refuses a NaN total.
          if (!(clock_() < deadline) || entry.vectors.size() >= kMostVectors || !(total <= kMostSeconds) || !range) {
            continue;
          }
          auto vector = loaded_->model.embed(samples.subspan(range->lo, range->hi - range->lo));
          // Only a vector with a direction is kept: the voices handed over
          // must always encode, and a non-finite number does not.
          if (!vector || !*vector || (*vector)->size() != loaded_->model.dimension || !VoiceVector::unit(**vector)) {
            continue;
          }
          const std::size_t before = entry.vectors.size();
          entry.vectors.push_back(std::move(**vector));
          entry.seconds = total;
          // The third vector triggers the comparison. The flag is set even without a match, so a
          // speaker is not asked about again.
          if (!entry.isCompared && before + 1 >= kComparedAt) {
            entry.isCompared = true;
            if (auto match = bestMatch(entry.vectors, *voices_)) {
              matches.push_back(VoiceMatch{turn.memoryID, turn.speaker, match->voiceID, match->kind});
            }
          }
          voices.speakers[key] = std::move(entry);
        }
        return matches;
      })
      .get();
}

// Taking removes the stream's table, so a second take finds nothing unless more was observed. The
// other stream's table stays.
ConversationVoices RememberedVoiceSlot::take(const std::string& stream) {
  return executor_
      .submit([&]() -> ConversationVoices {
        std::optional<StreamVoices> taken;
        if (table_ && table_->stream == stream) {
          taken = std::exchange(table_, std::nullopt);
        } else if (previous_ && previous_->stream == stream) {
          taken = std::exchange(previous_, std::nullopt);
        }
        if (!taken || !loaded_) return ConversationVoices::none;
        ConversationVoices result{loaded_->choice.id, {}};
        for (auto& [key, speaker] : taken->speakers) {
          if (speaker.vectors.empty()) continue;
          result.speakers.push_back(SpeakerVoices{key.memoryID, key.speaker, std::move(speaker.vectors)});
        }
        return result;
      })
      .get();
}

std::optional<RememberedVoiceSlot::Match> RememberedVoiceSlot::bestMatch(std::span<const std::vector<float>> vectors,
                                                                         std::span<const RememberedVoice> voices) {
  const auto query = VoiceVector::mean(vectors);
  // An empty list has to be caught before front is called on it.
  if (!query || voices.empty()) return std::nullopt;
  const RememberedVoice* best = &voices.front();
  float bestScore = VoiceVector::cosine(best->vector, *query);
  for (const RememberedVoice& voice : voices.subspan(1)) {
    const float score = VoiceVector::cosine(voice.vector, *query);
    // A strict comparison keeps the earlier voice on a tie.
    if (score > bestScore) {
      best = &voice;
      bestScore = score;
    }
  }
  // Both bounds are inclusive: 0.6 matches automatically, 0.5 only asks, and 0.4 gives no match.
  if (bestScore >= kAutoScore) return Match{best->id, VoiceMatch::Kind::autoMatch};
  if (bestScore >= kAskScore) return Match{best->id, VoiceMatch::Kind::ask};
  return std::nullopt;
}

}  // namespace nuvaro::worker
