/*
 * Reduces model failures to enrichment failures: the ModelFailure overload unwraps the optional
 * generation error and hands it to the switch, so both overloads agree on the same error.
 */
#include "worker/engines/language/guided_generation.h"

namespace nuvaro::worker {

EnrichmentFailure enrichmentFailure(GenerationError error) {
  switch (error) {
    case GenerationError::exceededContextWindowSize:
      return EnrichmentFailure::contextExceeded;
    case GenerationError::assetsUnavailable:
      return EnrichmentFailure::unavailable;
    case GenerationError::guardrailViolation:
    case GenerationError::refusal:
      return EnrichmentFailure::refused;
    case GenerationError::unsupportedLanguageOrLocale:
    // An enumerator without a case of its own lands here too, so the function returns a value for
    // whatever it is given.
    default:
      return EnrichmentFailure::invalidOutput;
  }
}

EnrichmentFailure enrichmentFailure(const ModelFailure& failure) {
  return failure.generationError ? enrichmentFailure(*failure.generationError) : EnrichmentFailure::invalidOutput;
}

}  // namespace nuvaro::worker
