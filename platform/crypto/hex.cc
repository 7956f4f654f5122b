/*
 * Writes each byte as two digits, high four bits first, so leading zeros stay: 0x0f becomes "0f".
 */
#include "platform/crypto/hex.h"

namespace nuvaro::platform {

std::string hexLower(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (std::uint8_t byte : bytes) {
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 0x0F]);
  }
  return text;
}

}  // namespace nuvaro::platform
