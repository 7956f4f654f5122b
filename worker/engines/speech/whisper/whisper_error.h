// The failure of a Whisper-family recognition engine.
#pragma once

#include <string>
#include <string_view>

namespace nuvaro::worker::whisper {

// Its model or tokenizer would not load, or a transcription could not run.
struct WhisperError {
  std::string message;  // for people: what failed
  bool operator==(const WhisperError&) const = default;

  // The name of the type, as the service replies a failed transcription.
  static constexpr std::string_view kTypeName = "WhisperError";
};

}  // namespace nuvaro::worker::whisper
