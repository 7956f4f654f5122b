/*
 * Checks SHA-256 digests against fixed values, as hex and as raw bytes, and the hex writer on its
 * own.
 */
#include "platform/crypto/sha256.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "platform/crypto/hex.h"

namespace nuvaro::platform {
namespace {

TEST(Sha256Test, KnownVectors) {
  EXPECT_EQ(sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // Embedded zero bytes are part of the input, not its end.
  EXPECT_NE(sha256Hex(std::string_view("a\0b", 3)), sha256Hex("a"));
}

TEST(Sha256Test, DigestBytesMatchHex) {
  auto digest = sha256("abc");
  // First and last byte of the "abc" digest, which pin the byte order.
  EXPECT_EQ(digest[0], 0xba);
  EXPECT_EQ(digest[31], 0xad);
  EXPECT_EQ(hexLower(digest), sha256Hex("abc"));
}

TEST(HexTest, LowerCaseTwoDigitsPerByte) {
  // 0x00 and 0x0f would come out shorter if leading zeros were dropped.
  std::array<std::uint8_t, 4> bytes{0x00, 0x0f, 0xa0, 0xff};
  EXPECT_EQ(hexLower(bytes), "000fa0ff");
  EXPECT_EQ(hexLower({}), "");
}

}  // namespace
}  // namespace nuvaro::platform
