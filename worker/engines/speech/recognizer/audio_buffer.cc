/*
 * Holds audio as one float vector per channel and hands out raw plane pointers; both factories
 * answer none for a format they cannot use.
 */
#include "worker/engines/speech/recognizer/audio_buffer.h"

#include <cmath>
#include <new>
#include <stdexcept>

namespace nuvaro::worker::speech {

std::optional<AudioFormat> AudioFormat::make(double sampleRate, std::uint32_t channelCount) {
  if (!std::isfinite(sampleRate) || sampleRate <= 0 || channelCount == 0) return std::nullopt;
  return AudioFormat{sampleRate, channelCount};
}

PCMBuffer::PCMBuffer(AudioFormat format, std::uint32_t capacity)
    : format_(format), frameCapacity_(capacity), planes_(format.channelCount, std::vector<float>(capacity, 0.0f)) {}

std::optional<PCMBuffer> PCMBuffer::make(AudioFormat format, std::uint32_t frameCapacity) {
  // AudioFormat's fields can be filled in without its own make, so the format is checked here
  // before any plane is sized by it.
  if (!AudioFormat::make(format.sampleRate, format.channelCount)) return std::nullopt;
  // The planes are allocated in the constructor: running out of memory and exceeding a vector's
  // maximum size both become none.
  try {
    return PCMBuffer(format, frameCapacity);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  } catch (const std::length_error&) {
    return std::nullopt;
  }
}

float* PCMBuffer::floatChannelData(std::uint32_t channel) {
  return channel < planes_.size() ? planes_[channel].data() : nullptr;
}

const float* PCMBuffer::floatChannelData(std::uint32_t channel) const {
  return channel < planes_.size() ? planes_[channel].data() : nullptr;
}

}  // namespace nuvaro::worker::speech
