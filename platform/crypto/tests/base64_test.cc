#include "platform/crypto/base64.h"

#include <gtest/gtest.h>

#include <string>

namespace nuvaro::platform {
namespace {

struct Vector {
  std::string_view bytes;
  std::string_view standard;
  std::string_view url;
};

// RFC 4648 section 10, plus bytes that differ between the two alphabets.
constexpr Vector kVectors[] = {
    {"", "", ""},
    {"f", "Zg==", "Zg"},
    {"fo", "Zm8=", "Zm8"},
    {"foo", "Zm9v", "Zm9v"},
    {"foob", "Zm9vYg==", "Zm9vYg"},
    {"fooba", "Zm9vYmE=", "Zm9vYmE"},
    {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
    {"\xfb\xff", "+/8=", "-_8"},
    {"\xff\xfe\xfd", "//79", "__79"},
};

TEST(Base64Test, KnownVectorsBothWays) {
  for (const auto& vector : kVectors) {
    SCOPED_TRACE(vector.standard);
    EXPECT_EQ(base64Encode(vector.bytes), vector.standard);
    EXPECT_EQ(base64Decode(vector.standard), std::string(vector.bytes));
    EXPECT_EQ(base64urlEncode(vector.bytes), vector.url);
    EXPECT_EQ(base64urlDecode(vector.url), std::string(vector.bytes));
  }
}

TEST(Base64Test, EveryByteValueRoundTrips) {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<char>(i));
  for (std::size_t length : {253u, 254u, 255u, 256u}) {
    std::string prefix = bytes.substr(0, length);
    EXPECT_EQ(base64Decode(base64Encode(prefix)), prefix);
    EXPECT_EQ(base64urlDecode(base64urlEncode(prefix)), prefix);
  }
}

TEST(Base64Test, StandardDecodingIsStrict) {
  constexpr std::string_view kRefused[] = {
      "Zg",          // padding missing
      "Zg=",         // padding short
      "Zg===",       // padding too long
      "Z===",        // three pads
      "====",        // only padding
      "Z",           // impossible length
      "Zg==Zm8=",    // padding inside
      "=Zm9",        // padding first
      "Zm9v\n",      // line break
      " Zm9v",       // leading space
      "Zm 9v",       // inner space
      "Zm9v\r\n",    // CR LF
      "Zh==",        // non-zero trailing bits (one byte)
      "Zm9=",        // non-zero trailing bits (two bytes)
      "-_8=",        // url alphabet
      "Zm9*",        // outside both alphabets
      "Zm9\xc3\xa9",  // non-ASCII
  };
  for (auto text : kRefused) {
    SCOPED_TRACE(text);
    EXPECT_EQ(base64Decode(text), std::nullopt);
  }
  EXPECT_EQ(base64Decode(std::string_view("Zm9\0", 4)), std::nullopt);
}

TEST(Base64Test, UrlDecodingTakesOptionalPaddingOnly) {
  EXPECT_EQ(base64urlDecode("Zg=="), "f");
  EXPECT_EQ(base64urlDecode("Zm8="), "fo");
  EXPECT_EQ(base64urlDecode("-_8="), "\xfb\xff");
  constexpr std::string_view kRefused[] = {
      "Zg=",   // partial padding
      "Zg===", "Zm8==", "Zm9v=",  // more padding than the length needs
      "Z",     // impossible length
      "Zm9vY",  // impossible length
      "+/8",   // standard alphabet
      "Zh",    // non-zero trailing bits
      "Zm9",   // non-zero trailing bits
      "Zm 8",  // space
      "Zm8\n",
  };
  for (auto text : kRefused) {
    SCOPED_TRACE(text);
    EXPECT_EQ(base64urlDecode(text), std::nullopt);
  }
}

}  // namespace
}  // namespace nuvaro::platform
