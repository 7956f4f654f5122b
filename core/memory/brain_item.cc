/*
 * Works out the status shown for an item from its stored status, its dates and the caller's `now`,
 * so expiry needs no change to what is stored.
 */
#include "core/memory/brain_item.h"

namespace nuvaro::core {

std::string_view rawValue(BrainStatus status) { return platform::rawValue(kBrainStatusRawValues, status); }
std::string_view rawValue(BrainEffectiveStatus status) { return platform::rawValue(kBrainEffectiveStatusRawValues, status); }

std::optional<BrainStatus> brainStatusFromRawValue(std::string_view text) {
  return platform::caseForRawValue(kBrainStatusRawValues, text);
}

std::optional<BrainEffectiveStatus> brainEffectiveStatusFromRawValue(std::string_view text) {
  return platform::caseForRawValue(kBrainEffectiveStatusRawValues, text);
}

BrainEffectiveStatus effectiveStatus(BrainStatus status, std::optional<platform::Date> validUntil,
                                     platform::Date lastEvidenceAt, bool isReplaced, platform::Date now) {
  switch (status) {
    case BrainStatus::reference:
      return BrainEffectiveStatus::reference;
    case BrainStatus::superseded:
      return BrainEffectiveStatus::superseded;
    case BrainStatus::forgotten:
      return BrainEffectiveStatus::forgotten;
    case BrainStatus::example:
    case BrainStatus::pendingReview:
      // Evidence exactly 7776000 seconds old still counts; one second more gives expired. An
      // example and a pending item share this check, and the next line tells them apart.
      if (now - lastEvidenceAt > kBrainCandidateLifetimeSeconds) return BrainEffectiveStatus::expired;
      return status == BrainStatus::example ? BrainEffectiveStatus::example : BrainEffectiveStatus::pendingReview;
    case BrainStatus::active:
      // Expiry is tested before replacement, so an item that is both past its end and replaced
      // shows expired. An item without `validUntil` never expires here.
      if (validUntil && *validUntil < now) return BrainEffectiveStatus::expired;
      return isReplaced ? BrainEffectiveStatus::superseded : BrainEffectiveStatus::active;
  }
  return BrainEffectiveStatus::active;
}

}  // namespace nuvaro::core
