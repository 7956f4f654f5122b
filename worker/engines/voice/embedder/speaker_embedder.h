// The speaker embedder: one unit speaker vector for a stretch of 16 kHz audio,
// from 10 s windows through the filterbank and embedding models, pooled by
// duration and centred by the embedding model's offset.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "worker/engines/voice/embedder/model_layer.h"

namespace nuvaro::worker {

inline constexpr std::string_view kFBankModelName = "FBank.mlmodelc";
inline constexpr std::string_view kEmbeddingModelName = "Embedding.mlmodelc";

class SpeakerEmbedder {
 public:
  static constexpr std::size_t minimumSamples = 16000;
  static constexpr std::size_t offsetLength = 256;

  // The embedder of the two models in `directory` ("FBank.mlmodelc", then
  // "Embedding.mlmodelc"); fails when either is missing or unusable, or the
  // embedding model carries no 256-value "embeddingOffset".
  static std::expected<std::shared_ptr<const SpeakerEmbedder>, ModelError> load(const std::filesystem::path& directory);

  SpeakerEmbedder(std::shared_ptr<const Model> fbank, std::shared_ptr<const Model> embedding,
                  std::vector<float> embeddingOffset);

  // The unit vector of `samples`, centred by the offset: none under one
  // second of audio or when either normalisation fails. Fails when a
  // prediction does.
  std::expected<std::optional<std::vector<float>>, ModelError> embed(std::span<const float> samples) const;

  // The pooled embedding made unit length, without the offset.
  std::expected<std::optional<std::vector<float>>, ModelError> features(std::span<const float> samples) const;

  // The windows' lengths: 160000 samples each, the last one what is left.
  static std::vector<std::size_t> windowLengths(std::size_t count);

  // The 589 weights of 160000 tiled samples: 1 for a frame whose energy is
  // at least a tenth of the 95th-percentile frame energy, else 0; all 1
  // when that energy is not above 0.
  static std::vector<float> frameWeights(std::span<const float> tiled);

  static float cosine(std::span<const float> a, std::span<const float> b);

 private:
  std::expected<std::vector<float>, ModelError> embedWindow(std::span<const float> window) const;
  std::expected<std::optional<std::vector<float>>, ModelError> pooledEmbedding(std::span<const float> samples) const;

  std::shared_ptr<const Model> fbank_;
  std::shared_ptr<const Model> embedding_;
  std::vector<float> embeddingOffset_;
};

}  // namespace nuvaro::worker
