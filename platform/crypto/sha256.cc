#include "platform/crypto/sha256.h"

#include <openssl/evp.h>

#include <cstdlib>

#include "platform/crypto/hex.h"

namespace nuvaro::platform {

Sha256Digest sha256(std::string_view bytes) {
  Sha256Digest digest{};
  unsigned int length = 0;
  // EVP_Digest only fails when the library cannot allocate or lacks SHA-256;
  // no caller could recover, and a wrong digest would silently corrupt hashes.
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 ||
      length != digest.size()) {
    std::abort();
  }
  return digest;
}

std::string sha256Hex(std::string_view bytes) { return hexLower(sha256(bytes)); }

}  // namespace nuvaro::platform
