// Trimming from both ends without reading the middle of the text.
#include "platform/text/trimming.h"

#include "platform/text/unicode_properties.h"
#include "platform/text/utf8.h"

namespace nuvaro::platform {
namespace {

bool isContinuationByte(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

// The end of the trimmed text, reading forward from `start` (the slow path,
// needed only when the predicate accepts U+FFFD and the text ends in
// ill-formed bytes, whose grouping depends on what precedes them).
std::size_t endReadingForward(std::string_view text, std::size_t start, bool (*isTrimmed)(char32_t)) {
  std::size_t kept = start;
  for (std::size_t i = start; i < text.size();) {
    const DecodedScalar decoded = decodeScalar(text, i);
    i += decoded.length;
    if (!isTrimmed(decoded.scalar)) kept = i;
  }
  return kept;
}

}  // namespace

std::string_view trimmed(std::string_view text, bool (*isTrimmed)(char32_t)) {
  std::size_t start = 0;
  while (start < text.size()) {
    const DecodedScalar decoded = decodeScalar(text, start);
    if (!isTrimmed(decoded.scalar)) break;
    start += decoded.length;
  }

  std::size_t end = text.size();
  while (end > start) {
    // A well-formed scalar ending at `end` starts at the last non-continuation
    // byte at most four bytes back.
    std::size_t lead = end - 1;
    while (lead > start && end - lead < 4 && isContinuationByte(text[lead])) --lead;
    const DecodedScalar decoded = decodeScalar(text.substr(0, end), lead);
    if (decoded.valid && lead + decoded.length == end) {
      if (!isTrimmed(decoded.scalar)) break;
      end = lead;
      continue;
    }
    // The text ends in ill-formed bytes, which read as U+FFFD.
    if (isTrimmed(kReplacementCharacter)) end = endReadingForward(text.substr(0, end), start, isTrimmed);
    break;
  }
  return text.substr(start, end - start);
}

std::string_view trimmedWhiteSpace(std::string_view text) { return trimmed(text, &isWhiteSpace); }

}  // namespace nuvaro::platform
