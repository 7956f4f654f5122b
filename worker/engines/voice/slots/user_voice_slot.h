// The process-wide user-voice slot: enrols the user's voice from three
// sentences, holds the active voice, and tells for each transcribed stretch
// whether the user is speaking.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/tasks/serial_executor.h"
#include "worker/engines/voice/slots/voice_model.h"
#include "worker/protocol/transcription.h"
#include "worker/protocol/user_voice.h"

namespace nuvaro::worker {

// The wall-clock time now, as the voice slots' deadlines are given.
using VoiceClock = std::function<std::chrono::system_clock::time_point()>;

class UserVoiceSlot {
 public:
  // A slot with no model and no voice, loading with `loadVoiceModel`.
  UserVoiceSlot();
  UserVoiceSlot(VoiceModelLoader load, VoiceClock clock);
  UserVoiceSlot(const UserVoiceSlot&) = delete;
  UserVoiceSlot& operator=(const UserVoiceSlot&) = delete;

  // The voice of the request's three sentences, a unit vector; the active
  // voice is not changed. Fails with modelLoadFailed when the model does not
  // load, tooShort when a sentence cannot be decoded or gives no vector or
  // there are not exactly three, inconsistent when two sentences' vectors
  // point apart or their sum has no direction.
  std::expected<UserVoice, UserVoiceFailure> make(const UserVoiceRequest& request);

  // Makes the choice's voice active, or none without a choice. The old voice
  // is cleared first, whatever follows. Fails with modelLoadFailed when the
  // model does not load or the voice is not a unit-able vector of the
  // model's dimension made by that model.
  std::expected<void, UserVoiceFailure> use(const std::optional<UserVoiceChoice>& choice);

  // Per text: true when the user speaks in its stretch of `samples`, false
  // when someone else does, none when it cannot tell (too short, out of
  // range, past `deadline`). Empty when no voice is active, no model of the
  // voice's id is loaded, or there are no texts.
  std::vector<std::optional<bool>> isUser(std::span<const float> samples, std::span<const TranscribedText> texts,
                                          std::chrono::system_clock::time_point deadline);

 private:
  struct Loaded {
    std::string id;
    VoiceModel model;
  };
  // On the executor: the model of `choice`, loaded when its id is not loaded.
  std::expected<VoiceModel, UserVoiceFailure> model(const SpeakerEmbeddingModelChoice& choice);

  VoiceModelLoader load_;
  VoiceClock clock_;
  std::optional<Loaded> loaded_;
  std::optional<UserVoice> voice_;
  // Last, so that it stops before the fields its closures use are destroyed.
  platform::SerialExecutor executor_;
};

}  // namespace nuvaro::worker
