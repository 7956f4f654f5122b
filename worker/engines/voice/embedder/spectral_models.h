// Our two speaker-embedding models: the log-mel filterbank of a 10 s window,
// and the embedding of its frame-weighted band statistics, standardised.
#pragma once

#include <expected>
#include <memory>
#include <nlohmann/json.hpp>
#include <string_view>
#include <vector>

#include "worker/engines/audio_features/log_mel.h"
#include "worker/engines/voice/embedder/model_layer.h"

namespace nuvaro::worker {

inline constexpr std::string_view kFBankFormat = "nuvaro-fbank";
inline constexpr std::string_view kEmbeddingFormat = "nuvaro-band-statistics-embedding";
inline constexpr std::int64_t kWindowSamples = 160000;
inline constexpr std::int64_t kWindowFrames = 589;

// "audio" [1, 1, 160000] to "fbank_features" [1, 589, bands]: frame i is the
// log-mel spectrum of the analysis window starting at ⌊i · 160000 / 589⌋.
class FBankModel final : public Model {
 public:
  static std::expected<std::shared_ptr<const Model>, ModelError> make(const nlohmann::json& parameters);
  explicit FBankModel(LogMelConfig config) : config_(config) {}
  std::expected<FeatureMap, ModelError> predict(const FeatureMap& inputs) const override;
  const FeatureMap& metadata() const override { return metadata_; }

  // The parameter file of a filterbank with `config`.
  static nlohmann::ordered_json parameters(const LogMelConfig& config);

 private:
  LogMelConfig config_;
  FeatureMap metadata_;
};

// "fbank_features" [1, 589, bands] and "weights" [1, 589] to "embedding"
// [1, 2 · bands]: each band's weighted mean, then each band's weighted
// deviation, less `mean` and over `scale`. Carries "embeddingOffset".
class EmbeddingModel final : public Model {
 public:
  static std::expected<std::shared_ptr<const Model>, ModelError> make(const nlohmann::json& parameters);
  EmbeddingModel(int bands, std::vector<float> mean, std::vector<float> scale, std::vector<float> offset);
  std::expected<FeatureMap, ModelError> predict(const FeatureMap& inputs) const override;
  const FeatureMap& metadata() const override { return metadata_; }

  // The band statistics before standardisation.
  static std::expected<std::vector<float>, ModelError> statistics(const FeatureMap& inputs, int bands);

  // The parameter file of an embedding with these constants.
  static nlohmann::ordered_json parameters(int bands, const std::vector<float>& mean, const std::vector<float>& scale,
                                           const std::vector<float>& offset);

 private:
  int bands_;
  std::vector<float> mean_;
  std::vector<float> scale_;
  FeatureMap metadata_;
};

}  // namespace nuvaro::worker
