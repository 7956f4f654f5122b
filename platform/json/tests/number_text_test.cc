#include "platform/json/number_text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace nuvaro::platform {
namespace {

TEST(MemberNumberText, KeepsWhatADoubleWouldChange) {
  struct Case {
    std::string text;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {R"({"id":123456789012345678901234567890,"m":1})", "123456789012345678901234567890"},
      {R"({"id":-99999999999999999999})", "-99999999999999999999"},
      {R"({"id":1.0})", "1.0"},
      {R"({"id":1E2})", "1E2"},
      {R"({"id":0.1000000000000000055511151231257827})", "0.1000000000000000055511151231257827"},
      {R"({"a":{"id":1.5},"id":2.5})", "2.5"},     // only the top level counts
      {R"({"id":1.5,"id":"x"})", std::nullopt},    // the last repeated member counts
      {R"({"id":"x","id":1.5})", "1.5"},
      {R"({"\u0069d":7.25})", "7.25"},             // the key as parsed, not as spelled
      {R"({"id":12})", std::nullopt},              // a 64-bit integer prints as written
      {R"({"id":[1.5]})", std::nullopt},
      {R"({"x":1.5})", std::nullopt},
      {R"([{"id":1.5}])", std::nullopt},
      {R"({"id":1.5)", std::nullopt},              // not a whole document
      {std::string("{\"id\":1.5}\0x", 12), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(memberNumberText(c.text, "id"), c.expected) << c.text;
}

}  // namespace
}  // namespace nuvaro::platform
