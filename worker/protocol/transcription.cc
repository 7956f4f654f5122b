/*
 * Supplies the comparisons, the JSON entry points and two small helpers for the transcription
 * types. Encoding and decoding go to shared templates, which are picked by type, so a new key
 * belongs in the WireRecord specialisation and not here.
 */
#include "worker/protocol/transcription.h"

namespace nuvaro::worker {

bool TranscribedText::operator==(const TranscribedText& other) const { return recordEqual(*this, other); }
bool SpeakerTurn::operator==(const SpeakerTurn& other) const { return recordEqual(*this, other); }
bool TranscriptionResult::operator==(const TranscriptionResult& other) const { return recordEqual(*this, other); }
bool TranscriptionModelChoice::operator==(const TranscriptionModelChoice& other) const { return recordEqual(*this, other); }
bool DiarizationModelChoice::operator==(const DiarizationModelChoice& other) const { return recordEqual(*this, other); }

// The list is taken by value and moved on, so a caller that passes a temporary avoids copying the
// texts.
TranscriptionResult TranscriptionResult::of(std::vector<TranscribedText> texts) {
  return TranscriptionResult{std::move(texts), {}, {}, {}};
}

std::optional<bool> TranscriptionResult::isUserAt(std::int64_t index) const {
  // Negative indexes are turned away before the cast to unsigned. When isUser is empty, index 0
  // already fails, since 0 >= 0.
  if (index < 0 || static_cast<std::uint64_t>(index) >= isUser.size()) return std::nullopt;
  // The entry is itself optional, so a null comes back as none, just like an index out of range.
  return isUser[static_cast<std::size_t>(index)];
}

WireResult<std::string> TranscriptionResult::encoded() const { return encodeDocument(*this); }
WireResult<TranscriptionResult> TranscriptionResult::decode(std::string_view bytes) {
  return decodeDocument<TranscriptionResult>(bytes);
}
WireResult<std::string> TranscriptionModelChoice::encoded() const { return encodeDocument(*this); }
WireResult<TranscriptionModelChoice> TranscriptionModelChoice::decode(std::string_view bytes) {
  return decodeDocument<TranscriptionModelChoice>(bytes);
}
WireResult<std::string> DiarizationModelChoice::encoded() const { return encodeDocument(*this); }
WireResult<DiarizationModelChoice> DiarizationModelChoice::decode(std::string_view bytes) {
  return decodeDocument<DiarizationModelChoice>(bytes);
}

}  // namespace nuvaro::worker
