// Transcript segments and the small types they carry: the audio source, the
// speaker role and the identity of the application in use.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/json/reader.h"
#include "platform/text/raw_values.h"
#include "platform/time/date.h"

namespace nuvaro::core {

// Where captured audio came from; stored as its raw text.
enum class AudioSource {
  mic,     // heard through the microphone
  system,  // the computer's own sound output
};

inline constexpr platform::RawValueTable<AudioSource, 2> kAudioSourceRawValues{{
    {AudioSource::mic, "mic"},
    {AudioSource::system, "system"},
}};

// Who spoke, as the recorder classified it; stored as its raw text. The user
// is written "self", which is what the store keeps and queries compare with.
enum class SpeakerRole {
  user,     // "self"
  remote,   // somebody other than the user
  unknown,  // not determined
};

inline constexpr platform::RawValueTable<SpeakerRole, 3> kSpeakerRoleRawValues{{
    {SpeakerRole::user, "self"},
    {SpeakerRole::remote, "remote"},
    {SpeakerRole::unknown, "unknown"},
}};

// "mic" or "system".
std::string_view rawValue(AudioSource source);
// "self", "remote" or "unknown".
std::string_view rawValue(SpeakerRole role);

// The case whose raw text is exactly `text` (no trimming, letter case
// included); none for any other text.
std::optional<AudioSource> audioSourceFromRawValue(std::string_view text);
std::optional<SpeakerRole> speakerRoleFromRawValue(std::string_view text);

// The JSON form: the raw text as one string.
nlohmann::json toJson(AudioSource source);
nlohmann::json toJson(SpeakerRole role);

// Reads the JSON form. A non-string is `wrongType`, a string that is no raw
// text `unknownValue` (corrupted data, never a default case).
std::expected<AudioSource, platform::JsonError> audioSourceFromJson(const nlohmann::json& value, std::string_view path = {});
std::expected<SpeakerRole, platform::JsonError> speakerRoleFromJson(const nlohmann::json& value, std::string_view path = {});

// An application seen during capture. Both fields make the identity: the same
// bundle identifier with another name is another application.
struct AppIdentity {
  std::string bundleID;
  std::string name;  // the shown name
  bool operator==(const AppIdentity&) const = default;
};

// One transcribed stretch of captured speech. Equality compares all fields;
// a NaN confidence is equal to nothing, itself included.
struct Segment {
  std::string id;
  platform::Date startedAt = 0;
  platform::Date endedAt = 0;
  AudioSource source = AudioSource::mic;
  SpeakerRole speakerRole = SpeakerRole::unknown;
  std::string text;
  std::optional<AppIdentity> app;
  std::optional<std::string> windowTitle;
  std::optional<std::string> speakerID;  // the diarization speaker key, when one was given
  std::optional<double> speakerConfidence;
  std::optional<bool> voiceIsUser;  // the user-voice check, when it ran
  bool operator==(const Segment&) const = default;
};

}  // namespace nuvaro::core

// The enumerations hash by their raw text, an identity by bundle identifier
// then name.
template <>
struct std::hash<nuvaro::core::AudioSource> {
  std::size_t operator()(nuvaro::core::AudioSource source) const noexcept {
    return std::hash<std::string_view>{}(nuvaro::core::rawValue(source));
  }
};

template <>
struct std::hash<nuvaro::core::SpeakerRole> {
  std::size_t operator()(nuvaro::core::SpeakerRole role) const noexcept {
    return std::hash<std::string_view>{}(nuvaro::core::rawValue(role));
  }
};

template <>
struct std::hash<nuvaro::core::AppIdentity> {
  std::size_t operator()(const nuvaro::core::AppIdentity& app) const noexcept;
};
