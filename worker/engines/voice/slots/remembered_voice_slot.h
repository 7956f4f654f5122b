// The process-wide remembered-voice slot: collects speaker vectors per
// diarized speaker of a stream, matches each speaker once against the voices
// the host remembers, and hands a stream's vectors over as its voices.
#pragma once

#include <chrono>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/tasks/serial_executor.h"
#include "worker/engines/voice/slots/user_voice_slot.h"
#include "worker/engines/voice/slots/voice_model.h"
#include "worker/protocol/remembered_voice.h"
#include "worker/protocol/transcription.h"

namespace nuvaro::worker {

class RememberedVoiceSlot {
 public:
  // What one stream's speakers gave so far.
  struct StreamVoices {
    struct Key {
      std::string memoryID;
      std::int64_t speaker = 0;
      auto operator<=>(const Key&) const = default;
    };
    struct Speaker {
      std::vector<std::vector<float>> vectors;  // in the order collected, at most 10
      double seconds = 0;                       // the turns' time behind them, at most 60
      bool isCompared = false;                  // matched against the voices once
    };
    std::string stream;
    std::map<Key, Speaker> speakers;
  };

  // A switched-off slot loading with `loadVoiceModel`.
  RememberedVoiceSlot();
  RememberedVoiceSlot(VoiceModelLoader load, VoiceClock clock);
  RememberedVoiceSlot(const RememberedVoiceSlot&) = delete;
  RememberedVoiceSlot& operator=(const RememberedVoiceSlot&) = delete;

  // Sets the voices to match and their model, or switches the slot off
  // (dropping every collection) without a choice. Fails with modelLoadFailed
  // when the model does not load or a voice's vector is not a unit-able
  // vector of the model's dimension; the voices are then none.
  std::expected<void, UserVoiceFailure> use(const std::optional<RememberedVoicesChoice>& choice);

  // Collects vectors from the turns of one batch of `stream` and returns the
  // matches decided in this call, in turn order. Empty, collecting nothing,
  // while the slot is off.
  std::vector<VoiceMatch> observe(std::span<const float> samples, std::span<const SpeakerTurn> turns,
                                  const std::string& stream, std::chrono::system_clock::time_point deadline);

  // Removes the collection of `stream` and returns its vectors, speakers by
  // memory id then number; `none` when there is no such collection or model.
  ConversationVoices take(const std::string& stream);

  struct Match {
    std::string voiceID;
    VoiceMatch::Kind kind = VoiceMatch::Kind::ask;
    bool operator==(const Match&) const = default;
  };
  // The voice nearest the mean of `vectors`: auto from 0.6, ask from 0.45.
  static std::optional<Match> bestMatch(std::span<const std::vector<float>> vectors,
                                        std::span<const RememberedVoice> voices);

 private:
  struct Loaded {
    SpeakerEmbeddingModelChoice choice;
    VoiceModel model;
  };
  std::expected<VoiceModel, UserVoiceFailure> model(const SpeakerEmbeddingModelChoice& choice);
  StreamVoices& collection(const std::string& stream);

  VoiceModelLoader load_;
  VoiceClock clock_;
  std::optional<Loaded> loaded_;
  std::optional<std::vector<RememberedVoice>> voices_;
  std::optional<StreamVoices> table_;
  std::optional<StreamVoices> previous_;
  // Last, so that it stops before the fields its closures use are destroyed.
  platform::SerialExecutor executor_;
};

}  // namespace nuvaro::worker
