/*
 * Binds the voice records to the shared wire coder: equality, encoding and decoding all follow the
 * WireRecord tables in the header, so a field missing from its table is neither sent nor compared.
 */
#include "worker/protocol/user_voice.h"

namespace nuvaro::worker {

// Model ids match when canonically equivalent, directories only by identical URL text.
bool SpeakerEmbeddingModelChoice::operator==(const SpeakerEmbeddingModelChoice& other) const { return recordEqual(*this, other); }
// Floats compare exactly, without tolerance, and a vector holding NaN is unequal even to itself.
bool UserVoice::operator==(const UserVoice& other) const { return recordEqual(*this, other); }
bool UserVoiceRequest::operator==(const UserVoiceRequest& other) const { return recordEqual(*this, other); }
bool UserVoiceChoice::operator==(const UserVoiceChoice& other) const { return recordEqual(*this, other); }

WireResult<std::string> UserVoice::encoded() const { return encodeDocument(*this); }
WireResult<UserVoice> UserVoice::decode(std::string_view bytes) { return decodeDocument<UserVoice>(bytes); }
WireResult<std::string> UserVoiceRequest::encoded() const { return encodeDocument(*this); }
WireResult<UserVoiceRequest> UserVoiceRequest::decode(std::string_view bytes) { return decodeDocument<UserVoiceRequest>(bytes); }
WireResult<std::string> UserVoiceChoice::encoded() const { return encodeDocument(*this); }
WireResult<UserVoiceChoice> UserVoiceChoice::decode(std::string_view bytes) { return decodeDocument<UserVoiceChoice>(bytes); }

}  // namespace nuvaro::worker
