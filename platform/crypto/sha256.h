// SHA-256 digests of byte strings, as raw bytes or lower-case hex.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace nuvaro::platform {

using Sha256Digest = std::array<std::uint8_t, 32>;

// The SHA-256 digest of `bytes`. Never fails (OpenSSL failing to hash is a
// broken installation and aborts).
Sha256Digest sha256(std::string_view bytes);

// The SHA-256 digest of `bytes` as 64 lower-case hex digits.
std::string sha256Hex(std::string_view bytes);

}  // namespace nuvaro::platform
