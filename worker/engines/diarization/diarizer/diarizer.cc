/*
 * Feeds audio to the streaming diarizer and converts its frame-based time line to seconds. The
 * streaming state lives as long as the object, so a second call continues the time line where the
 * first ended, and the segments are taken from all audio given so far, not just from the latest
 * samples.
 */
#include "worker/engines/diarization/diarizer/diarizer.h"

#include <algorithm>

namespace nuvaro::worker {
namespace {

// One second at 16 kHz.
constexpr std::size_t kChunkSamples = 16000;

}  // namespace

std::expected<std::unique_ptr<Diarizer>, DiarizerError> Diarizer::make(std::shared_ptr<const DiarizerModels> models) {
  auto sortformer = StreamingDiarizer::make(std::move(models));
  if (!sortformer) return std::unexpected(sortformer.error());
  return std::unique_ptr<Diarizer>(new Diarizer(std::move(*sortformer)));
}

std::expected<std::vector<RawSegment>, DiarizerError> Diarizer::diarize(std::span<const float> samples,
                                                                        DiarizationWindow window) {
  for (std::size_t offset = 0; offset < samples.size(); offset += kChunkSamples) {
    const std::size_t length = std::min(kChunkSamples, samples.size() - offset);
    if (auto done = sortformer_->process(samples.subspan(offset, length)); !done) return std::unexpected(done.error());
  }
  const DiarizerTimeline timeline = sortformer_->timeline();
  const std::size_t slots = timeline.finalized.size();
  const auto frame = static_cast<float>(sortformer_->frameDuration());
  std::vector<RawSegment> segments;
  auto add = [&](const std::array<std::vector<FrameSegment>, 4>& lists, std::size_t firstIndex) {
    for (std::size_t i = 0; i < lists.size(); ++i) {
      for (const FrameSegment& segment : lists[i]) {
        // Tentative lists are numbered after the finalized ones and wrap back to the same speaker:
        // with 4 slots, tentative list 2 has index 6, and 6 % 4 is 2.
        const auto speaker = static_cast<int>((firstIndex + i) % std::max<std::size_t>(slots, 1));
        // Frame products in single precision, as the frame duration is kept.
        const auto start = static_cast<double>(static_cast<float>(segment.startFrame) * frame);
        const auto end = static_cast<double>(static_cast<float>(segment.endFrame) * frame);
        // Segments are selected but not clipped: for a window of 2 to 4 s, one from 1.6 to 2.4 s
        // is returned whole. One that merely touches a bound is left out.
        if (end > window.lower && start < window.upper) segments.push_back(RawSegment{speaker, start, end});
      }
    }
  };
  add(timeline.finalized, 0);
  add(timeline.tentative, slots);
  return segments;
}

}  // namespace nuvaro::worker
