// The loaded speaker-embedding model through which both voice slots embed
// audio, its default loader, and the mapping of a stretch in seconds to samples.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "worker/engines/voice/embedder/model_layer.h"
#include "worker/protocol/url.h"

namespace nuvaro::worker {

struct VoiceModel {
  // Fails when a prediction fails; none under one second of audio or when no
  // vector can be made. Callable from any thread.
  using Embed = std::function<std::expected<std::optional<std::vector<float>>, ModelError>(std::span<const float>)>;

  std::size_t dimension = 0;  // the length of the vectors `embed` makes
  Embed embed;
};

// Builds the model of a model folder; callable from any thread.
using VoiceModelLoader = std::function<std::expected<VoiceModel, ModelError>(const URL& directory)>;

// The speaker embedder of the folder as a model of dimension 256; fails when
// the folder is not a file location or its models do not load.
std::expected<VoiceModel, ModelError> loadVoiceModel(const URL& directory);

// The samples lo ..< hi of the stretch [start, end] seconds over `count`
// samples, both cut to `count`; none unless start is finite and not
// negative, end is finite and not before start, and end lies at most one
// second past the audio.
struct SampleRange {
  std::size_t lo = 0;
  std::size_t hi = 0;
  bool operator==(const SampleRange&) const = default;
};
std::optional<SampleRange> sampleRange(double start, double end, std::size_t count);

}  // namespace nuvaro::worker
