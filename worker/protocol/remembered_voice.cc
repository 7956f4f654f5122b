/*
 * Implements the remembered-voice types through the shared record templates and defines the one
 * shared empty collection. The choice and the conversation's voices can be whole documents; the
 * remembered voices and speaker voices travel as their elements.
 */
#include "worker/protocol/remembered_voice.h"

namespace nuvaro::worker {

// Both members are empty here. A collection with a modelID but no speakers is a different value,
// so an empty speaker list alone does not identify `none`.
const ConversationVoices ConversationVoices::none{};

bool RememberedVoice::operator==(const RememberedVoice& other) const { return recordEqual(*this, other); }
bool RememberedVoicesChoice::operator==(const RememberedVoicesChoice& other) const { return recordEqual(*this, other); }
bool VoiceMatch::operator==(const VoiceMatch& other) const { return recordEqual(*this, other); }
bool SpeakerVoices::operator==(const SpeakerVoices& other) const { return recordEqual(*this, other); }
bool ConversationVoices::operator==(const ConversationVoices& other) const { return recordEqual(*this, other); }

WireResult<std::string> RememberedVoicesChoice::encoded() const { return encodeDocument(*this); }
WireResult<RememberedVoicesChoice> RememberedVoicesChoice::decode(std::string_view bytes) {
  return decodeDocument<RememberedVoicesChoice>(bytes);
}
WireResult<std::string> ConversationVoices::encoded() const { return encodeDocument(*this); }
WireResult<ConversationVoices> ConversationVoices::decode(std::string_view bytes) {
  return decodeDocument<ConversationVoices>(bytes);
}

}  // namespace nuvaro::worker
