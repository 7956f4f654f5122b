/*
 * Implements the enrichment types by forwarding to the shared record templates, and supplies the
 * language default that their field lists refer to. Equality is given for nested and top-level
 * types alike, while encoding and decoding exist just for the request and the generated record.
 */
#include "worker/protocol/enrichment.h"

namespace nuvaro::worker {

// Builds a new string on each call from the constant view. Field lists store this function's
// address, so it must keep taking no arguments.
std::string defaultLanguage() { return std::string(LanguageCode::japanese); }

bool EnrichmentRequest::Line::operator==(const Line& other) const { return recordEqual(*this, other); }
bool EnrichmentRequest::operator==(const EnrichmentRequest& other) const { return recordEqual(*this, other); }
bool GeneratedEnrichment::DraftText::operator==(const DraftText& other) const { return recordEqual(*this, other); }
bool GeneratedEnrichment::Commitment::operator==(const Commitment& other) const { return recordEqual(*this, other); }
bool GeneratedEnrichment::operator==(const GeneratedEnrichment& other) const { return recordEqual(*this, other); }
bool GeneratedSpeakerName::operator==(const GeneratedSpeakerName& other) const { return recordEqual(*this, other); }
bool GeneratedEvent::operator==(const GeneratedEvent& other) const { return recordEqual(*this, other); }

WireResult<std::string> EnrichmentRequest::encoded() const { return encodeDocument(*this); }
WireResult<EnrichmentRequest> EnrichmentRequest::decode(std::string_view bytes) {
  return decodeDocument<EnrichmentRequest>(bytes);
}
WireResult<std::string> GeneratedEnrichment::encoded() const { return encodeDocument(*this); }
WireResult<GeneratedEnrichment> GeneratedEnrichment::decode(std::string_view bytes) {
  return decodeDocument<GeneratedEnrichment>(bytes);
}

}  // namespace nuvaro::worker
