/*
 * Forwards equality, encoding and decoding of the supersede types to the shared record templates.
 */
#include "worker/protocol/supersede.h"

namespace nuvaro::worker {

bool SupersedeRequest::Item::operator==(const Item& other) const { return recordEqual(*this, other); }
bool SupersedeRequest::operator==(const SupersedeRequest& other) const { return recordEqual(*this, other); }
// Pairs hold item numbers, not indexes. With two events and three candidates, newer 1 and older 4
// mean events[0] and candidates[1], since 4 - 2 - 1 = 1.
bool GeneratedSupersedes::Pair::operator==(const Pair& other) const { return recordEqual(*this, other); }
bool GeneratedSupersedes::operator==(const GeneratedSupersedes& other) const { return recordEqual(*this, other); }

WireResult<std::string> SupersedeRequest::encoded() const { return encodeDocument(*this); }
WireResult<SupersedeRequest> SupersedeRequest::decode(std::string_view bytes) {
  return decodeDocument<SupersedeRequest>(bytes);
}
WireResult<std::string> GeneratedSupersedes::encoded() const { return encodeDocument(*this); }
WireResult<GeneratedSupersedes> GeneratedSupersedes::decode(std::string_view bytes) {
  return decodeDocument<GeneratedSupersedes>(bytes);
}

}  // namespace nuvaro::worker
