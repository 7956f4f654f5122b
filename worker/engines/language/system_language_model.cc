#include "worker/engines/language/system_language_model.h"

namespace nuvaro::worker {
namespace {

// No system language model exists on Linux: the device is not eligible and
// no generation has assets to run on.
class UnavailableSystemLanguageModel final : public SystemLanguageModel {
 public:
  ModelAvailability availability() const override { return {ModelUnavailableReason::deviceNotEligible}; }
  std::expected<GeneratedContent, ModelFailure> respond(const GenerationRequest&,
                                                        const platform::CancellationToken&) const override {
    return std::unexpected(ModelFailure::generation(GenerationError::assetsUnavailable));
  }
};

}  // namespace

std::shared_ptr<const SystemLanguageModel> defaultSystemLanguageModel() {
  static const auto model = std::make_shared<const UnavailableSystemLanguageModel>();
  return model;
}

}  // namespace nuvaro::worker
