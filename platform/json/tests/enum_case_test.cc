/*
 * Pins the JSON form of an enum case, an object with the case name as its one key and an object of
 * associated values under it, by writing cases, reading them back and refusing other shapes.
 */
#include "platform/json/enum_case.h"

#include <gtest/gtest.h>

#include "platform/json/writer.h"

namespace nuvaro::platform {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

TEST(EnumCase, WritesOneKeyObjects) {
  EXPECT_EQ(writeJson(enumCase("text", {{kUnlabelledValueKey, "hi"}})), R"({"text":{"_0":"hi"}})");
  EXPECT_EQ(writeJson(enumCase("none")), R"({"none":{}})");
  ordered_json values;
  values["start"] = 1.5;
  values["end"] = 2.0;
  // Sorting is off because it would put end before start; 2.0 comes out as 2 since integral
  // doubles are written without a fraction.
  EXPECT_EQ(writeJson(enumCase("range", values), {.sortedKeys = false}), R"({"range":{"start":1.5,"end":2}})");
}

TEST(EnumCase, RoundTrips) {
  for (const auto& written : {enumCase("text", {{kUnlabelledValueKey, "hi"}}), enumCase("none")}) {
    const auto text = writeJson(written);
    ASSERT_TRUE(text.has_value());
    const auto parsed = parseJson(*text);
    ASSERT_TRUE(parsed.has_value());
    const auto read = readEnumCase(*parsed);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->name, written.begin().key());
    EXPECT_EQ(read->values, json::parse(written.begin()->dump()));
  }
}

TEST(EnumCase, RefusesOtherShapes) {
  struct Case {
    std::string text;
    JsonError expected;
  };
  // A null under the name is refused too, not taken as a case without values, and its path goes
  // down to the name.
  const Case cases[] = {
      {R"("text")", {JsonErrorKind::notAnObject, "kind"}},
      {R"({})", {JsonErrorKind::wrongType, "kind"}},
      {R"({"a":{},"b":{}})", {JsonErrorKind::wrongType, "kind"}},
      {R"({"text":"hi"})", {JsonErrorKind::wrongType, "kind.text"}},
      {R"({"text":null})", {JsonErrorKind::wrongType, "kind.text"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(readEnumCase(*parseJson(c.text), "kind"), std::unexpected(c.expected)) << c.text;
  }
}

}  // namespace
}  // namespace nuvaro::platform
