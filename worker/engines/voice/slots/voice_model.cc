/*
 * Loads the speaker embedder behind the model interface and turns seconds into sample indices at
 * 16000 per second.
 */
#include "worker/engines/voice/slots/voice_model.h"

#include <algorithm>
#include <cmath>

#include "worker/engines/voice/embedder/speaker_embedder.h"

namespace nuvaro::worker {

std::expected<VoiceModel, ModelError> loadVoiceModel(const URL& directory) {
  const std::optional<std::string> folder = directory.filePath();
  if (!folder) return std::unexpected(ModelError::missing);
  auto embedder = SpeakerEmbedder::load(*folder);
  if (!embedder) return std::unexpected(embedder.error());
  // The closure holds its own copy of the loaded embedder handle, so it stays usable after this
  // function returns.
  return VoiceModel{256, [embedder = *embedder](std::span<const float> samples) { return embedder->embed(samples); }};
}

std::optional<SampleRange> sampleRange(double start, double end, std::size_t count) {
  const double s = start * 16000;
  const double e = end * 16000;
  // Tested before the casts, since converting NaN or a negative number to size_t is undefined.
  // With 32000 samples, 1.5 to 2.5 seconds gives 24000 ..< 32000, and an end past 3 seconds gives
  // none.
  if (!std::isfinite(s) || s < 0 || !std::isfinite(e) || s > e || e > static_cast<double>(count) + 16000) {
    return std::nullopt;
  }
  return SampleRange{std::min(count, static_cast<std::size_t>(s)), std::min(count, static_cast<std::size_t>(e))};
}

}  // namespace nuvaro::worker
