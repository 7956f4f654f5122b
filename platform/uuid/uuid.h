// UUID values: random generation, strict parsing of the 36-character form and
// the canonical upper-case text.
#pragma once

#include <functional>

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace nuvaro::platform {

class UUID {
 public:
  using Bytes = std::array<std::uint8_t, 16>;

  // The nil UUID (all zero bytes).
  constexpr UUID() = default;
  constexpr explicit UUID(const Bytes& bytes) : bytes_(bytes) {}

  // A fresh random (version 4) UUID from the system's random source.
  static UUID random();

  // The UUID written as 8-4-4-4-12 hex digits with hyphens, in any mix of
  // upper and lower case; none for any other text (braces, missing hyphens,
  // "urn:uuid:", white space, wrong length, non-hex digits).
  static std::optional<UUID> parse(std::string_view text);

  // The canonical 36-character text, upper case ("E621E1F8-C36C-495A-93FC-0C247A3E6E5F").
  std::string text() const;

  // The 16 bytes in network (text) order.
  constexpr const Bytes& bytes() const { return bytes_; }

  // Ordered byte by byte, which is also the order of the canonical texts.
  auto operator<=>(const UUID&) const = default;

 private:
  Bytes bytes_{};
};

// Whether `text` is a UUID in the form `UUID::parse` accepts.
bool isUUIDText(std::string_view text);

}  // namespace nuvaro::platform

// UUIDs as keys of unordered sets and maps: a hash of the 128 bits.
template <>
struct std::hash<nuvaro::platform::UUID> {
  std::size_t operator()(const nuvaro::platform::UUID& id) const noexcept {
    const auto& bytes = id.bytes();
    return std::hash<std::string_view>{}(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  }
};
