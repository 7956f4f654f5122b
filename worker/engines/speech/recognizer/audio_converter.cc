/*
 * Joins all pulled input into one mono signal, resamples it in a single libsamplerate call when
 * the rates differ, and copies the result into every output channel. Nothing is kept between calls
 * to convert, so each call stands for a whole stream.
 */
#include "worker/engines/speech/recognizer/audio_converter.h"

#include <samplerate.h>

#include <algorithm>
#include <vector>

namespace nuvaro::worker::speech {

std::optional<AudioConverter> AudioConverter::make(AudioFormat from, AudioFormat to) {
  if (!AudioFormat::make(from.sampleRate, from.channelCount) || !AudioFormat::make(to.sampleRate, to.channelCount)) {
    return std::nullopt;
  }
  if (from.channelCount != 1) return std::nullopt;
  const double ratio = to.sampleRate / from.sampleRate;
  if (!src_is_valid_ratio(ratio)) return std::nullopt;
  return AudioConverter(from, to);
}

ConversionOutcome AudioConverter::convert(PCMBuffer& output, const std::function<ConverterInput()>& input) const {
  if (output.format() != to_) return {ConverterOutputStatus::error, "the output buffer is not in the target format"};
  std::vector<float> mono;
  while (true) {
    ConverterInput next = input();
    // A missing buffer ends the input too, whatever its status, so the dereferences below always
    // have a buffer.
    if (next.status == ConverterInputStatus::endOfStream || !next.buffer) break;
    if (next.buffer->format() != from_) return {ConverterOutputStatus::error, "an input buffer is not in the source format"};
    const float* data = next.buffer->floatChannelData(0);
    mono.insert(mono.end(), data, data + next.buffer->frameLength());
  }

  std::vector<float> converted;
  if (from_.sampleRate == to_.sampleRate) {
    converted = std::move(mono);
  } else if (!mono.empty()) {
    const double ratio = to_.sampleRate / from_.sampleRate;
    // Rounding down and adding one leaves room for the fraction: 100 samples from 48000 to 16000
    // Hz give 33.3, so 34 slots.
    converted.resize(static_cast<std::size_t>(static_cast<double>(mono.size()) * ratio) + 1);
    SRC_DATA data{};
    data.data_in = mono.data();
    data.input_frames = static_cast<long>(mono.size());
    data.data_out = converted.data();
    data.output_frames = static_cast<long>(converted.size());
    data.src_ratio = ratio;
    data.end_of_input = 1;
    if (int code = src_simple(&data, SRC_SINC_MEDIUM_QUALITY, 1); code != 0) {
      return {ConverterOutputStatus::error, src_strerror(code)};
    }
    // The library reports how many frames it really produced; the unused tail would otherwise be
    // copied out as silence.
    converted.resize(static_cast<std::size_t>(data.output_frames_gen));
  }

  // Frames past the output's capacity are dropped, and the outcome is still endOfStream.
  const auto frames = static_cast<std::uint32_t>(std::min<std::size_t>(converted.size(), output.frameCapacity()));
  for (std::uint32_t channel = 0; channel < to_.channelCount; ++channel) {
    std::copy_n(converted.begin(), frames, output.floatChannelData(channel));
  }
  output.setFrameLength(frames);
  return {ConverterOutputStatus::endOfStream, std::nullopt};
}

}  // namespace nuvaro::worker::speech
