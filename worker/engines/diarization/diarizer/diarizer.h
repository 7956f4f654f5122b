// The diarizer behind one feed: a streaming diarizer fed one second at a
// time, whose whole time line is read back as speaker segments in seconds.
#pragma once

#include <expected>
#include <memory>
#include <span>
#include <vector>

#include "worker/engines/diarization/diarizer/diarizer_models.h"
#include "worker/engines/diarization/diarizer/streaming_diarizer.h"

namespace nuvaro::worker {

// A closed range of seconds on a feed's time line (0: its first sample).
struct DiarizationWindow {
  double lower = 0;
  double upper = 0;
  bool operator==(const DiarizationWindow&) const = default;
};

// A speaker slot (0 to 3) and its time on the feed's time line.
struct RawSegment {
  int speaker = 0;
  double start = 0;
  double end = 0;
  bool operator==(const RawSegment&) const = default;
};

class Diarizer {
 public:
  // A diarizer with empty streaming state over the loaded `models`.
  static std::expected<std::unique_ptr<Diarizer>, DiarizerError> make(std::shared_ptr<const DiarizerModels> models);

  // Gives `samples` to the diarizer in one-second chunks and returns every
  // segment of its time line that overlaps `window`: finalized then
  // tentative, slot by slot. Fails when a chunk fails; later chunks are then
  // not given.
  std::expected<std::vector<RawSegment>, DiarizerError> diarize(std::span<const float> samples,
                                                                DiarizationWindow window);

 private:
  explicit Diarizer(std::unique_ptr<StreamingDiarizer> sortformer) : sortformer_(std::move(sortformer)) {}
  std::unique_ptr<StreamingDiarizer> sortformer_;
};

}  // namespace nuvaro::worker
