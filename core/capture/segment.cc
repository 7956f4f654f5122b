/*
 * Converts audio sources and speaker roles to and from raw text and JSON, and hashes application
 * identities. Reading and writing share one table per type, so a text that is written is also one
 * that is accepted when read back.
 */
#include "core/capture/segment.h"

#include "core/common/raw_value_json.h"
#include "core/common/value_hash.h"

namespace nuvaro::core {

std::string_view rawValue(AudioSource source) { return platform::rawValue(kAudioSourceRawValues, source); }
std::string_view rawValue(SpeakerRole role) { return platform::rawValue(kSpeakerRoleRawValues, role); }

std::optional<AudioSource> audioSourceFromRawValue(std::string_view text) {
  return platform::caseForRawValue(kAudioSourceRawValues, text);
}

std::optional<SpeakerRole> speakerRoleFromRawValue(std::string_view text) {
  return platform::caseForRawValue(kSpeakerRoleRawValues, text);
}

// The copy into a string gives the JSON value its own text instead of a view.
nlohmann::json toJson(AudioSource source) { return std::string(rawValue(source)); }
nlohmann::json toJson(SpeakerRole role) { return std::string(rawValue(role)); }

std::expected<AudioSource, platform::JsonError> audioSourceFromJson(const nlohmann::json& value, std::string_view path) {
  return rawValueFromJson(kAudioSourceRawValues, value, path);
}

std::expected<SpeakerRole, platform::JsonError> speakerRoleFromJson(const nlohmann::json& value, std::string_view path) {
  return rawValueFromJson(kSpeakerRoleRawValues, value, path);
}

}  // namespace nuvaro::core

// Only fields that equality compares may be hashed here; with any other, equal identities could
// get different hashes and be missed in a lookup.
std::size_t std::hash<nuvaro::core::AppIdentity>::operator()(const nuvaro::core::AppIdentity& app) const noexcept {
  std::size_t seed = 0;
  nuvaro::core::combineHash(seed, app.bundleID);
  nuvaro::core::combineHash(seed, app.name);
  return seed;
}
