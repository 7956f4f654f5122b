// The batch transcription engine of the system speech recogniser, the mapping
// of language codes to its locales, and conversion into a recogniser's format.
#pragma once

#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "worker/engines/speech/recognizer/audio_buffer.h"
#include "worker/engines/speech/transcription/transcription_engine.h"

namespace nuvaro::worker {

// Hands one buffer to the audio converter exactly once, whichever thread asks.
class OneShotBuffer {
 public:
  explicit OneShotBuffer(speech::PCMBuffer buffer) : buffer_(std::move(buffer)) {}
  // The buffer the first time; none afterwards.
  std::optional<speech::PCMBuffer> take();

 private:
  std::mutex lock_;
  std::optional<speech::PCMBuffer> buffer_;
};

class SpeechTranscriberEngine final : public TranscriptionEngine {
 public:
  explicit SpeechTranscriberEngine(std::string locale) : locale_(std::move(locale)) {}

  const std::string& locale() const { return locale_; }

  // "ja-JP" for "ja", "en-US" for "en"; none for any other text (compared exactly).
  static std::optional<std::string> localeFor(std::string_view languageCode);

  // The recognised pieces of `samples` in order. Fails with transcriptionFailed
  // for input over 4,294,967,295 samples ("audio too long") and for the
  // conversion texts, and with the recogniser's SpeechError unchanged (for
  // example assetsUnavailable for a locale with no models here).
  TranscriptionOutcome transcribe(std::span<const float> samples) override;

  // A place in the line of the batch decoders of the locale, which lets
  // through as many as lend decoders at once ("4 per language").
  std::optional<TranscriptionPass> admit(Admitted later) override;

  // `samples` at `sampleRate` as one buffer in `target`: the input buffer
  // itself when the formats are equal. Fails with transcriptionFailed
  // ("cannot allocate the input buffer", "cannot convert to the transcriber
  // format", "conversion failed" or the converter's description).
  static std::expected<speech::PCMBuffer, WorkerError> convert(std::span<const float> samples, speech::AudioFormat target,
                                                               double sampleRate);

 private:
  std::string locale_;
};

}  // namespace nuvaro::worker
