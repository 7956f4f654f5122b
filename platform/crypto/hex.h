// Lower-case hexadecimal text of byte sequences.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace nuvaro::platform {

// Two lower-case hex digits per byte, in order; empty for no bytes.
std::string hexLower(std::span<const std::uint8_t> bytes);

}  // namespace nuvaro::platform
