/*
 * Compares the writer's output with exact text and its failures with exact errors. Cases that
 * should succeed mostly go through the written helpers, which unwrap the result; cases that should
 * fail call writeJson directly so that the error can be compared. The last test builds the same
 * members as a tree and through JsonObjectWriter and requires equal text or equal errors, so a
 * change to one path must hold for the other.
 */
#include "platform/json/writer.h"

#include <cctype>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace nuvaro::platform {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// EXPECT is used because ASSERT works only in functions returning void; on failure the placeholder
// text makes the caller's comparison fail as well.
std::string written(const json& value, JsonWriteOptions options = {}) {
  const auto result = writeJson(value, options);
  EXPECT_TRUE(result.has_value());
  return result.value_or("<error>");
}

// Without this overload an ordered_json would convert to json, whose sorted map loses the
// insertion order some tests depend on.
std::string written(const ordered_json& value, JsonWriteOptions options = {}) {
  const auto result = writeJson(value, options);
  EXPECT_TRUE(result.has_value());
  return result.value_or("<error>");
}

TEST(JsonWriter, SortsKeysByUtf8Bytes) {
  // Upper case before "_" before lower case; "é" (0xC3 …) after all ASCII.
  const json object = {{"b", 1}, {"é", 2}, {"a", 3}, {"B", 4}, {"_", 5}, {"aa", 6}, {"z", 7}};
  const std::string expected = R"({"B":4,"_":5,"a":3,"aa":6,"b":1,"z":7,"é":2})";
  EXPECT_EQ(written(object), expected);

  ordered_json ordered;
  // A json already keeps its members sorted, so this copy, in insertion order, is what gives the
  // writer's own sort something to do.
  for (const char* key : {"b", "é", "a", "B", "_", "aa", "z"}) ordered[key] = object[key];
  EXPECT_EQ(written(ordered), expected);
  EXPECT_EQ(written(ordered, {.sortedKeys = false}), R"({"b":1,"é":2,"a":3,"B":4,"_":5,"aa":6,"z":7})");
}

TEST(JsonWriter, SortsNestedOrderedObjects) {
  ordered_json inner;
  inner["y"] = 1;
  inner["x"] = 2;
  ordered_json outer;
  outer["list"] = ordered_json::array({inner});
  outer["a"] = inner;
  EXPECT_EQ(written(outer), R"({"a":{"x":2,"y":1},"list":[{"x":2,"y":1}]})");
  EXPECT_EQ(written(outer, {.sortedKeys = false}), R"({"list":[{"y":1,"x":2}],"a":{"y":1,"x":2}})");
}

TEST(JsonWriter, EscapesSlashesOnlyWhenAsked) {
  const json value = {{"a/b", "https://x.example/p"}};
  EXPECT_EQ(written(value), R"({"a\/b":"https:\/\/x.example\/p"})");
  EXPECT_EQ(written(value, {.escapeSlashes = false}), R"({"a/b":"https://x.example/p"})");
}

TEST(JsonWriter, EscapesStringsAsFoundationDoes) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"plain", R"("plain")"},
      {"q\"b\\", R"("q\"b\\")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\0", 1), R"("\u0000")"},
      {"\x01\x0b\x1f", R"("\u0001\u000b\u001f")"},
      {"\x7f", "\"\x7f\""},
      {"lead \"quoted\"\n\x02 tail", R"("lead \"quoted\"\n\u0002 tail")"},
      {"é日本🎉\u2028", "\"é日本🎉\u2028\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(written(json(c.text)), c.expected) << c.expected;
    EXPECT_EQ(writeJsonString(c.text, true), c.expected);
  }
  EXPECT_EQ(writeJsonString("a/b", true), R"("a\/b")");
  EXPECT_EQ(writeJsonString("a/b", false), R"("a/b")");
}

TEST(JsonWriter, RefusesInvalidUtf8InValuesAndKeys) {
  for (const std::string bad : {"\xff", "a\xc3", "\xc0\xaf", "\xed\xa0\x80"}) {
    EXPECT_EQ(writeJson(json(bad)), std::unexpected(JsonWriteError::invalidUtf8));
    EXPECT_EQ(writeJson(json::array({1, json::object({{"k", bad}})})), std::unexpected(JsonWriteError::invalidUtf8));
    EXPECT_EQ(writeJson(json::object({{bad, 1}})), std::unexpected(JsonWriteError::invalidUtf8));
    EXPECT_EQ(writeJsonString(bad, false), std::unexpected(JsonWriteError::invalidUtf8));
  }
}

TEST(JsonWriter, MendsDamageWhenAsked) {
  const JsonWriteOptions mending{.sortedKeys = true, .escapeSlashes = false, .mendsDamage = true};
  json damaged = {{"text", "ok\xff"}, {"number", std::nan("")}, {"list", {std::numeric_limits<double>::infinity(), "a\xc3"}}};
  // The broken byte in either text becomes U+FFFD (EF BF BD), and NaN and infinity become null.
  EXPECT_EQ(written(damaged, mending), "{\"list\":[null,\"a\xEF\xBF\xBD\"],\"number\":null,\"text\":\"ok\xEF\xBF\xBD\"}");
  // Keys mended into one keep the member of the greatest key, as a sorted
  // object rebuilt under the mended keys would.
  json keys = {{"k\xff", 1}, {"k\xfe", 2}, {"j", 3}};
  // Both damaged keys mend to k and U+FFFD. The tie is settled by the bytes before mending, 0xFE
  // ahead of 0xFF, and the last of the equals is written, so the value is 1.
  EXPECT_EQ(written(keys, mending), "{\"j\":3,\"k\xEF\xBF\xBD\":1}");
  EXPECT_EQ(written(json::object(), mending), "{}");
}

std::string upperKey(std::string_view key) {
  std::string formed(key);
  // toupper is undefined for negative values other than EOF, so a byte such as 0xC3 must be made
  // unsigned first.
  for (char& c : formed) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return formed;
}

TEST(JsonWriter, WritesKeysInTheirFormSortedAsWritten) {
  const JsonWriteOptions upper{.sortedKeys = true, .keyForm = upperKey};
  ordered_json value = ordered_json::object();
  value["b"] = 1;
  value["_"] = ordered_json::array({ordered_json::object({{"z", 1}, {"a", 2}})});
  value["B"] = 2;  // formed like "b": the later member is written
  // As stored, _ (0x5F) sorts before b (0x62); formed to B (0x42) the key comes first, which shows
  // that sorting follows forming. The object inside the array is formed and sorted too.
  EXPECT_EQ(written(value, upper), R"({"B":2,"_":[{"A":2,"Z":1}]})");
}

TEST(JsonWriter, WritesNumbers) {
  struct Case {
    json value;
    std::string expected;
  };
  // 9007199254740993 is 2^53 + 1, which no double holds, so the literal is already
  // 9007199254740992 before it is written. 2^62 still prints as an integer, 2^63 does not. 0.0001
  // is the smallest magnitude laid out in plain decimals.
  const Case cases[] = {
      {0, "0"},
      {-42, "-42"},
      {std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
      {std::numeric_limits<std::uint64_t>::max(), "18446744073709551615"},
      // Integral doubles without a fraction.
      {0.0, "0"},
      {-0.0, "-0"},
      {3.0, "3"},
      {-3.0, "-3"},
      {1700000000000.0, "1700000000000"},
      {9007199254740993.0, "9007199254740992"},
      {4611686018427387904.0, "4611686018427387904"},
      // From 2^63 on, exponent form as Swift prints it.
      {9223372036854775808.0, "9.223372036854776e+18"},
      {-1e19, "-1e+19"},
      {1e300, "1e+300"},
      // Shortest round-trip form.
      {0.1, "0.1"},
      {1.5, "1.5"},
      {-2.25, "-2.25"},
      {1e-7, "1e-07"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {0.001, "0.001"},
      {1.0 / 3.0, "0.3333333333333333"},
      {1700000000.123, "1700000000.123"},
      {5e-324, "5e-324"},
      {true, "true"},
      {nullptr, "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(written(c.value), c.expected) << c.expected;
}

TEST(JsonWriter, RefusesNonFiniteNumbers) {
  for (double bad : {std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
    EXPECT_EQ(writeJson(json(bad)), std::unexpected(JsonWriteError::nonFiniteNumber));
    EXPECT_EQ(writeJson(json::object({{"a", json::array({1, bad})}})), std::unexpected(JsonWriteError::nonFiniteNumber));
  }
}

TEST(JsonWriter, PrettyPrintsInFoundationStyle) {
  ordered_json value;
  value["name"] = "a/b";
  value["list"] = ordered_json::array({1, ordered_json::object({{"k", true}}), ordered_json::array()});
  value["empty"] = ordered_json::object();
  // Items sit two spaces in per level: k is at depth 3, hence six. Empty containers stay on one
  // line, and name moves last because keys are sorted by default.
  const std::string expected =
      "{\n"
      "  \"empty\" : {},\n"
      "  \"list\" : [\n"
      "    1,\n"
      "    {\n"
      "      \"k\" : true\n"
      "    },\n"
      "    []\n"
      "  ],\n"
      "  \"name\" : \"a\\/b\"\n"
      "}";
  EXPECT_EQ(written(value, {.prettyPrinted = true}), expected);
  EXPECT_EQ(written(json::array(), {.prettyPrinted = true}), "[]");
  EXPECT_EQ(written(json(5), {.prettyPrinted = true}), "5");
}

// The object writer gives what the tree writer gives of the same members,
// under each set of options: keys formed, colliding, damaged; damaged
// texts; nested values; integers, booleans and text lists.
TEST(JsonObjectWriter, WritesWhatTheTreeWriterWritesOfTheSameMembers) {
  const std::vector<JsonWriteOptions> optionSets{
      {},
      {.sortedKeys = false},
      {.escapeSlashes = false, .mendsDamage = true},
      {.sortedKeys = true, .escapeSlashes = false, .mendsDamage = true, .keyForm = upperKey},
      {.sortedKeys = true, .keyForm = upperKey},
      {.prettyPrinted = true},
  };
  const std::vector<std::string> texts{"plain", "a/b \"q\" \\ \n\t\x01\x7f", "é 😀 e\u0301", "ok\xff", ""};
  // b and B collide once upper-cased, k\xff and k\xfe once mended. Option sets that neither form
  // keys nor mend refuse the damaged ones, so there the two errors are compared.
  const std::vector<std::string> keys{"b", "B", "_", "é", "a/b", "k\xff", "k\xfe", "zz"};
  for (const JsonWriteOptions& options : optionSets) {
    for (const std::string& text : texts) {
      SCOPED_TRACE(text);
      JsonObjectWriter object(options);
      ordered_json tree = ordered_json::object();
      for (std::size_t index = 0; index < keys.size(); ++index) {
        const std::string& key = keys[index];
        // Colliding keys get different kinds of value, a string for b and an integer for B, so the
        // output shows which member was kept.
        switch (index % 4) {
          case 0:
            object.string(key, text);
            tree[key] = text;
            break;
          case 1:
            // Without the cast the product would be unsigned and wrap; index 1 must give -7.
            object.integer(key, -7 * static_cast<std::int64_t>(index));
            tree[key] = -7 * static_cast<std::int64_t>(index);
            break;
          case 2:
            object.strings(key, std::vector<std::string>{text, "x"});
            tree[key] = ordered_json::array({text, "x"});
            break;
          default:
            object.boolean(key, index % 2 == 1);
            tree[key] = index % 2 == 1;
        }
      }
      const ordered_json nested = {{"z", text}, {"a", ordered_json::array({1.5, nullptr})}};
      object.value("nested", nested);
      tree["nested"] = nested;
      JsonWriteOptions compact = options;
      // JsonObjectWriter turns pretty printing off when constructed, so the tree has to be written
      // compactly to match.
      compact.prettyPrinted = false;
      const auto direct = object.finish();
      const auto expected = writeJson(tree, compact);
      ASSERT_EQ(direct.has_value(), expected.has_value());
      if (expected) {
        EXPECT_EQ(*direct, *expected);
      } else {
        EXPECT_EQ(direct.error(), expected.error());
      }
    }
  }
  // Text already written goes in as it stands; a failure fails the object.
  EXPECT_EQ(JsonObjectWriter({}).written("b", "[1]").string("a", "x").finish(), R"({"a":"x","b":[1]})");
  EXPECT_EQ(JsonObjectWriter({}).finish(), "{}");
  // An error outranks the members already added, and member calls after it would add nothing.
  EXPECT_EQ(JsonObjectWriter({}).string("a", "x").fail(JsonWriteError::nonFiniteNumber).finish(),
            std::unexpected(JsonWriteError::nonFiniteNumber));
}

}  // namespace
}  // namespace nuvaro::platform
