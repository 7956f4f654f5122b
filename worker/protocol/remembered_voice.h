// The remembered-voice wire types: the voices the host keeps, the choice that
// hands them to the worker, matches found in a transcription, and the voices
// collected for the speakers of one stream.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "worker/protocol/user_voice.h"
#include "worker/protocol/wire_coding.h"

namespace nuvaro::worker {

struct RememberedVoice {
  std::string id;             // the host's identifier, given back as VoiceMatch::voiceID
  std::vector<float> vector;  // made by the model of the choice that carries it
  bool operator==(const RememberedVoice& other) const;
};

struct RememberedVoicesChoice {
  SpeakerEmbeddingModelChoice model;
  std::vector<RememberedVoice> voices;  // in the host's order; may be empty
  bool operator==(const RememberedVoicesChoice& other) const;

  // The JSON document; fails when a vector holds a non-finite number.
  WireResult<std::string> encoded() const;
  // The value of a JSON document; fails on anything the wire rules refuse.
  static WireResult<RememberedVoicesChoice> decode(std::string_view bytes);
};

struct VoiceMatch {
  enum class Kind { autoMatch, ask };  // "auto" is a C++ keyword; the raw text is "auto"

  std::string memoryID;  // the diarization memory of the speaker
  std::int64_t speaker = 0;
  std::string voiceID;  // the remembered voice the speaker matched best
  Kind kind = Kind::ask;
  bool operator==(const VoiceMatch& other) const;
};

inline constexpr platform::RawValueTable<VoiceMatch::Kind, 2> kVoiceMatchKindRawValues{{
    {VoiceMatch::Kind::autoMatch, "auto"},
    {VoiceMatch::Kind::ask, "ask"},
}};

struct SpeakerVoices {
  std::string memoryID;
  std::int64_t speaker = 0;
  std::vector<std::vector<float>> vectors;  // in the order they were made
  bool operator==(const SpeakerVoices& other) const;
};

struct ConversationVoices {
  std::string modelID;                  // empty in `none`
  std::vector<SpeakerVoices> speakers;  // by memoryID, then speaker number
  bool operator==(const ConversationVoices& other) const;

  // No model loaded, or no collection for the stream.
  static const ConversationVoices none;

  WireResult<std::string> encoded() const;
  static WireResult<ConversationVoices> decode(std::string_view bytes);
};

template <>
struct WireRawValues<VoiceMatch::Kind> {
  static constexpr const auto& table = kVoiceMatchKindRawValues;
};
template <>
struct WireRecord<RememberedVoice> {
  static constexpr auto fields =
      std::tuple{requiredField("id", &RememberedVoice::id), requiredField("vector", &RememberedVoice::vector)};
};
template <>
struct WireRecord<RememberedVoicesChoice> {
  static constexpr auto fields = std::tuple{requiredField("model", &RememberedVoicesChoice::model),
                                            requiredField("voices", &RememberedVoicesChoice::voices)};
};
template <>
struct WireRecord<VoiceMatch> {
  static constexpr auto fields =
      std::tuple{requiredField("memoryID", &VoiceMatch::memoryID), requiredField("speaker", &VoiceMatch::speaker),
                 requiredField("voiceID", &VoiceMatch::voiceID), requiredField("kind", &VoiceMatch::kind)};
};
template <>
struct WireRecord<SpeakerVoices> {
  static constexpr auto fields =
      std::tuple{requiredField("memoryID", &SpeakerVoices::memoryID), requiredField("speaker", &SpeakerVoices::speaker),
                 requiredField("vectors", &SpeakerVoices::vectors)};
};
template <>
struct WireRecord<ConversationVoices> {
  static constexpr auto fields = std::tuple{requiredField("modelID", &ConversationVoices::modelID),
                                            requiredField("speakers", &ConversationVoices::speakers)};
};

}  // namespace nuvaro::worker
