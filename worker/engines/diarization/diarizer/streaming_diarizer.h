// The classical streaming diarizer: voice detection and log-mel features per
// 10 ms hop, 0.08 s frames, and each speech frame given to one of four
// speaker slots by the cosine of its statistics window against the slots'
// centroids. State is kept across calls; its time line covers all audio given.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <vector>

#include "worker/engines/audio_features/log_mel.h"
#include "worker/engines/diarization/diarizer/diarizer_models.h"

namespace webrtc {
class AudioProcessing;
}

namespace nuvaro::worker {

// Frames [startFrame, endFrame) counted from the diarizer's first sample.
struct FrameSegment {
  std::int64_t startFrame = 0;
  std::int64_t endFrame = 0;
  bool operator==(const FrameSegment&) const = default;
};

// Per speaker slot, in slot order: finalized segments (frames with their full
// right context, fixed from then on) and tentative ones (the frames after).
struct DiarizerTimeline {
  std::array<std::vector<FrameSegment>, 4> finalized;
  std::array<std::vector<FrameSegment>, 4> tentative;
};

class StreamingDiarizer {
 public:
  // A diarizer with empty state over `models`; fails with processingFailed
  // when the voice detector cannot be set up.
  static std::expected<std::unique_ptr<StreamingDiarizer>, DiarizerError> make(
      std::shared_ptr<const DiarizerModels> models);
  ~StreamingDiarizer();
  StreamingDiarizer(const StreamingDiarizer&) = delete;
  StreamingDiarizer& operator=(const StreamingDiarizer&) = delete;

  // Takes the next samples of the stream; fails with processingFailed when
  // the voice detector refuses a hop (the state is then unusable).
  std::expected<void, DiarizerError> process(std::span<const float> samples);

  // The segments of all frames so far.
  DiarizerTimeline timeline() const;

  double frameDuration() const { return models_->frameDuration(); }

  // The statistics (band means before standardisation) of the window of every final speech frame whose window
  // holds enough speech to open a slot: what calibration measures.
  std::vector<std::vector<float>> finalWindowStatistics() const;

 private:
  struct Slots;
  StreamingDiarizer(std::shared_ptr<const DiarizerModels> models, std::unique_ptr<LogMelAnalyzer> analyzer,
                    webrtc::AudioProcessing* detector);
  std::expected<void, DiarizerError> processHop(std::span<const float> window);
  void finishFrame();
  // The band means of the speech frames around `frame`,
  // looking no further than `lastFrame`; empty when none is speech.
  std::vector<float> rawStatistics(std::int64_t frame, std::int64_t lastFrame, int* speechFrames) const;
  // The same, standardised and made unit length; empty when that fails.
  std::vector<float> statistics(std::int64_t frame, std::int64_t lastFrame, int* speechFrames) const;
  int decide(std::int64_t frame, std::int64_t lastFrame, Slots& slots, bool learn) const;

  std::shared_ptr<const DiarizerModels> models_;
  std::unique_ptr<LogMelAnalyzer> analyzer_;
  webrtc::AudioProcessing* detector_;
  std::vector<float> pending_;       // samples from the next hop's start on
  std::vector<float> hopFeatures_;   // scratch: one hop's bands
  std::vector<float> frameSum_;      // the current frame's band sums
  int frameHops_ = 0;
  int frameVoiced_ = 0;
  std::vector<float> features_;      // per frame, `bands` mean log energies
  std::vector<bool> speech_;         // per frame
  std::vector<std::int8_t> labels_;  // per final frame: its slot, or -1
  std::unique_ptr<Slots> slots_;     // centroids learnt from final frames
};

}  // namespace nuvaro::worker
