// Audio as the host holds it (`AudioSegment`), the PCM form in which audio
// crosses the boundary, and the speaker request of a transcription.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/time/date.h"
#include "worker/protocol/wire_coding.h"
#include "worker/protocol/worker_error.h"

namespace nuvaro::worker {

struct AudioSegment {
  platform::UUID id;
  platform::Date startedAt = 0;  // wall-clock time of the first sample
  std::vector<float> samples;    // mono, 16000 per second
  std::optional<std::string> speakerStream;  // none: no speaker work for this segment
  bool shouldDiarize = false;
  bool operator==(const AudioSegment& other) const;

  static constexpr double sampleRate = 16000;

  // Seconds: the sample count over 16000.
  double duration() const;

  // The samples in the PCM form: float32, little-endian, 4 bytes each.
  Data pcmData() const;

  // The samples of PCM bytes, bit for bit; fails with transcriptionFailed
  // ("PCM length 6 is not a multiple of 4") when the count is not a multiple
  // of 4. Empty bytes give no samples.
  static std::expected<std::vector<float>, WorkerError> samplesFromPCM(std::span<const std::byte> pcm);
};

// What the host asks of speaker work for one transcription.
struct SpeakerRequest {
  platform::UUID segmentID;
  std::string stream;
  bool shouldDiarize = false;
  bool operator==(const SpeakerRequest& other) const;

  // The request of a segment; none when the segment has no speaker stream.
  static std::optional<SpeakerRequest> of(const AudioSegment& segment);

  // The JSON document.
  WireResult<std::string> encoded() const;
  // The value of a JSON document; fails on anything the wire rules refuse.
  static WireResult<SpeakerRequest> decode(std::string_view bytes);
};

// PCM bytes of float32 samples, little-endian.
Data pcmBytes(std::span<const float> samples);

template <>
struct WireRecord<AudioSegment> {
  static constexpr auto fields =
      std::tuple{requiredField("id", &AudioSegment::id), requiredField("startedAt", &AudioSegment::startedAt),
                 requiredField("samples", &AudioSegment::samples),
                 optionalField("speakerStream", &AudioSegment::speakerStream),
                 requiredField("shouldDiarize", &AudioSegment::shouldDiarize)};
};
template <>
struct WireRecord<SpeakerRequest> {
  static constexpr auto fields =
      std::tuple{requiredField("segmentID", &SpeakerRequest::segmentID), requiredField("stream", &SpeakerRequest::stream),
                 requiredField("shouldDiarize", &SpeakerRequest::shouldDiarize)};
};

}  // namespace nuvaro::worker
