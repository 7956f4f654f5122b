// Base64 (RFC 4648 section 4, padded) and base64url (section 5) encoding and
// strict decoding.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace nuvaro::platform {

// `bytes` in standard base64 with "=" padding to a multiple of four.
std::string base64Encode(std::string_view bytes);

// The bytes `text` encodes in standard base64; none unless `text` is exactly
// the canonical form: length a multiple of four with its padding, no white
// space or line breaks, only A-Z a-z 0-9 + /, and zero unused trailing bits.
std::optional<std::string> base64Decode(std::string_view text);

// `bytes` in base64url ("-" and "_" in place of "+" and "/"), without padding.
std::string base64urlEncode(std::string_view bytes);

// The bytes `text` encodes in base64url; padding is optional but, when
// present, must be exactly right. None for characters outside the url
// alphabet, white space, an impossible length or non-zero trailing bits.
std::optional<std::string> base64urlDecode(std::string_view text);

}  // namespace nuvaro::platform
