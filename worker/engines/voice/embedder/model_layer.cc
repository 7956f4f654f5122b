/*
 * Sizes tensors from their shapes and turns a compiled-model folder into the model its parameter
 * file's format names.
 */
#include "worker/engines/voice/embedder/model_layer.h"

#include <limits>

#include "worker/engines/audio_features/parameter_file.h"
#include "worker/engines/voice/embedder/spectral_models.h"

namespace nuvaro::worker {

std::size_t Tensor::count() const {
  std::size_t total = 1;
  for (std::int64_t dimension : shape) {
    if (dimension < 0) return 0;
    const auto size = static_cast<std::size_t>(dimension);
    // Dividing the limit before multiplying catches a wrap; the zero test avoids dividing by zero.
    // A {1, 589, 128} shape gives 75392, an empty shape 1.
    if (size != 0 && total > std::numeric_limits<std::size_t>::max() / size) return 0;
    total *= size;
  }
  return total;
}

std::expected<std::shared_ptr<const Model>, ModelError> loadModel(const std::filesystem::path& folder) {
  auto parameters = readParameterFile(folder);
  if (!parameters) {
    return std::unexpected(parameters.error() == ParameterFileError::missing ? ModelError::missing
                                                                             : ModelError::unreadable);
  }
  // Each make checks its own parameters, so a known format can still end in badModel.
  if (hasFormat(*parameters, kFBankFormat)) return FBankModel::make(*parameters);
  if (hasFormat(*parameters, kEmbeddingFormat)) return EmbeddingModel::make(*parameters);
  return std::unexpected(ModelError::badModel);
}

}  // namespace nuvaro::worker
