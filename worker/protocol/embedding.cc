/*
 * Ties the embedding request and result to the shared record templates: equality goes through
 * recordEqual, writing through encodeDocument, reading through decodeDocument. No field is named
 * here, and a failure travels back in the WireResult.
 */
#include "worker/protocol/embedding.h"

namespace nuvaro::worker {

bool EmbedRequest::operator==(const EmbedRequest& other) const { return recordEqual(*this, other); }
bool EmbedResult::operator==(const EmbedResult& other) const { return recordEqual(*this, other); }

WireResult<std::string> EmbedRequest::encoded() const { return encodeDocument(*this); }
WireResult<EmbedRequest> EmbedRequest::decode(std::string_view bytes) { return decodeDocument<EmbedRequest>(bytes); }
WireResult<std::string> EmbedResult::encoded() const { return encodeDocument(*this); }
WireResult<EmbedResult> EmbedResult::decode(std::string_view bytes) { return decodeDocument<EmbedResult>(bytes); }

}  // namespace nuvaro::worker
