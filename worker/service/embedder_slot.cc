/*
 * Serves embedding requests from one lazily made engine, turning both creation and embedding
 * errors into an EnrichmentFailure.
 */
#include "worker/service/embedder_slot.h"

namespace nuvaro::worker {
namespace {

EnrichmentFailure enrichmentFailure(const EmbeddingFailure& failure) {
  if (const auto* enrichment = std::get_if<EnrichmentFailure>(&failure)) return *enrichment;
  return EnrichmentFailure::invalidOutput;
}

}  // namespace

std::expected<EmbedResult, EnrichmentFailure> EmbedderSlot::embed(const EmbedRequest& request) {
  // Held through creation and embedding alike, so a slow request delays the ones behind it.
  std::lock_guard lock(mutex_);
  if (!engine_) {
    auto made = Engine::make();
    // Returning here leaves engine_ null, which is what lets a later request try again.
    if (!made) return std::unexpected(enrichmentFailure(made.error()));
    engine_ = std::move(*made);
  }
  auto result = engine_->embed(request);
  if (!result) return std::unexpected(enrichmentFailure(result.error()));
  return std::move(*result);
}

}  // namespace nuvaro::worker
