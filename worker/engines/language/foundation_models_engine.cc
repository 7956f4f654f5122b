/*
 * Translates the system model's availability into the worker's own enumeration, so callers of the
 * engine never handle the platform's reasons directly.
 */
#include "worker/engines/language/foundation_models_engine.h"

namespace nuvaro::worker {

FoundationModelsEngine::FoundationModelsEngine(Duration generationTimeout, Duration totalTimeout,
                                               std::shared_ptr<const SystemLanguageModel> model)
    : generationTimeout_(generationTimeout), totalTimeout_(totalTimeout), model_(std::move(model)) {}

LanguageModelAvailability FoundationModelsEngine::availability() const {
  auto availability = model_->availability();
  if (availability.isAvailable()) return LanguageModelAvailability::available;
  // Reached only when the model is not available; the dereference relies on a reason being set in
  // that case.
  switch (*availability.unavailableReason) {
    case ModelUnavailableReason::deviceNotEligible:
      return LanguageModelAvailability::deviceNotEligible;
    case ModelUnavailableReason::appleIntelligenceNotEnabled:
      return LanguageModelAvailability::appleIntelligenceOff;
    case ModelUnavailableReason::modelNotReady:
      return LanguageModelAvailability::modelNotReady;
    // An unknown reason leaves the switch and is reported as `other`, as is a value that matches
    // no case.
    case ModelUnavailableReason::unknown:
      break;
  }
  return LanguageModelAvailability::other;
}

}  // namespace nuvaro::worker
