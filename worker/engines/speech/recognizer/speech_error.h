// The failures of the speech recogniser layer: missing language assets, a
// decoder that cannot be made, and an analysis that cannot run.
#pragma once

#include <string>
#include <string_view>

#include "platform/text/raw_values.h"

namespace nuvaro::worker::speech {

enum class SpeechErrorCode { assetsUnavailable, decoderUnavailable, unsupportedFormat, analysisFailed };

inline constexpr platform::RawValueTable<SpeechErrorCode, 4> kSpeechErrorCodeRawValues{{
    {SpeechErrorCode::assetsUnavailable, "assetsUnavailable"},
    {SpeechErrorCode::decoderUnavailable, "decoderUnavailable"},
    {SpeechErrorCode::unsupportedFormat, "unsupportedFormat"},
    {SpeechErrorCode::analysisFailed, "analysisFailed"},
}};

struct SpeechError {
  SpeechErrorCode code = SpeechErrorCode::analysisFailed;
  std::string message;  // for people: what failed, for example "no speech assets for ja-JP"
  bool operator==(const SpeechError&) const = default;

  // The name of the type, as the service replies a failed transcription.
  static constexpr std::string_view kTypeName = "SpeechError";
};

}  // namespace nuvaro::worker::speech
