/*
 * Pins the one accepted text form of a UUID, the upper-case text written back, the marks of random
 * values and the sort order. Both parsing tables also ask isUUIDText, which has to give the same
 * verdict as UUID::parse.
 */
#include "platform/uuid/uuid.h"

#include <gtest/gtest.h>

#include <set>

namespace nuvaro::platform {
namespace {

constexpr std::string_view kUpper = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";

TEST(UUIDTest, ParsesEitherCaseAndWritesUpperCase) {
  for (std::string_view text : {kUpper, std::string_view("e621e1f8-c36c-495a-93fc-0c247a3e6e5f"),
                                std::string_view("e621E1f8-C36c-495A-93fC-0c247A3e6E5f")}) {
    SCOPED_TRACE(text);
    auto uuid = UUID::parse(text);
    // Ends the test here on a refusal, before the empty optional is dereferenced below.
    ASSERT_TRUE(uuid.has_value());
    EXPECT_EQ(uuid->text(), kUpper);
    EXPECT_EQ(uuid->bytes()[0], 0xE6);
    EXPECT_EQ(uuid->bytes()[15], 0x5F);
    EXPECT_TRUE(isUUIDText(text));
  }
}

TEST(UUIDTest, RefusesEveryOtherForm) {
  // Several entries are exactly 36 characters long, so they get past a length check and have to be
  // refused by the test of hyphens or digits.
  constexpr std::string_view kRefused[] = {
      "",
      "{E621E1F8-C36C-495A-93FC-0C247A3E6E5F}",
      "E621E1F8C36C495A93FC0C247A3E6E5F",
      "E621E1F8-C36C-495A-93FC-0C247A3E6E5",     // 35
      "E621E1F8-C36C-495A-93FC-0C247A3E6E5F0",   // 37
      "E621E1F8-C36C-495A-93FC-0C247A3E6E5G",    // non-hex
      "E621E1F8-C36C-495A-93FC-0C247A3E6E5 ",
      " E621E1F8-C36C-495A-93FC-0C247A3E6E5",
      "E621E1F8C-36C-495A-93FC-0C247A3E6E5F",    // hyphen moved
      "E621E1F8-C36C-495A-93FC_0C247A3E6E5F",
      "+621E1F8-C36C-495A-93FC-0C247A3E6E5F",    // sign where a digit belongs
      "urn:uuid:E621E1F8-C36C-495A-93FC-0C247A3E6E5F",
  };
  for (auto text : kRefused) {
    SCOPED_TRACE(text);
    EXPECT_EQ(UUID::parse(text), std::nullopt);
    EXPECT_FALSE(isUUIDText(text));
  }
}

TEST(UUIDTest, RandomIsVersionFourAndDistinct) {
  // The set drops duplicates by the class's own ordering, so a size of 100 at the end shows that
  // no value came twice.
  std::set<UUID> seen;
  for (int i = 0; i < 100; ++i) {
    UUID uuid = UUID::random();
    // The version is the high half of byte 6, and the variant is the top two bits of byte 8,
    // binary 10.
    EXPECT_EQ(uuid.bytes()[6] >> 4, 4);
    EXPECT_EQ(uuid.bytes()[8] >> 6, 2);  // RFC 4122 variant
    EXPECT_EQ(UUID::parse(uuid.text()), uuid);
    seen.insert(uuid);
  }
  EXPECT_EQ(seen.size(), 100u);
}

TEST(UUIDTest, OrderFollowsBytesAndText) {
  // The last two bytes are 00 FF against 01 00, so an order that began at the last byte would put
  // these the wrong way round.
  auto low = UUID::parse("00000000-0000-0000-0000-0000000000FF");
  auto high = UUID::parse("00000000-0000-0000-0000-000000000100");
  ASSERT_TRUE(low && high);
  EXPECT_LT(*low, *high);
  EXPECT_LT(low->text(), high->text());
  EXPECT_EQ(UUID().text(), "00000000-0000-0000-0000-000000000000");
}

}  // namespace
}  // namespace nuvaro::platform
