// The user's-voice wire types: the speaker-embedding model choice, the
// enrolment request, the enrolled voice, the choice that puts it in force, and
// the failures of the voice methods.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "worker/protocol/wire_coding.h"

namespace nuvaro::worker {

struct SpeakerEmbeddingModelChoice {
  std::string id;  // the host's identifier of the model
  URL directory;   // the folder that holds the model
  bool operator==(const SpeakerEmbeddingModelChoice& other) const;
};

struct UserVoice {
  std::string modelID;        // the id of the model that made the vector
  std::vector<float> vector;  // of unit length
  bool operator==(const UserVoice& other) const;

  // The JSON document; fails when the vector holds a non-finite number.
  WireResult<std::string> encoded() const;
  // The value of a JSON document; fails on anything the wire rules refuse.
  static WireResult<UserVoice> decode(std::string_view bytes);
};

struct UserVoiceRequest {
  SpeakerEmbeddingModelChoice model;
  std::vector<Data> sentences;  // each in the PCM form, base64 in JSON
  bool operator==(const UserVoiceRequest& other) const;

  WireResult<std::string> encoded() const;
  static WireResult<UserVoiceRequest> decode(std::string_view bytes);
};

struct UserVoiceChoice {
  SpeakerEmbeddingModelChoice model;
  UserVoice voice;
  bool operator==(const UserVoiceChoice& other) const;

  WireResult<std::string> encoded() const;
  static WireResult<UserVoiceChoice> decode(std::string_view bytes);
};

enum class UserVoiceFailure { modelLoadFailed, tooShort, inconsistent };

inline constexpr platform::RawValueTable<UserVoiceFailure, 3> kUserVoiceFailureRawValues{{
    {UserVoiceFailure::modelLoadFailed, "modelLoadFailed"},
    {UserVoiceFailure::tooShort, "tooShort"},
    {UserVoiceFailure::inconsistent, "inconsistent"},
}};

template <>
struct WireRawValues<UserVoiceFailure> {
  static constexpr const auto& table = kUserVoiceFailureRawValues;
};

template <>
struct WireRecord<SpeakerEmbeddingModelChoice> {
  static constexpr auto fields = std::tuple{requiredField("id", &SpeakerEmbeddingModelChoice::id),
                                            requiredField("directory", &SpeakerEmbeddingModelChoice::directory)};
};
template <>
struct WireRecord<UserVoice> {
  static constexpr auto fields =
      std::tuple{requiredField("modelID", &UserVoice::modelID), requiredField("vector", &UserVoice::vector)};
};
template <>
struct WireRecord<UserVoiceRequest> {
  static constexpr auto fields =
      std::tuple{requiredField("model", &UserVoiceRequest::model), requiredField("sentences", &UserVoiceRequest::sentences)};
};
template <>
struct WireRecord<UserVoiceChoice> {
  static constexpr auto fields =
      std::tuple{requiredField("model", &UserVoiceChoice::model), requiredField("voice", &UserVoiceChoice::voice)};
};

}  // namespace nuvaro::worker
