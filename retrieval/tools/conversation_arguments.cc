/*
 * Maps the four tool enumerations to their raw text and back. Both directions read the same tables
 * from the header, so a new case needs a row there before it can be written or recognised, and the
 * header's hash specialisations depend on these lookups as well.
 */
#include "retrieval/tools/conversation_arguments.h"

namespace nuvaro::retrieval {

std::string_view rawValue(ToolSpeaker value) { return platform::rawValue(kToolSpeakerRawValues, value); }
std::string_view rawValue(SearchOrder value) { return platform::rawValue(kSearchOrderRawValues, value); }
std::string_view rawValue(SessionPart value) { return platform::rawValue(kSessionPartRawValues, value); }
std::string_view rawValue(EventDateBasis value) { return platform::rawValue(kEventDateBasisRawValues, value); }

// Input that matches no row comes back as an empty optional, which the caller must handle;
// segmentRecordFromJson, for one, turns it into an unknownValue error.
std::optional<ToolSpeaker> toolSpeakerFromRawValue(std::string_view text) {
  return platform::caseForRawValue(kToolSpeakerRawValues, text);
}
std::optional<SearchOrder> searchOrderFromRawValue(std::string_view text) {
  return platform::caseForRawValue(kSearchOrderRawValues, text);
}
std::optional<SessionPart> sessionPartFromRawValue(std::string_view text) {
  return platform::caseForRawValue(kSessionPartRawValues, text);
}
std::optional<EventDateBasis> eventDateBasisFromRawValue(std::string_view text) {
  return platform::caseForRawValue(kEventDateBasisRawValues, text);
}

}  // namespace nuvaro::retrieval
