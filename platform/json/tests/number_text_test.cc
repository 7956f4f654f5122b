#include "platform/json/number_text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace nuvaro::platform {
namespace {

TEST(MemberNumberText, IsTheNumberAsWritten) {
  struct Case {
    std::string text;
    std::optional<std::string> expected;
  };
  const std::string digits5000(5000, '1');
  const Case cases[] = {
      {R"({"id":123456789012345678901234567890,"m":1})", "123456789012345678901234567890"},
      {R"({"id":-99999999999999999999})", "-99999999999999999999"},
      {R"({"id":1.0})", "1.0"},
      {R"({"id":1E2})", "1E2"},
      {R"({"id":0.1000000000000000055511151231257827})", "0.1000000000000000055511151231257827"},
      {R"({"id":12})", "12"},
      {R"({"id":-0})", "-0"},                      // the tree holds a plain 0
      {R"({"id":-0.0e-7})", "-0.0e-7"},
      {R"({"id":1e-400})", "1e-400"},              // below a double's range: 0 in the tree
      // Beyond a double's range, where the parser itself stops.
      {R"({"id":1e400})", "1e400"},
      {R"({"id":-1E+99999999999999999999})", "-1E+99999999999999999999"},
      {"{\"id\":" + digits5000 + "}", digits5000},
      {R"({"params":{"n":[1e999,2]},"s":"1e400 \" 3","id":1e999,"after":-1e999})", "1e999"},
      {R"({"params":{"n":1e999},"id":7.50})", "7.50"},
      {R"({"id" : 4.5 , "x" : 1})", "4.5"},        // white space is not part of it
      {R"({"a":{"id":1.5},"id":2.5})", "2.5"},     // only the top level counts
      {R"({"id":1.5,"id":"x"})", std::nullopt},    // the last repeated member counts
      {R"({"id":"x","id":1.5})", "1.5"},
      {R"({"id":1e400,"id":[1]})", std::nullopt},
      {R"({"\u0069d":7.25})", "7.25"},             // the key as parsed, not as spelled
      {R"({"id":"12"})", std::nullopt},
      {R"({"id":[1.5]})", std::nullopt},
      {R"({"id":null})", std::nullopt},
      {R"({"x":1.5})", std::nullopt},
      {R"([{"id":1.5}])", std::nullopt},
      {R"({"id":1.5)", std::nullopt},              // not a whole document
      {R"({"id":1e400)", std::nullopt},
      {R"({"id":01})", std::nullopt},
      {std::string("{\"id\":1.5}\0x", 12), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(memberNumberText(c.text, "id"), c.expected) << c.text.substr(0, 80);
}

}  // namespace
}  // namespace nuvaro::platform
