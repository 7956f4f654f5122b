// UTF-8 validation, decoding and encoding, and the conversions between UTF-8
// byte offsets, Unicode scalars and UTF-16 code units.
//
// Invalid input: every function here reads ill-formed UTF-8 the same way. Each
// maximal ill-formed subsequence (the longest prefix of a well-formed sequence
// that cannot be completed, or else a single stray byte) stands for one
// U+FFFD REPLACEMENT CHARACTER. That is the reading ICU's UTF-8 text
// providers use too, so counts here agree with the grapheme and
// normalisation functions of this folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace nuvaro::platform {

inline constexpr char32_t kReplacementCharacter = U'\uFFFD';

// One scalar read at a byte offset: the scalar (U+FFFD when `valid` is false),
// and how many bytes it took (1 to 4, never 0).
struct DecodedScalar {
  char32_t scalar = kReplacementCharacter;
  std::uint8_t length = 1;
  bool valid = false;
  bool operator==(const DecodedScalar&) const = default;
};

// Reads the scalar that starts at `offset`; `offset` must be below
// `text.size()`. An ill-formed sequence yields U+FFFD over its maximal
// ill-formed subsequence.
inline DecodedScalar decodeScalar(std::string_view text, std::size_t offset) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data()) + offset;
  const std::size_t available = text.size() - offset;
  const unsigned char lead = bytes[0];
  if (lead < 0x80) return {lead, 1, true};

  std::size_t needed;
  char32_t value;
  unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    needed = 1;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    needed = 2;
    value = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    needed = 3;
    value = lead & 0x07;
    if (lead == 0xF0) low = 0x90;   // no overlong forms
    if (lead == 0xF4) high = 0x8F;  // nothing past U+10FFFF
  } else {
    return {};
  }
  std::uint8_t length = 1;
  for (std::size_t i = 1; i <= needed; ++i) {
    if (i >= available) return {kReplacementCharacter, length, false};
    const unsigned char byte = bytes[i];
    const bool inRange = i == 1 ? (byte >= low && byte <= high) : (byte >= 0x80 && byte <= 0xBF);
    if (!inRange) return {kReplacementCharacter, length, false};
    value = (value << 6) | (byte & 0x3F);
    ++length;
  }
  return {value, length, true};
}

// True when every byte is ASCII (below 0x80).
bool isAscii(std::string_view text);

// True when the text is well-formed UTF-8 (no overlong forms, surrogates or
// values past U+10FFFF).
bool isValidUtf8(std::string_view text);

// The text with each maximal ill-formed subsequence replaced by U+FFFD; valid
// text comes back unchanged.
std::string replacingInvalidUtf8(std::string_view text);

// The text's Unicode scalars; ill-formed sequences become U+FFFD.
std::u32string scalars(std::string_view text);

// UTF-8 for the scalars; surrogate code points and values past U+10FFFF are
// written as U+FFFD.
std::string utf8(std::u32string_view scalars);

// Appends one scalar as UTF-8 (U+FFFD for a surrogate or a value past
// U+10FFFF).
void appendUtf8(std::string& out, char32_t scalar);

// The number of Unicode scalars (each ill-formed subsequence counts as one).
std::size_t scalarCount(std::string_view text);

// The number of UTF-16 code units the text takes (astral scalars count two,
// each ill-formed subsequence one).
std::size_t utf16Length(std::string_view text);

// The byte offset where the scalar at `utf16Offset` starts; `utf16Length(text)`
// maps to `text.size()`. None when the offset is past the end or falls between
// the two halves of a surrogate pair.
std::optional<std::size_t> byteOffsetForUtf16Offset(std::string_view text, std::size_t utf16Offset);

// The number of UTF-16 code units before `byteOffset`. An offset inside a
// scalar's bytes counts only the scalars before that scalar; an offset past
// the end counts the whole text.
std::size_t utf16OffsetForByteOffset(std::string_view text, std::size_t byteOffset);

}  // namespace nuvaro::platform
