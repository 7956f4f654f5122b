/*
 * Converts the source enumerations to their raw texts and back, and hashes a person. Each pair of
 * functions shares one header table, so a new case needs an entry there and no change here.
 */
#include "core/memory/brain_source.h"

#include "core/common/value_hash.h"

namespace nuvaro::core {

std::string_view rawValue(BrainKind value) { return platform::rawValue(kBrainKindRawValues, value); }
std::string_view rawValue(BrainActor value) { return platform::rawValue(kBrainActorRawValues, value); }
std::string_view rawValue(BrainDurability value) { return platform::rawValue(kBrainDurabilityRawValues, value); }
// This text opens every scope key and so enters fingerprints and source keys; changing it would
// stop new keys from matching stored ones.
std::string_view rawValue(BrainAppliesTo value) { return platform::rawValue(kBrainAppliesToRawValues, value); }
std::string_view rawValue(BrainPurpose value) { return platform::rawValue(kBrainPurposeRawValues, value); }
std::string_view rawValue(BrainConfidentiality value) { return platform::rawValue(kBrainConfidentialityRawValues, value); }
std::string_view rawValue(BrainSourceError value) { return platform::rawValue(kBrainSourceErrorRawValues, value); }

// The readers carry the type in their names because C++ cannot overload on return type alone, as
// rawValue does on its parameter.
std::optional<BrainKind> brainKindFromRawValue(std::string_view text) {
  return platform::caseForRawValue(kBrainKindRawValues, text);
}
std::optional<BrainActor> brainActorFromRawValue(std::string_view text) {
  return platform::caseForRawValue(kBrainActorRawValues, text);
}
// Expects the raw text, not the enumerator's name: "this_time" gives thisTime, while "thisTime"
// gives none.
std::optional<BrainDurability> brainDurabilityFromRawValue(std::string_view text) {
  return platform::caseForRawValue(kBrainDurabilityRawValues, text);
}
std::optional<BrainAppliesTo> brainAppliesToFromRawValue(std::string_view text) {
  return platform::caseForRawValue(kBrainAppliesToRawValues, text);
}
std::optional<BrainPurpose> brainPurposeFromRawValue(std::string_view text) {
  return platform::caseForRawValue(kBrainPurposeRawValues, text);
}
std::optional<BrainConfidentiality> brainConfidentialityFromRawValue(std::string_view text) {
  return platform::caseForRawValue(kBrainConfidentialityRawValues, text);
}
std::optional<BrainSourceError> brainSourceErrorFromRawValue(std::string_view text) {
  return platform::caseForRawValue(kBrainSourceErrorRawValues, text);
}

}  // namespace nuvaro::core

std::size_t std::hash<nuvaro::core::BrainPerson>::operator()(const nuvaro::core::BrainPerson& person) const noexcept {
  std::size_t seed = 0;
  nuvaro::core::combineHash(seed, person.name);
  // The marker keeps a person without a company apart from one with an empty company, which
  // equality also treats as different: the first adds 0, the second 1 and then the empty text. The
  // hash of BrainScope takes in its counterpart through this function.
  nuvaro::core::combineHash(seed, person.company.has_value() ? 1 : 0);
  if (person.company) nuvaro::core::combineHash(seed, *person.company);
  return seed;
}
