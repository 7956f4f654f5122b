/*
 * Converts samples to PCM bytes and back, and draws the speaker request from a segment.
 * Little-endian machines copy the bytes whole; others place each byte by shifts, so the PCM form
 * is the same on both.
 */
#include "worker/protocol/audio.h"

#include <bit>
#include <cstdint>
#include <cstring>

namespace nuvaro::worker {

bool AudioSegment::operator==(const AudioSegment& other) const { return recordEqual(*this, other); }
bool SpeakerRequest::operator==(const SpeakerRequest& other) const { return recordEqual(*this, other); }

// The division is done in double, so 24000 samples give 1.5 seconds.
double AudioSegment::duration() const { return static_cast<double>(samples.size()) / sampleRate; }

Data AudioSegment::pcmData() const { return pcmBytes(samples); }

Data pcmBytes(std::span<const float> samples) {
  Data bytes(samples.size() * 4);
  if constexpr (std::endian::native == std::endian::little) {
    // An empty vector's data may be null, which memcpy must not be given even for zero bytes.
    if (!samples.empty()) std::memcpy(bytes.data(), samples.data(), bytes.size());
  } else {
    for (std::size_t i = 0; i < samples.size(); ++i) {
      const auto bits = std::bit_cast<std::uint32_t>(samples[i]);
      // Lowest byte first: 1.0f has the bits 0x3F800000 and becomes 00 00 80 3F.
      for (int b = 0; b < 4; ++b) bytes[i * 4 + b] = static_cast<std::byte>(bits >> (8 * b));
    }
  }
  return bytes;
}

std::expected<std::vector<float>, WorkerError> AudioSegment::samplesFromPCM(std::span<const std::byte> pcm) {
  if (pcm.size() % 4 != 0) {
    return std::unexpected(
        WorkerError::transcriptionFailed("PCM length " + std::to_string(pcm.size()) + " is not a multiple of 4"));
  }
  std::vector<float> values(pcm.size() / 4);
  if constexpr (std::endian::native == std::endian::little) {
    // Copied, not viewed in place, because the incoming bytes need not be aligned for float.
    if (!values.empty()) std::memcpy(values.data(), pcm.data(), pcm.size());
  } else {
    for (std::size_t i = 0; i < values.size(); ++i) {
      std::uint32_t bits = 0;
      // Widened to 32 unsigned bits before the shift, so the top byte can move up by 24 without
      // overflow.
      for (int b = 0; b < 4; ++b) bits |= std::to_integer<std::uint32_t>(pcm[i * 4 + b]) << (8 * b);
      values[i] = std::bit_cast<float>(bits);
    }
  }
  return values;
}

std::optional<SpeakerRequest> SpeakerRequest::of(const AudioSegment& segment) {
  if (!segment.speakerStream) return std::nullopt;
  return SpeakerRequest{segment.id, *segment.speakerStream, segment.shouldDiarize};
}

WireResult<std::string> SpeakerRequest::encoded() const { return encodeDocument(*this); }
WireResult<SpeakerRequest> SpeakerRequest::decode(std::string_view bytes) { return decodeDocument<SpeakerRequest>(bytes); }

}  // namespace nuvaro::worker
