/*
 * Turns samples into a speaker vector by cutting them into windows, running each through the
 * filterbank and then the embedding model, and averaging the results by window length. Failure and
 * absence travel separately: an unexpected value is a model error, while an empty optional means
 * the audio gave no usable vector. The raw average is made unit length by features, and embed
 * subtracts the offset from that and normalises again. The const methods change no member, and the
 * two models are shared through pointers to const.
 */
#include "worker/engines/voice/embedder/speaker_embedder.h"

#include <algorithm>
#include <cmath>

#include "worker/engines/voice/embedder/spectral_models.h"
#include "worker/protocol/voice_vector.h"

namespace nuvaro::worker {
namespace {

constexpr std::size_t kWindow = static_cast<std::size_t>(kWindowSamples);
constexpr std::size_t kFrames = static_cast<std::size_t>(kWindowFrames);
// 160000 / 589: a frame's start is the truncation of its index times this.
constexpr double kFrameStep = 271.6468590831918;
constexpr std::size_t kReferenceIndex = 558;  // ⌊(589 − 1) × 0.95⌋
constexpr float kEnergyDivisor = 10;

using Vector = std::vector<float>;

}  // namespace

// The filterbank is loaded first, so its error is the one reported when both folders are bad.
std::expected<std::shared_ptr<const SpeakerEmbedder>, ModelError> SpeakerEmbedder::load(
    const std::filesystem::path& directory) {
  auto fbank = loadModel(directory / kFBankModelName);
  if (!fbank) return std::unexpected(fbank.error());
  auto embedding = loadModel(directory / kEmbeddingModelName);
  if (!embedding) return std::unexpected(embedding.error());
  const auto offset = (*embedding)->metadata().find("embeddingOffset");
  // A 256-value offset means 128 bands for an EmbeddingModel, which carries two values per band.
  // The find result points into the model's own metadata, which is why the model is copied into
  // the embedder below and not moved.
  if (offset == (*embedding)->metadata().end() || offset->second.values.size() != offsetLength) {
    return std::unexpected(ModelError::badModel);
  }
  return std::make_shared<const SpeakerEmbedder>(std::move(*fbank), *embedding, offset->second.values);
}

SpeakerEmbedder::SpeakerEmbedder(std::shared_ptr<const Model> fbank, std::shared_ptr<const Model> embedding,
                                 std::vector<float> embeddingOffset)
    : fbank_(std::move(fbank)), embedding_(std::move(embedding)), embeddingOffset_(std::move(embeddingOffset)) {}

std::vector<std::size_t> SpeakerEmbedder::windowLengths(std::size_t count) {
  std::vector<std::size_t> lengths;
  for (std::size_t start = 0; start < count; start += kWindow) lengths.push_back(std::min(kWindow, count - start));
  return lengths;
}

std::vector<float> SpeakerEmbedder::frameWeights(std::span<const float> tiled) {
  std::vector<float> energies(kFrames);
  for (std::size_t i = 0; i < kFrames; ++i) {
    const auto start = static_cast<std::size_t>(static_cast<double>(i) * kFrameStep);
    // A frame ends where the next one starts, so frames neither overlap nor leave gaps: frame 0
    // covers samples 0 to 270, frame 1 starts at 271. The min keeps the last frame within the
    // input.
    const auto end = std::min(tiled.size(), static_cast<std::size_t>(static_cast<double>(i + 1) * kFrameStep));
    float sum = 0;
    for (std::size_t k = start; k < end; ++k) sum += tiled[k] * tiled[k];
    energies[i] = end > start ? std::sqrt(sum / static_cast<float>(end - start)) : 0.0f;
  }
  // The percentile needs sorted energies, while the weights must stay in frame order, so a copy is
  // sorted.
  std::vector<float> sorted = energies;
  std::sort(sorted.begin(), sorted.end());
  const float reference = sorted[kReferenceIndex];
  std::vector<float> weights(kFrames, 1.0f);
  if (reference > 0) {
    const float floor = reference / kEnergyDivisor;
    // A reference of 10 puts the floor at 1, so a frame with RMS 0.5 gets weight 0 and one with
    // exactly 1 gets weight 1.
    for (std::size_t i = 0; i < kFrames; ++i) weights[i] = energies[i] >= floor ? 1.0f : 0.0f;
  }
  return weights;
}

std::expected<std::vector<float>, ModelError> SpeakerEmbedder::embedWindow(std::span<const float> window) const {
  Tensor audio{{1, 1, kWindowSamples}, Vector(kWindow)};
  // Short windows are repeated to fill the fixed model input, so the window must not be empty; the
  // lengths from windowLengths are at least 1.
  for (std::size_t j = 0; j < kWindow; ++j) audio.values[j] = window[j % window.size()];
  // The weights have to be computed before the audio is moved into the inputs.
  std::vector<float> weights = frameWeights(audio.values);
  FeatureMap inputs;
  inputs.emplace("audio", std::move(audio));
  auto filtered = fbank_->predict(inputs);
  if (!filtered) return std::unexpected(filtered.error());
  const auto features = filtered->find("fbank_features");
  // A missing output is not an error here: the empty vector tells pooledEmbedding that this window
  // gave nothing.
  if (features == filtered->end()) return Vector{};
  FeatureMap embeddingInputs;
  embeddingInputs.emplace("fbank_features", std::move(features->second));
  embeddingInputs.emplace("weights", Tensor{{1, kWindowFrames}, std::move(weights)});
  auto embedded = embedding_->predict(embeddingInputs);
  if (!embedded) return std::unexpected(embedded.error());
  const auto embedding = embedded->find("embedding");
  if (embedding == embedded->end()) return Vector{};
  return std::move(embedding->second.values);
}

std::expected<std::optional<std::vector<float>>, ModelError> SpeakerEmbedder::pooledEmbedding(
    std::span<const float> samples) const {
  if (samples.size() < minimumSamples) return std::nullopt;
  Vector sum;
  std::size_t start = 0;
  for (std::size_t length : windowLengths(samples.size())) {
    auto window = embedWindow(samples.subspan(start, length));
    start += length;
    if (!window) return std::unexpected(window.error());
    // A window that gave nothing leaves the sum empty, and the next one
    // that gives a vector starts it.
    if (sum.empty()) sum.assign(window->size(), 0.0f);
    // An empty window is tolerated until the sum has started; after that it differs in size and
    // the whole result is dropped, as with any other mismatch.
    if (window->size() != sum.size()) return std::nullopt;
    // A full window weighs 1 and a 16000-sample rest 0.1, so tiling a short window does not give
    // it more say.
    const float weight = static_cast<float>(length) / static_cast<float>(kWindow);
    for (std::size_t i = 0; i < sum.size(); ++i) sum[i] += (*window)[i] * weight;
  }
  // The full duration divides, even when a window added nothing.
  const float duration = static_cast<float>(samples.size()) / static_cast<float>(kWindow);
  for (float& value : sum) value /= duration;
  return sum;
}

std::expected<std::optional<std::vector<float>>, ModelError> SpeakerEmbedder::features(
    std::span<const float> samples) const {
  auto pooled = pooledEmbedding(samples);
  if (!pooled) return std::unexpected(pooled.error());
  if (!*pooled) return std::nullopt;
  return VoiceVector::unit(**pooled);
}

std::expected<std::optional<std::vector<float>>, ModelError> SpeakerEmbedder::embed(std::span<const float> samples) const {
  auto unit = features(samples);
  // Hands on both a model error and an absent vector unchanged.
  if (!unit || !*unit) return unit;
  // The constructor does not check the offset's length, so the shorter of the two bounds the
  // subtraction.
  Vector centred(std::min((*unit)->size(), embeddingOffset_.size()));
  for (std::size_t i = 0; i < centred.size(); ++i) centred[i] = (**unit)[i] - embeddingOffset_[i];
  return VoiceVector::unit(centred);
}

float SpeakerEmbedder::cosine(std::span<const float> a, std::span<const float> b) { return VoiceVector::cosine(a, b); }

}  // namespace nuvaro::worker
