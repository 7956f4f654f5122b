// UTF-8 decoding helpers: validation, replacement, scalar and UTF-16 counts.
#include "platform/text/utf8.h"

#include <algorithm>
#include <cstring>

namespace nuvaro::platform {
namespace {

// Walks UTF-8 text from front to back to validate, repair, convert, count and translate offsets.
// Validation, counting and offset lookup skip ASCII runs in bulk, which works because an ASCII
// byte is one scalar and one UTF-16 unit; other bytes go through decodeScalar, whose length is
// never 0, so the loops always advance. This mask holds the top bit of eight bytes, the bit that
// is clear in ASCII.
constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;

// The length of the leading all-ASCII stretch, read eight bytes at a time.
std::size_t asciiPrefixLength(std::string_view text, std::size_t offset) {
  std::size_t i = offset;
  while (i + 8 <= text.size()) {
    std::uint64_t word;
    // Copying avoids an unaligned read, and byte order is irrelevant because the mask is the same
    // in each byte.
    std::memcpy(&word, text.data() + i, 8);
    // Some byte here is not ASCII; the loop below finds which one, and also handles a tail shorter
    // than eight bytes.
    if (word & kHighBits) break;
    i += 8;
  }
  while (i < text.size() && static_cast<unsigned char>(text[i]) < 0x80) ++i;
  return i - offset;
}

// Calls `visit(decoded)` for each scalar; ASCII stretches are skipped in bulk
// and reported through `visitAscii(length)`.
template <class Ascii, class Visit>
void forEachScalar(std::string_view text, Ascii visitAscii, Visit visit) {
  std::size_t i = 0;
  while (i < text.size()) {
    if (const std::size_t ascii = asciiPrefixLength(text, i); ascii > 0) {
      visitAscii(ascii);
      i += ascii;
      // The run may have reached the end, and decodeScalar needs an offset below the size, so the
      // loop condition is tested again.
      continue;
    }
    const DecodedScalar decoded = decodeScalar(text, i);
    visit(decoded);
    i += decoded.length;
  }
}

}  // namespace

bool isAscii(std::string_view text) { return asciiPrefixLength(text, 0) == text.size(); }

bool isValidUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    i += asciiPrefixLength(text, i);
    if (i >= text.size()) break;
    const DecodedScalar decoded = decodeScalar(text, i);
    if (!decoded.valid) return false;
    i += decoded.length;
  }
  return true;
}

std::string replacingInvalidUtf8(std::string_view text) {
  if (isValidUtf8(text)) return std::string(text);
  std::string out;
  // Only a starting size: U+FFFD takes three bytes and may replace one, so five stray bytes grow
  // to 15, past the 13 reserved.
  out.reserve(text.size() + 8);
  std::size_t i = 0;
  while (i < text.size()) {
    const DecodedScalar decoded = decodeScalar(text, i);
    if (decoded.valid) {
      out.append(text.substr(i, decoded.length));
    } else {
      appendUtf8(out, kReplacementCharacter);
    }
    i += decoded.length;
  }
  return out;
}

std::u32string scalars(std::string_view text) {
  std::u32string out;
  // Enough for any input, as each scalar uses at least one byte.
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const DecodedScalar decoded = decodeScalar(text, i);
    out.push_back(decoded.scalar);
    i += decoded.length;
  }
  return out;
}

void appendUtf8(std::string& out, char32_t scalar) {
  // Must precede the length choice, so that the replacement is encoded as three bytes.
  if ((scalar >= 0xD800 && scalar <= 0xDFFF) || scalar > 0x10FFFF) scalar = kReplacementCharacter;
  if (scalar < 0x80) {
    out.push_back(static_cast<char>(scalar));
  } else if (scalar < 0x800) {
    // For U+00E9: 0xE9 >> 6 is 3, giving 0xC3, and the low six bits, 0x29, give 0xA9.
    out.push_back(static_cast<char>(0xC0 | (scalar >> 6)));
    out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
  } else if (scalar < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (scalar >> 12)));
    out.push_back(static_cast<char>(0x80 | ((scalar >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (scalar >> 18)));
    out.push_back(static_cast<char>(0x80 | ((scalar >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((scalar >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
  }
}

std::string utf8(std::u32string_view scalars) {
  std::string out;
  out.reserve(scalars.size());
  for (const char32_t scalar : scalars) appendUtf8(out, scalar);
  return out;
}

std::size_t scalarCount(std::string_view text) {
  std::size_t count = 0;
  forEachScalar(
      text, [&](std::size_t ascii) { count += ascii; }, [&](const DecodedScalar&) { ++count; });
  return count;
}

std::size_t utf16Length(std::string_view text) {
  std::size_t units = 0;
  // "aé😀" gives 1 + 1 + 2 = 4 units, where scalarCount gives 3.
  forEachScalar(
      text, [&](std::size_t ascii) { units += ascii; },
      [&](const DecodedScalar& decoded) { units += decoded.scalar > 0xFFFF ? 2 : 1; });
  return units;
}

std::optional<std::size_t> byteOffsetForUtf16Offset(std::string_view text, std::size_t utf16Offset) {
  std::size_t units = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    if (units == utf16Offset) return i;
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      // Skip the ASCII stretch, but no further than the wanted offset.
      const std::size_t ascii = asciiPrefixLength(text, i);
      // Here units is below utf16Offset, so the subtraction cannot wrap and the step is at least
      // 1.
      const std::size_t step = std::min(ascii, utf16Offset - units);
      units += step;
      i += step;
      continue;
    }
    const DecodedScalar decoded = decodeScalar(text, i);
    units += decoded.scalar > 0xFFFF ? 2 : 1;
    i += decoded.length;
    // In "a😀", offset 2 fails here as units jumps from 1 to 3; offset 3 leaves the loop and
    // returns the size, 5.
    if (units > utf16Offset) return std::nullopt;  // between the halves of a pair
  }
  if (units == utf16Offset) return text.size();
  return std::nullopt;
}

std::size_t utf16OffsetForByteOffset(std::string_view text, std::size_t byteOffset) {
  const std::size_t end = std::min(byteOffset, text.size());
  std::size_t units = 0;
  std::size_t i = 0;
  while (i < end) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      const std::size_t step = std::min(asciiPrefixLength(text, i), end - i);
      units += step;
      i += step;
      continue;
    }
    const DecodedScalar decoded = decodeScalar(text, i);
    // Decoding sees the full text, not a prefix cut at the end, so a split scalar is left out
    // instead of counting as U+FFFD: byte offset 1 in "é" gives 0.
    if (i + decoded.length > end) break;  // the offset is inside this scalar
    units += decoded.scalar > 0xFFFF ? 2 : 1;
    i += decoded.length;
  }
  return units;
}

}  // namespace nuvaro::platform
