/*
 * Makes UUIDs from the system library's random bytes and converts them to and from text. Parser
 * and writer share one layout: hyphens at text positions 8, 13, 18 and 23 stand before bytes 4, 6,
 * 8 and 10.
 */
#include "platform/uuid/uuid.h"

#include <uuid/uuid.h>

namespace nuvaro::platform {
namespace {

constexpr std::size_t kTextLength = 36;

constexpr bool isHyphenPosition(std::size_t i) { return i == 8 || i == 13 || i == 18 || i == 23; }

// Gives 0 to 15, or -1 for any other character, so signs and spaces are refused.
constexpr int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

UUID UUID::random() {
  uuid_t raw;
  uuid_generate_random(raw);
  Bytes bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = raw[i];
  return UUID(bytes);
}

// Parsed here rather than with uuid_parse so the accepted form is exactly the
// one documented, whatever the installed library tolerates.
std::optional<UUID> UUID::parse(std::string_view text) {
  if (text.size() != kTextLength) return std::nullopt;
  Bytes bytes{};
  std::size_t byteIndex = 0;
  for (std::size_t i = 0; i < kTextLength;) {
    if (isHyphenPosition(i)) {
      if (text[i] != '-') return std::nullopt;
      ++i;
      continue;
    }
    int high = hexValue(text[i]);
    // The digit groups have even lengths, so a pair never straddles a hyphen and i + 1 is at most
    // 35.
    int low = hexValue(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    // "E6" gives 14 << 4 | 6 = 230.
    bytes[byteIndex++] = static_cast<std::uint8_t>(high << 4 | low);
    i += 2;
  }
  return UUID(bytes);
}

std::string UUID::text() const {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  // Exactly 32 digits and 4 hyphens with no terminator, which is why the length is passed below.
  char text[kTextLength];
  std::size_t at = 0;
  for (std::size_t i = 0; i < bytes_.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text[at++] = '-';
    text[at++] = kDigits[bytes_[i] >> 4];
    text[at++] = kDigits[bytes_[i] & 0x0F];
  }
  return std::string(text, at);
}

bool isUUIDText(std::string_view text) { return UUID::parse(text).has_value(); }

}  // namespace nuvaro::platform
