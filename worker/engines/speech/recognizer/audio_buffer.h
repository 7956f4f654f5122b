// Audio formats and PCM buffers of 32-bit float samples, non-interleaved.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace nuvaro::worker::speech {

// Always 32-bit float, one plane per channel.
struct AudioFormat {
  double sampleRate = 16000;
  std::uint32_t channelCount = 1;
  bool operator==(const AudioFormat&) const = default;

  // The format, or none when the rate is not positive and finite or there is no channel.
  static std::optional<AudioFormat> make(double sampleRate, std::uint32_t channelCount);
};

// A buffer of `frameCapacity` frames per channel, of which the first `frameLength` hold audio.
class PCMBuffer {
 public:
  // An empty buffer of that capacity; none when the capacity cannot be allocated.
  static std::optional<PCMBuffer> make(AudioFormat format, std::uint32_t frameCapacity);

  const AudioFormat& format() const { return format_; }
  std::uint32_t frameCapacity() const { return frameCapacity_; }
  std::uint32_t frameLength() const { return frameLength_; }
  // Sets the length, clipped to the capacity.
  void setFrameLength(std::uint32_t length) { frameLength_ = length < frameCapacity_ ? length : frameCapacity_; }

  // The samples of `channel` (capacity frames); null for a channel out of range.
  float* floatChannelData(std::uint32_t channel);
  const float* floatChannelData(std::uint32_t channel) const;

 private:
  PCMBuffer(AudioFormat format, std::uint32_t capacity);
  AudioFormat format_;
  std::uint32_t frameCapacity_ = 0;
  std::uint32_t frameLength_ = 0;
  std::vector<std::vector<float>> planes_;
};

}  // namespace nuvaro::worker::speech
