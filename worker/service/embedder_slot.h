// The process's text-embedding slot: it creates the contextual embedding
// engine on the first request that finds it missing, and keeps it once made.
#pragma once

#include <expected>
#include <memory>
#include <mutex>

#include "worker/engines/embedding/contextual_embedding_engine.h"
#include "worker/protocol/embedding.h"
#include "worker/protocol/enrichment.h"

namespace nuvaro::worker {

class EmbedderSlot {
 public:
  using Engine = ContextualEmbeddingEngine;

  // The vectors of `request`. Creates the engine first when there is none;
  // a failed creation is returned and tried again by the next request.
  // Requests run one at a time, so two first requests make one engine.
  // A failure of the model itself comes back as invalidOutput, the text the
  // host gets for every failure that is not an enrichment failure.
  std::expected<EmbedResult, EnrichmentFailure> embed(const EmbedRequest& request);

 private:
  std::mutex mutex_;
  std::unique_ptr<Engine> engine_;
};

}  // namespace nuvaro::worker
