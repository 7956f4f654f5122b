#include "worker/service/embedder_slot.h"

namespace nuvaro::worker {

std::expected<EmbedResult, EnrichmentFailure> EmbedderSlot::embed(const EmbedRequest& request) {
  std::lock_guard lock(mutex_);
  if (!engine_) {
    auto made = Engine::make();
    if (!made) return std::unexpected(made.error());
    engine_ = std::move(*made);
  }
  return engine_->embed(request);
}

}  // namespace nuvaro::worker
