// The process's text-embedding slot: it creates the contextual embedding
// engine on the first request that finds it missing, and keeps it once made.
#pragma once

#include <expected>
#include <memory>
#include <mutex>

#include "worker/protocol/embedding.h"
#include "worker/protocol/enrichment.h"
#include "worker/service/pending_engines.h"

namespace nuvaro::worker {

class EmbedderSlot {
 public:
  using Engine = pending_engines::ContextualEmbeddingEngine;

  // The vectors of `request`. Creates the engine first when there is none;
  // a failed creation is returned and tried again by the next request.
  // Requests run one at a time, so two first requests make one engine.
  std::expected<EmbedResult, EnrichmentFailure> embed(const EmbedRequest& request);

 private:
  std::mutex mutex_;
  std::shared_ptr<Engine> engine_;
};

}  // namespace nuvaro::worker
