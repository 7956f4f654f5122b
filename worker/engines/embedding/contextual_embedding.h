// The contextual embedding layer: per-language models that give a text's
// token vectors, with an availability test that downloads nothing.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace nuvaro::worker {

struct ContextualEmbeddingError {
  std::string message;
  bool operator==(const ContextualEmbeddingError&) const = default;
};

class ContextualEmbedding {
 public:
  virtual ~ContextualEmbedding() = default;

  // Whether the model's assets are on the machine; never downloads them.
  virtual bool hasAvailableAssets() const = 0;
  // Makes the model ready; fails when it cannot be loaded.
  virtual std::expected<void, ContextualEmbeddingError> load() = 0;
  // The length of the model's vectors.
  virtual std::size_t dimension() const = 0;
  // The model's stable identifier.
  virtual std::string modelIdentifier() const = 0;
  // The vectors of the tokens of `text`, in order; fails when the model
  // cannot embed it. Only after a successful `load()`.
  virtual std::expected<std::vector<std::vector<double>>, ContextualEmbeddingError> tokenVectors(std::string_view text) = 0;
};

// The contextual embedding of a language code, or none when none exists.
using ContextualEmbeddings = std::function<std::shared_ptr<ContextualEmbedding>(std::string_view language)>;

// This machine's contextual embeddings: none exists for any language.
std::shared_ptr<ContextualEmbedding> systemContextualEmbedding(std::string_view language);

}  // namespace nuvaro::worker
