/*
 * Averages a text's token vectors element by element and scales the mean to length 1, giving one
 * vector per text. make hands out an engine after the model has loaded, so embed can ask for
 * vectors at once. embed runs the whole request as a single executor task and calls textVector for
 * each text in turn, stopping at the first error.
 */
#include "worker/engines/embedding/contextual_embedding_engine.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "platform/text/graphemes.h"
#include "worker/protocol/enrichment.h"

namespace nuvaro::worker {
namespace {

// Counted in grapheme clusters, not bytes, so an emoji of several scalars is kept whole or left
// out.
constexpr std::size_t kPrefixCharacters = 256;

}  // namespace

std::expected<std::unique_ptr<ContextualEmbeddingEngine>, EmbeddingFailure> ContextualEmbeddingEngine::make(
    const ContextualEmbeddings& embeddings) {
  std::shared_ptr<ContextualEmbedding> model = embeddings(LanguageCode::japanese);
  if (!model || !model->hasAvailableAssets()) return std::unexpected(EnrichmentFailure::unavailable);
  if (auto loaded = model->load(); !loaded) return std::unexpected(loaded.error());
  return std::make_unique<ContextualEmbeddingEngine>(std::move(model));
}

std::expected<EmbedResult, EmbeddingFailure> ContextualEmbeddingEngine::embed(const EmbedRequest& request) {
  // The lambda captures request by reference, which holds because get() waits for the task to
  // finish.
  return executor_
      .submit([&]() -> std::expected<EmbedResult, EmbeddingFailure> {
        std::vector<std::vector<float>> vectors;
        vectors.reserve(request.texts.size());
        for (const std::string& text : request.texts) {
          auto vector = textVector(text);
          if (!vector) return std::unexpected(vector.error());
          vectors.push_back(std::move(*vector));
        }
        return EmbedResult{model_->modelIdentifier(), std::move(vectors)};
      })
      .get();
}

std::expected<std::vector<float>, EmbeddingFailure> ContextualEmbeddingEngine::textVector(std::string_view text) {
  const auto tokens = model_->tokenVectors(platform::graphemePrefix(text, kPrefixCharacters));
  if (!tokens) return std::unexpected(tokens.error());

  const std::size_t dimension = model_->dimension();
  std::vector<double> sum(dimension, 0.0);
  for (const std::vector<double>& token : *tokens) {
    // A token vector longer than the model's dimension adds only its first `dimension` elements.
    const std::size_t length = std::min(token.size(), dimension);
    for (std::size_t i = 0; i < length; ++i) sum[i] += token[i];
  }
  // At least 1, so a text without tokens divides 0 by 1 and gives zeros instead of NaN.
  const double count = std::max<double>(static_cast<double>(tokens->size()), 1.0);
  std::vector<float> mean(dimension);
  float squaredLength = 0;
  for (std::size_t i = 0; i < dimension; ++i) mean[i] = static_cast<float>(sum[i] / count);
  for (const float element : mean) squaredLength += element * element;
  // A zero mean has no direction and stays as it is. A mean of (3, 4) has squared length 25 and
  // becomes (0.6, 0.8).
  if (squaredLength > 0) {
    const float length = std::sqrt(squaredLength);
    for (float& element : mean) element /= length;
  }
  return mean;
}

}  // namespace nuvaro::worker
