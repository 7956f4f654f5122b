/*
 * Labels a stream of samples with up to four speaker slots. Samples gather into overlapping hops,
 * and each hop gives a voice decision and log-mel energies. A fixed number of hops is averaged
 * into a frame, and a frame is given its final label once enough later frames exist. The label
 * comes from comparing the mean spectrum of the speech around the frame with the sum kept for each
 * slot. The time line can be read at any point between calls: final labels are grouped into runs,
 * and the newest frames are decided provisionally without touching the real slots.
 */
#include "worker/engines/diarization/diarizer/streaming_diarizer.h"

#include <webrtc/modules/audio_processing/include/audio_processing.h>
#include <webrtc/modules/interface/module_common_types.h>

#include <algorithm>
#include <cmath>

namespace nuvaro::worker {

// The whole state that deciding a frame can change, kept in one copyable struct so that a
// provisional decision can work on a copy.
struct StreamingDiarizer::Slots {
  std::array<std::vector<float>, 4> sums;  // sums of the unit statistics given to each slot
  int open = 0;                            // slots 0 ..< open are in use
  int strangers = 0;                       // frames in a row that matched no slot
};

namespace {

// Expects a first argument of length 1, so only the sum's length is divided out. An all-zero sum
// has no direction and gets -1, the worst match.
float cosineToSum(std::span<const float> unit, std::span<const float> sum) {
  float dot = 0;
  float norm = 0;
  for (std::size_t i = 0; i < unit.size(); ++i) {
    dot += unit[i] * sum[i];
    norm += sum[i] * sum[i];
  }
  return norm > 0 ? dot / std::sqrt(norm) : -1.0f;
}

webrtc::VoiceDetection::Likelihood likelihood(int level) {
  switch (level) {
    case 0: return webrtc::VoiceDetection::kVeryLowLikelihood;
    case 1: return webrtc::VoiceDetection::kLowLikelihood;
    case 3: return webrtc::VoiceDetection::kHighLikelihood;
    // Level 2 lands here, as would a value outside 0 to 3.
    default: return webrtc::VoiceDetection::kModerateLikelihood;
  }
}

}  // namespace

std::expected<std::unique_ptr<StreamingDiarizer>, DiarizerError> StreamingDiarizer::make(
    std::shared_ptr<const DiarizerModels> models) {
  // The analyzer comes first because it frees itself; from the creation of the detector on, each
  // failure path must delete that raw pointer.
  auto analyzer = LogMelAnalyzer::make(models->features);
  if (!analyzer) return std::unexpected(DiarizerError::badModel);
  webrtc::AudioProcessing* detector = webrtc::AudioProcessing::Create();
  if (!detector) return std::unexpected(DiarizerError::processingFailed);
  if (detector->voice_detection()->Enable(true) != webrtc::AudioProcessing::kNoError ||
      detector->voice_detection()->set_likelihood(likelihood(models->voiceLikelihood)) !=
          webrtc::AudioProcessing::kNoError ||
      detector->voice_detection()->set_frame_size_ms(10) != webrtc::AudioProcessing::kNoError) {
    delete detector;
    return std::unexpected(DiarizerError::processingFailed);
  }
  // The new object takes ownership of the detector and deletes it in its destructor.
  return std::unique_ptr<StreamingDiarizer>(new StreamingDiarizer(std::move(models), std::move(analyzer), detector));
}

StreamingDiarizer::StreamingDiarizer(std::shared_ptr<const DiarizerModels> models,
                                     std::unique_ptr<LogMelAnalyzer> analyzer, webrtc::AudioProcessing* detector)
    : models_(std::move(models)), analyzer_(std::move(analyzer)), detector_(detector), slots_(std::make_unique<Slots>()) {
  hopFeatures_.resize(static_cast<std::size_t>(models_->features.bands));
  frameSum_.assign(hopFeatures_.size(), 0.0f);
}

StreamingDiarizer::~StreamingDiarizer() { delete detector_; }

std::expected<void, DiarizerError> StreamingDiarizer::process(std::span<const float> samples) {
  pending_.insert(pending_.end(), samples.begin(), samples.end());
  // A hop is analysed once its whole feature window has arrived.
  const std::size_t hop = static_cast<std::size_t>(models_->hopSamples);
  // With a window of 400 and a hop of 160 this is 400: hops overlap, and a hop waits for 240
  // samples beyond its own.
  const std::size_t needed = std::max(hop, static_cast<std::size_t>(models_->features.windowLength));
  std::size_t start = 0;
  while (pending_.size() - start >= needed) {
    if (auto done = processHop(std::span(pending_).subspan(start, needed)); !done) return done;
    start += hop;
  }
  // Used samples are removed once per call instead of once per hop. A first call with 16000
  // samples runs 98 hops, removes 15680 samples and keeps 320 for the next call.
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(start));
  return {};
}

// The voice detector gets only the first hop of the window, while the analyzer takes the window
// from its start at full length.
std::expected<void, DiarizerError> StreamingDiarizer::processHop(std::span<const float> window) {
  webrtc::AudioFrame frame;
  frame.sample_rate_hz_ = 16000;
  frame.num_channels_ = 1;
  frame.samples_per_channel_ = static_cast<std::size_t>(models_->hopSamples);
  for (std::size_t i = 0; i < frame.samples_per_channel_; ++i) {
    // Floats become 16-bit samples: 1.0 gives 32767, and anything beyond the range is clamped,
    // since an unclamped value would wrap to the wrong sign.
    frame.data_[i] = static_cast<std::int16_t>(std::clamp(std::lround(window[i] * 32767.0f), -32768L, 32767L));
  }
  // Must run before the voice flag is read, because the flag describes the frame processed last.
  if (detector_->ProcessStream(&frame) != webrtc::AudioProcessing::kNoError) {
    return std::unexpected(DiarizerError::processingFailed);
  }
  frameVoiced_ += detector_->voice_detection()->stream_has_voice() ? 1 : 0;
  analyzer_->analyze(window, 0, hopFeatures_);
  for (std::size_t band = 0; band < hopFeatures_.size(); ++band) frameSum_[band] += hopFeatures_[band];
  if (++frameHops_ == models_->hopsPerFrame) finishFrame();
  return {};
}

void StreamingDiarizer::finishFrame() {
  // Frames lie one after another in a flat array, one value per band, so frame f starts at f times
  // the number of bands. The division needs the hop count, which is reset only below.
  for (float sum : frameSum_) features_.push_back(sum / static_cast<float>(frameHops_));
  speech_.push_back(frameVoiced_ >= models_->speechHopsPerFrame);
  std::fill(frameSum_.begin(), frameSum_.end(), 0.0f);
  frameHops_ = 0;
  frameVoiced_ = 0;
  // The frame whose right context is now complete becomes final.
  const auto last = static_cast<std::int64_t>(speech_.size()) - 1;
  // With a right context of 7, completing frame 7 finalizes frame 0. From then on each finished
  // frame adds exactly one label, so a label's index is its frame number.
  const std::int64_t ready = last - models_->rightContext;
  if (ready >= 0) labels_.push_back(static_cast<std::int8_t>(decide(ready, last, *slots_, true)));
}

// Averages the band energies of the speech frames around the given frame and reports how many
// there were. The window is first limited by the configured sizes and the frames available, then
// shortened at the nearest pause on each side.
std::vector<float> StreamingDiarizer::rawStatistics(std::int64_t frame, std::int64_t lastFrame,
                                                    int* speechFrames) const {
  const std::size_t bands = static_cast<std::size_t>(models_->features.bands);
  // 19 window frames with 7 to the right leave 11 to the left.
  const std::int64_t before = models_->statisticsFrames - 1 - models_->rightContext;
  std::int64_t first = std::max<std::int64_t>(0, frame - before);
  std::int64_t last = std::min(lastFrame, frame + models_->rightContext);
  // The window stays within the frame's stretch of speech: a pause is where
  // speakers take turns, so what lies beyond it belongs to nobody in particular.
  auto pauseAt = [&](std::int64_t from, std::int64_t step) {
    // A pause must lie wholly inside the window; silence cut off by the window's edge does not
    // count as one.
    for (int k = 0; k < models_->pauseFrames; ++k) {
      const std::int64_t f = from + k * step;
      if (f < first || f > last || speech_[static_cast<std::size_t>(f)]) return false;
    }
    return true;
  };
  // The search moves outwards, so the nearest pause wins. For frame 20 with frames 15, 14 and 13
  // silent, the pause is found at 15 and the window starts at 16.
  for (std::int64_t f = frame - 1; f >= first; --f) {
    if (pauseAt(f, -1)) {
      first = f + 1;
      break;
    }
  }
  for (std::int64_t f = frame + 1; f <= last; ++f) {
    if (pauseAt(f, 1)) {
      last = f - 1;
      break;
    }
  }
  std::vector<double> sum(bands, 0.0);
  int count = 0;
  for (std::int64_t f = first; f <= last; ++f) {
    // Silences too short to be a pause stay in the window but are left out of the mean.
    if (!speech_[static_cast<std::size_t>(f)]) continue;
    ++count;
    const float* values = features_.data() + static_cast<std::size_t>(f) * bands;
    for (std::size_t band = 0; band < bands; ++band) sum[band] += values[band];
  }
  *speechFrames = count;
  // Avoids dividing by zero; a window around a speech frame holds at least that frame.
  if (count == 0) return {};
  std::vector<float> means(bands);
  for (std::size_t band = 0; band < bands; ++band) means[band] = static_cast<float>(sum[band] / count);
  return means;
}

// Standardises each band with the model's mean and scale, then scales the vector to length 1, as
// cosineToSum expects.
std::vector<float> StreamingDiarizer::statistics(std::int64_t frame, std::int64_t lastFrame, int* speechFrames) const {
  std::vector<float> stats = rawStatistics(frame, lastFrame, speechFrames);
  double norm = 0;
  for (std::size_t i = 0; i < stats.size(); ++i) {
    stats[i] = (stats[i] - models_->mean[i]) / models_->scale[i];
    norm += static_cast<double>(stats[i]) * stats[i];
  }
  // Also catches the empty result of a window without speech. A zero or non-finite vector has no
  // usable direction, and the caller treats the empty return as no speaker.
  if (!(norm > 0) || !std::isfinite(norm)) return {};
  for (float& value : stats) value = static_cast<float>(value / std::sqrt(norm));
  return stats;
}

// Returns the means before standardisation, for the labelled speech frames whose windows hold
// enough speech to open a slot. Labelled frames have their full right context, so these are the
// same windows the final decisions used.
std::vector<std::vector<float>> StreamingDiarizer::finalWindowStatistics() const {
  std::vector<std::vector<float>> windows;
  const auto last = static_cast<std::int64_t>(speech_.size()) - 1;
  for (std::size_t frame = 0; frame < labels_.size(); ++frame) {
    if (!speech_[frame]) continue;
    int speechFrames = 0;
    std::vector<float> stats = rawStatistics(static_cast<std::int64_t>(frame), last, &speechFrames);
    if (speechFrames >= models_->minimumOpeningFrames) windows.push_back(std::move(stats));
  }
  return windows;
}

// Returns the slot for a frame, or -1 for no speaker. Frames must come in order, because the count
// of strangers runs from one call to the next. The object itself is not changed, but the slots
// passed in are, even without learning.
int StreamingDiarizer::decide(std::int64_t frame, std::int64_t lastFrame, Slots& slots, bool learn) const {
  // Returning here leaves the stranger count alone, so silence between two unmatched frames does
  // not break their row.
  if (!speech_[static_cast<std::size_t>(frame)]) return -1;
  int speechFrames = 0;
  const std::vector<float> stats = statistics(frame, lastFrame, &speechFrames);
  if (stats.empty()) return -1;
  int best = -1;
  // Lower than any cosine, so the first open slot is always taken as a candidate. On a tie the
  // lower slot stays.
  float bestCosine = -2;
  for (int slot = 0; slot < slots.open; ++slot) {
    const float cosine = cosineToSum(stats, slots.sums[slot]);
    if (cosine > bestCosine) {
      best = slot;
      bestCosine = cosine;
    }
  }
  // A new voice opens a free slot, but only after a few frames in a row
  // whose windows hold speech enough to tell; a short or mixed window joins
  // the nearest slot instead.
  const bool stranger = bestCosine < models_->openingCosine && speechFrames >= models_->minimumOpeningFrames;
  // With a patience of 3, the first two unmatched frames join the nearest slot and the third opens
  // a new one. One matching frame in between starts the count again.
  slots.strangers = stranger ? slots.strangers + 1 : 0;
  // The first slot opens at once, without waiting for patience or a minimum of speech, as there is
  // nothing to join yet. When all four slots are in use, a stranger gets the nearest one.
  const bool opens = slots.open < models_->speakers() &&
                     (slots.open == 0 || slots.strangers >= models_->openingPatience);
  if (opens) slots.strangers = 0;
  if (opens) {
    best = slots.open++;
    slots.sums[best].assign(stats.size(), 0.0f);
  }
  // A newly opened slot takes in its first vector even when not learning; otherwise its sum would
  // stay zero and match nothing.
  if (learn || opens) {
    for (std::size_t i = 0; i < stats.size(); ++i) slots.sums[best][i] += stats[i];
  }
  return best;
}

// Rebuilds the time line from the stored labels on each call and leaves the streaming state as it
// was.
DiarizerTimeline StreamingDiarizer::timeline() const {
  DiarizerTimeline timeline;
  auto addRuns = [](std::array<std::vector<FrameSegment>, 4>& lists, std::span<const std::int8_t> labels,
                    std::int64_t offset) {
    std::size_t i = 0;
    while (i < labels.size()) {
      std::size_t end = i + 1;
      while (end < labels.size() && labels[end] == labels[i]) ++end;
      // Runs of -1 are skipped and segment ends are exclusive: labels 0, 0, -1, 1 give frames 0 to
      // 2 for slot 0 and 3 to 4 for slot 1.
      if (labels[i] >= 0) {
        lists[static_cast<std::size_t>(labels[i])].push_back(
            FrameSegment{offset + static_cast<std::int64_t>(i), offset + static_cast<std::int64_t>(end)});
      }
      i = end;
    }
  };
  addRuns(timeline.finalized, labels_, 0);
  // The frames still waiting for their right context, decided on what there
  // is, over a copy of the slots so nothing is learnt from them.
  Slots slots = *slots_;
  const auto last = static_cast<std::int64_t>(speech_.size()) - 1;
  std::vector<std::int8_t> tentative;
  // With 20 frames and a right context of 7, frames 0 to 12 are final and 13 to 19 are decided
  // here. They run in order on the same copy, so a slot opened by one is there for the next.
  for (auto frame = static_cast<std::int64_t>(labels_.size()); frame <= last; ++frame) {
    tentative.push_back(static_cast<std::int8_t>(decide(frame, last, slots, false)));
  }
  // The offset continues the frame numbers after the final ones. Speech that crosses this boundary
  // appears as two segments, one in each list.
  addRuns(timeline.tentative, tentative, static_cast<std::int64_t>(labels_.size()));
  return timeline;
}

}  // namespace nuvaro::worker
