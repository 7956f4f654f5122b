/*
 * Computes the two models' outputs directly from constants read out of JSON parameters. The make
 * functions validate those constants before building a model, and the parameters functions write
 * documents with the same field names that make reads. At prediction the filterbank fills one row
 * of band values per frame, and the embedding model reduces those rows to a weighted mean and
 * deviation per band. Both models must agree on the band count, since the embedding model refuses
 * features of another shape. Predictions keep their working data in locals and leave the members
 * unchanged.
 */
#include "worker/engines/voice/embedder/spectral_models.h"

#include <cmath>

#include "worker/engines/audio_features/parameter_file.h"

namespace nuvaro::worker {
namespace {

// Null stands for absent, misshapen or inconsistent input. The value count is checked against the
// shape too, because the callers index the values without further checks. The pointer refers into
// the caller's map and lives no longer than that entry.
const Tensor* input(const FeatureMap& inputs, std::string_view name, const std::vector<std::int64_t>& shape) {
  const auto found = inputs.find(name);
  if (found == inputs.end() || found->second.shape != shape || found->second.values.size() != found->second.count()) {
    return nullptr;
  }
  return &found->second;
}

}  // namespace

std::expected<std::shared_ptr<const Model>, ModelError> FBankModel::make(const nlohmann::json& parameters) {
  const auto bands = wholeField(parameters, "melBands", 1, 512);
  const auto fftSize = wholeField(parameters, "fftSize", 2, 8192);
  const auto windowLength = wholeField(parameters, "windowLength", 1, 8192);
  const auto lowHz = numberField(parameters, "lowHz");
  const auto highHz = numberField(parameters, "highHz");
  if (!bands || !fftSize || !windowLength || !lowHz || !highHz) return std::unexpected(ModelError::badModel);
  // The rate is fixed and not read from the parameters: 160000 samples are 10 s only at 16000 per
  // second.
  const LogMelConfig config{*fftSize, *windowLength, *bands, *lowHz, *highHz, 16000};
  // A trial analyzer is built and dropped, so a configuration it refuses fails at load time and
  // not at the first prediction.
  if (!LogMelAnalyzer::make(config)) return std::unexpected(ModelError::badModel);
  return std::make_shared<const FBankModel>(config);
}

nlohmann::ordered_json FBankModel::parameters(const LogMelConfig& config) {
  nlohmann::ordered_json document;
  document["format"] = kFBankFormat;
  document["version"] = 1;
  document["melBands"] = config.bands;
  document["fftSize"] = config.fftSize;
  document["windowLength"] = config.windowLength;
  document["lowHz"] = config.lowHz;
  document["highHz"] = config.highHz;
  return document;
}

std::expected<FeatureMap, ModelError> FBankModel::predict(const FeatureMap& inputs) const {
  const Tensor* audio = input(inputs, "audio", {1, 1, kWindowSamples});
  if (!audio) return std::unexpected(ModelError::badInput);
  // One analyzer per call: predictions may run on several threads.
  auto analyzer = LogMelAnalyzer::make(config_);
  if (!analyzer) return std::unexpected(ModelError::badModel);
  const auto bands = static_cast<std::size_t>(config_.bands);
  Tensor features{{1, kWindowFrames, config_.bands}, std::vector<float>(static_cast<std::size_t>(kWindowFrames) * bands)};
  for (std::int64_t frame = 0; frame < kWindowFrames; ++frame) {
    // Multiplying before dividing keeps the starts from drifting: frame 1 starts at 271, frame 2
    // at 543 and frame 588 at 159728. Stepping by a truncated 271 would put the last one at
    // 159348.
    const auto start = static_cast<std::size_t>(frame * kWindowSamples / kWindowFrames);
    // Rows are stored frame after frame, so with 128 bands frame 2 fills values 256 to 383.
    analyzer->analyze(audio->values, start, std::span(features.values).subspan(static_cast<std::size_t>(frame) * bands, bands));
  }
  FeatureMap outputs;
  outputs.emplace("fbank_features", std::move(features));
  return outputs;
}

// The mean and scale must each hold 2 · bands values, because predict indexes them without a
// check; make ensures it by asking for that size.
EmbeddingModel::EmbeddingModel(int bands, std::vector<float> mean, std::vector<float> scale, std::vector<float> offset)
    : bands_(bands), mean_(std::move(mean)), scale_(std::move(scale)) {
  // The size is taken before the offset is moved away.
  const auto size = static_cast<std::int64_t>(offset.size());
  metadata_.emplace("embeddingOffset", Tensor{{size}, std::move(offset)});
}

std::expected<std::shared_ptr<const Model>, ModelError> EmbeddingModel::make(const nlohmann::json& parameters) {
  const auto bands = wholeField(parameters, "melBands", 1, 512);
  if (!bands) return std::unexpected(ModelError::badModel);
  // One mean and one deviation per band: 128 bands need 256 values in each list.
  const auto size = 2 * static_cast<std::size_t>(*bands);
  auto mean = numbersField(parameters, "mean", size);
  auto scale = numbersField(parameters, "scale", size, true);
  auto offset = numbersField(parameters, "embeddingOffset", size);
  if (!mean || !scale || !offset) return std::unexpected(ModelError::badModel);
  return std::make_shared<const EmbeddingModel>(*bands, std::move(*mean), std::move(*scale), std::move(*offset));
}

nlohmann::ordered_json EmbeddingModel::parameters(int bands, const std::vector<float>& mean,
                                                  const std::vector<float>& scale, const std::vector<float>& offset) {
  nlohmann::ordered_json document;
  document["format"] = kEmbeddingFormat;
  document["version"] = 1;
  document["melBands"] = bands;
  document["mean"] = mean;
  document["scale"] = scale;
  document["embeddingOffset"] = offset;
  return document;
}

std::expected<std::vector<float>, ModelError> EmbeddingModel::statistics(const FeatureMap& inputs, int bands) {
  const Tensor* features = input(inputs, "fbank_features", {1, kWindowFrames, bands});
  const Tensor* weights = input(inputs, "weights", {1, kWindowFrames});
  if (!features || !weights) return std::unexpected(ModelError::badInput);
  const auto count = static_cast<std::size_t>(bands);
  std::vector<double> sum(count, 0.0);
  std::vector<double> squares(count, 0.0);
  double total = 0;
  for (std::size_t frame = 0; frame < static_cast<std::size_t>(kWindowFrames); ++frame) {
    const double weight = weights->values[frame];
    // A negative or non-finite weight would spoil the total that everything is divided by.
    if (!std::isfinite(weight) || weight < 0) return std::unexpected(ModelError::badInput);
    // Skipping, and not multiplying by zero, keeps a non-finite feature in an unweighted frame out
    // of the sums, since zero times infinity is NaN.
    if (weight == 0) continue;
    total += weight;
    for (std::size_t band = 0; band < count; ++band) {
      const double value = features->values[frame * count + band];
      sum[band] += weight * value;
      squares[band] += weight * value * value;
    }
  }
  // With every weight zero there is nothing to average, and the divisions below would be by zero.
  if (!(total > 0)) return std::unexpected(ModelError::badInput);
  std::vector<float> statistics(2 * count);
  for (std::size_t band = 0; band < count; ++band) {
    const double mean = sum[band] / total;
    statistics[band] = static_cast<float>(mean);
    // Rounding can leave the variance slightly below zero, which would make the root NaN, hence
    // the clamp. For values 1 and 3 with weight 1 each, the mean is 2, the variance 10 / 2 − 4 = 1
    // and the deviation 1.
    statistics[count + band] = static_cast<float>(std::sqrt(std::max(0.0, squares[band] / total - mean * mean)));
  }
  return statistics;
}

std::expected<FeatureMap, ModelError> EmbeddingModel::predict(const FeatureMap& inputs) const {
  auto values = statistics(inputs, bands_);
  if (!values) return std::unexpected(values.error());
  // Index i means the same in all three lists: the first half belongs to the band means, the
  // second half to the deviations.
  for (std::size_t i = 0; i < values->size(); ++i) (*values)[i] = ((*values)[i] - mean_[i]) / scale_[i];
  FeatureMap outputs;
  const auto size = static_cast<std::int64_t>(values->size());
  outputs.emplace("embedding", Tensor{{1, size}, std::move(*values)});
  return outputs;
}

}  // namespace nuvaro::worker
