// The text-embedding engine: one unit vector per text, the mean of the
// Japanese contextual embedding's token vectors over its first 256 characters.
#pragma once

#include <expected>
#include <memory>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/tasks/serial_executor.h"
#include "worker/engines/embedding/contextual_embedding.h"
#include "worker/protocol/embedding.h"
#include "worker/protocol/enrichment.h"

namespace nuvaro::worker {

// unavailable when there is no model, or the model's own error passed on.
using EmbeddingFailure = std::variant<EnrichmentFailure, ContextualEmbeddingError>;

class ContextualEmbeddingEngine {
 public:
  // The engine over the Japanese model of `embeddings`, loaded. Fails with
  // unavailable when there is none or its assets are not installed (nothing
  // is downloaded), and with the model's error when it does not load.
  static std::expected<std::unique_ptr<ContextualEmbeddingEngine>, EmbeddingFailure> make(
      const ContextualEmbeddings& embeddings = systemContextualEmbedding);

  // The model's identifier and one vector per text, in order; requests run
  // one at a time. The first text the model cannot embed fails the whole request.
  std::expected<EmbedResult, EmbeddingFailure> embed(const EmbedRequest& request);

  explicit ContextualEmbeddingEngine(std::shared_ptr<ContextualEmbedding> model) : model_(std::move(model)) {}

 private:
  std::expected<std::vector<float>, EmbeddingFailure> textVector(std::string_view text);

  std::shared_ptr<ContextualEmbedding> model_;
  platform::SerialExecutor executor_;
};

}  // namespace nuvaro::worker
