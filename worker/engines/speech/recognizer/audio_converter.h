// Conversion of mono float audio to another rate and channel count (libsamplerate).
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "worker/engines/speech/recognizer/audio_buffer.h"

namespace nuvaro::worker::speech {

enum class ConverterInputStatus { haveData, endOfStream };
enum class ConverterOutputStatus { haveData, endOfStream, error };

struct ConverterInput {
  std::optional<PCMBuffer> buffer;  // none with endOfStream
  ConverterInputStatus status = ConverterInputStatus::endOfStream;
};

struct ConversionOutcome {
  ConverterOutputStatus status = ConverterOutputStatus::endOfStream;
  std::optional<std::string> errorDescription;  // only with error, and only when the cause is known
};

class AudioConverter {
 public:
  // A converter between the formats; none unless the input is mono (the one
  // layout the worker's audio has).
  static std::optional<AudioConverter> make(AudioFormat from, AudioFormat to);

  // Pulls input through `input` until it answers endOfStream and writes the
  // converted audio into `output` (up to its capacity, copying the mono signal
  // into every channel). An input buffer of another format is an error.
  ConversionOutcome convert(PCMBuffer& output, const std::function<ConverterInput()>& input) const;

 private:
  AudioConverter(AudioFormat from, AudioFormat to) : from_(from), to_(to) {}
  AudioFormat from_;
  AudioFormat to_;
};

}  // namespace nuvaro::worker::speech
