/*
 * Turns byte strings into base64 text and back, for two alphabets that differ only in their last
 * two characters. One encoder serves both forms, given the alphabet and whether to pad. Decoding
 * runs in two stages: the padding is checked and cut off, then the digits left are looked up in a
 * table built at compile time from the same alphabet. Bad input at either stage gives an empty
 * optional, never partial bytes.
 */
#include "platform/crypto/base64.h"

#include <array>
#include <cstdint>

namespace nuvaro::platform {
namespace {

constexpr std::string_view kStandardAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrlAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Digit values stop at 63, so this marker cannot collide with one.
constexpr std::uint8_t kNotInAlphabet = 0xFF;

constexpr std::array<std::uint8_t, 256> decodingTable(std::string_view alphabet) {
  std::array<std::uint8_t, 256> table{};
  table.fill(kNotInAlphabet);
  for (std::size_t i = 0; i < alphabet.size(); ++i) {
    table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
  }
  return table;
}

constexpr auto kStandardTable = decodingTable(kStandardAlphabet);
constexpr auto kUrlTable = decodingTable(kUrlAlphabet);

std::string encode(std::string_view bytes, std::string_view alphabet, bool padded) {
  std::string text;
  // Rounds up to whole groups: 4 bytes reserve (4 + 2) / 3 * 4 = 8 characters.
  text.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  auto byteAt = [&](std::size_t index) -> std::uint32_t {
    // Without the unsigned cast, a byte from 0x80 up could sign-extend and overwrite its
    // neighbours' bits in the group.
    return static_cast<unsigned char>(bytes[index]);
  };
  for (; i + 3 <= bytes.size(); i += 3) {
    std::uint32_t group = byteAt(i) << 16 | byteAt(i + 1) << 8 | byteAt(i + 2);
    text.push_back(alphabet[group >> 18 & 0x3F]);
    text.push_back(alphabet[group >> 12 & 0x3F]);
    text.push_back(alphabet[group >> 6 & 0x3F]);
    text.push_back(alphabet[group & 0x3F]);
  }
  std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    // The lone byte sits at the top of the 24 bits, so the second digit ends in four zero bits:
    // "f" (0x66) gives 25 and 32, "Zg".
    std::uint32_t group = byteAt(i) << 16;
    text.push_back(alphabet[group >> 18 & 0x3F]);
    text.push_back(alphabet[group >> 12 & 0x3F]);
    if (padded) text.append("==");
  } else if (rest == 2) {
    std::uint32_t group = byteAt(i) << 16 | byteAt(i + 1) << 8;
    text.push_back(alphabet[group >> 18 & 0x3F]);
    text.push_back(alphabet[group >> 12 & 0x3F]);
    text.push_back(alphabet[group >> 6 & 0x3F]);
    if (padded) text.push_back('=');
  }
  return text;
}

// Decodes unpadded base64 digits; a final group of 2 or 3 digits must leave
// its unused low bits zero, so every byte string has exactly one encoding.
std::optional<std::string> decodeDigits(std::string_view digits, const std::array<std::uint8_t, 256>& table) {
  // One digit left over holds 6 bits, too few for a byte.
  if (digits.size() % 4 == 1) return std::nullopt;
  std::string bytes;
  bytes.reserve(digits.size() / 4 * 3 + 2);
  std::uint32_t group = 0;
  int count = 0;
  for (char c : digits) {
    std::uint8_t value = table[static_cast<unsigned char>(c)];
    if (value == kNotInAlphabet) return std::nullopt;
    group = group << 6 | value;
    if (++count == 4) {
      bytes.push_back(static_cast<char>(group >> 16 & 0xFF));
      bytes.push_back(static_cast<char>(group >> 8 & 0xFF));
      bytes.push_back(static_cast<char>(group & 0xFF));
      group = 0;
      count = 0;
    }
  }
  if (count == 2) {
    // Two digits hold 12 bits, 4 of them spare: "Zh" is 25 and 33, so the group is 0x661 and its
    // low 1 refuses it.
    if ((group & 0x0F) != 0) return std::nullopt;
    bytes.push_back(static_cast<char>(group >> 4 & 0xFF));
  } else if (count == 3) {
    if ((group & 0x03) != 0) return std::nullopt;
    bytes.push_back(static_cast<char>(group >> 10 & 0xFF));
    bytes.push_back(static_cast<char>(group >> 2 & 0xFF));
  }
  return bytes;
}

// The digits of `text` without its padding, or none when the padding is
// wrong: at most two "=", only at the end, making the length a multiple of four.
std::optional<std::string_view> strippingPadding(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0 && text[end - 1] == '=') --end;
  std::size_t padding = text.size() - end;
  // Unpadded text passes here at any length; decodeDigits refuses the impossible ones.
  if (padding == 0) return text;
  if (padding > 2 || text.size() % 4 != 0) return std::nullopt;
  // "x===" style leftovers: two pads need a two-digit group, one pad a three-digit one.
  if (end % 4 != 4 - padding) return std::nullopt;
  return text.substr(0, end);
}

}  // namespace

std::string base64Encode(std::string_view bytes) { return encode(bytes, kStandardAlphabet, true); }

std::optional<std::string> base64Decode(std::string_view text) {
  // This check makes padding compulsory, as strippingPadding accepts text without it: "Zg" stops
  // here, yet base64urlDecode takes it.
  if (text.size() % 4 != 0) return std::nullopt;
  auto digits = strippingPadding(text);
  if (!digits) return std::nullopt;
  return decodeDigits(*digits, kStandardTable);
}

std::string base64urlEncode(std::string_view bytes) { return encode(bytes, kUrlAlphabet, false); }

std::optional<std::string> base64urlDecode(std::string_view text) {
  auto digits = strippingPadding(text);
  if (!digits) return std::nullopt;
  return decodeDigits(*digits, kUrlTable);
}

}  // namespace nuvaro::platform
