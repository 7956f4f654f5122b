#include "worker/engines/diarization/diarizer/streaming_diarizer.h"

#include <webrtc/modules/audio_processing/include/audio_processing.h>
#include <webrtc/modules/interface/module_common_types.h>

#include <algorithm>
#include <cmath>

namespace nuvaro::worker {

struct StreamingDiarizer::Slots {
  std::array<std::vector<float>, 4> sums;  // sums of the unit statistics given to each slot
  int open = 0;                            // slots 0 ..< open are in use
};

namespace {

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
    default: return webrtc::VoiceDetection::kModerateLikelihood;
  }
}

}  // namespace

std::expected<std::unique_ptr<StreamingDiarizer>, DiarizerError> StreamingDiarizer::make(
    std::shared_ptr<const DiarizerModels> models) {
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
  const std::size_t needed = std::max(hop, static_cast<std::size_t>(models_->features.windowLength));
  std::size_t start = 0;
  while (pending_.size() - start >= needed) {
    if (auto done = processHop(std::span(pending_).subspan(start, needed)); !done) return done;
    start += hop;
  }
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(start));
  return {};
}

std::expected<void, DiarizerError> StreamingDiarizer::processHop(std::span<const float> window) {
  webrtc::AudioFrame frame;
  frame.sample_rate_hz_ = 16000;
  frame.num_channels_ = 1;
  frame.samples_per_channel_ = static_cast<std::size_t>(models_->hopSamples);
  for (std::size_t i = 0; i < frame.samples_per_channel_; ++i) {
    frame.data_[i] = static_cast<std::int16_t>(std::clamp(std::lround(window[i] * 32767.0f), -32768L, 32767L));
  }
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
  for (float sum : frameSum_) features_.push_back(sum / static_cast<float>(frameHops_));
  speech_.push_back(frameVoiced_ >= models_->speechHopsPerFrame);
  std::fill(frameSum_.begin(), frameSum_.end(), 0.0f);
  frameHops_ = 0;
  frameVoiced_ = 0;
  // The frame whose right context is now complete becomes final.
  const auto last = static_cast<std::int64_t>(speech_.size()) - 1;
  const std::int64_t ready = last - models_->rightContext;
  if (ready >= 0) labels_.push_back(static_cast<std::int8_t>(decide(ready, last, *slots_, true)));
}

std::vector<float> StreamingDiarizer::statistics(std::int64_t frame, std::int64_t lastFrame, int* speechFrames) const {
  const std::size_t bands = static_cast<std::size_t>(models_->features.bands);
  const std::int64_t before = models_->statisticsFrames - 1 - models_->rightContext;
  const std::int64_t first = std::max<std::int64_t>(0, frame - before);
  const std::int64_t last = std::min(lastFrame, frame + models_->rightContext);
  std::vector<double> sum(bands, 0.0);
  std::vector<double> squares(bands, 0.0);
  int count = 0;
  for (std::int64_t f = first; f <= last; ++f) {
    if (!speech_[static_cast<std::size_t>(f)]) continue;
    ++count;
    const float* values = features_.data() + static_cast<std::size_t>(f) * bands;
    for (std::size_t band = 0; band < bands; ++band) {
      sum[band] += values[band];
      squares[band] += static_cast<double>(values[band]) * values[band];
    }
  }
  *speechFrames = count;
  if (count == 0) return {};
  std::vector<float> stats(2 * bands);
  double norm = 0;
  for (std::size_t band = 0; band < bands; ++band) {
    const double mean = sum[band] / count;
    const double deviation = std::sqrt(std::max(0.0, squares[band] / count - mean * mean));
    stats[band] = static_cast<float>((mean - models_->mean[band]) / models_->scale[band]);
    stats[bands + band] = static_cast<float>((deviation - models_->mean[bands + band]) / models_->scale[bands + band]);
    norm += static_cast<double>(stats[band]) * stats[band] + static_cast<double>(stats[bands + band]) * stats[bands + band];
  }
  if (!(norm > 0) || !std::isfinite(norm)) return {};
  for (float& value : stats) value = static_cast<float>(value / std::sqrt(norm));
  return stats;
}

int StreamingDiarizer::decide(std::int64_t frame, std::int64_t lastFrame, Slots& slots, bool learn) const {
  if (!speech_[static_cast<std::size_t>(frame)]) return -1;
  int speechFrames = 0;
  const std::vector<float> stats = statistics(frame, lastFrame, &speechFrames);
  if (stats.empty()) return -1;
  int best = -1;
  float bestCosine = -2;
  for (int slot = 0; slot < slots.open; ++slot) {
    const float cosine = cosineToSum(stats, slots.sums[slot]);
    if (cosine > bestCosine) {
      best = slot;
      bestCosine = cosine;
    }
  }
  // A new voice opens a free slot, but only on a window with speech enough
  // to tell; a short or mixed window joins the nearest slot instead.
  const bool opens = slots.open < models_->speakers() &&
                     (slots.open == 0 || (bestCosine < models_->openingCosine && speechFrames >= models_->minimumOpeningFrames));
  if (opens) {
    best = slots.open++;
    slots.sums[best].assign(stats.size(), 0.0f);
  }
  if (learn || opens) {
    for (std::size_t i = 0; i < stats.size(); ++i) slots.sums[best][i] += stats[i];
  }
  return best;
}

DiarizerTimeline StreamingDiarizer::timeline() const {
  DiarizerTimeline timeline;
  auto addRuns = [](std::array<std::vector<FrameSegment>, 4>& lists, std::span<const std::int8_t> labels,
                    std::int64_t offset) {
    std::size_t i = 0;
    while (i < labels.size()) {
      std::size_t end = i + 1;
      while (end < labels.size() && labels[end] == labels[i]) ++end;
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
  for (auto frame = static_cast<std::int64_t>(labels_.size()); frame <= last; ++frame) {
    tentative.push_back(static_cast<std::int8_t>(decide(frame, last, slots, false)));
  }
  addRuns(timeline.tentative, tentative, static_cast<std::int64_t>(labels_.size()));
  return timeline;
}

}  // namespace nuvaro::worker
