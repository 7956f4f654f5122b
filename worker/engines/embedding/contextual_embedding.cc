#include "worker/engines/embedding/contextual_embedding.h"

namespace nuvaro::worker {

// No installed package ships a contextual text-embedding model.
std::shared_ptr<ContextualEmbedding> systemContextualEmbedding(std::string_view) { return nullptr; }

}  // namespace nuvaro::worker
