/*
 * Pins what the argument readers make of one member of a tool call's arguments: a value, an empty
 * optional, or an error with exact wording. Each test parses a small object with args, passes a
 * reader the member's name and that object, then unwraps the value through ok or compares the
 * error's message. For text and lists, an absent member and a null one count alike: empty from an
 * optional reader, "Missing argument" from a required one. A value of the wrong type gives
 * "Invalid argument" instead.
 */
#include "mcp/server/argument_readers.h"

#include <gtest/gtest.h>

namespace nuvaro::mcp {
namespace {

using json = nlohmann::json;

// Malformed JSON throws here, so a typo in a test's literal shows up as an exception and not as an
// argument error.
json args(std::string_view text) { return json::parse(text); }

// The value read, failing the test on an argument error.
template <class T>
T ok(ArgumentResult<T> read) {
  // EXPECT and not ASSERT, because a fatal assertion can only return from a void function. The T{}
  // fallback lets the caller's comparison run on after the failure is recorded.
  EXPECT_TRUE(read.has_value()) << (read ? "" : read.error().message);
  return read ? std::move(*read) : T{};
}

// The three readers differ on blank text: rawText returns " \n\t" as it stands, optionalText turns
// it into no value, and requiredText accepts it but reports "" as missing.
TEST(ArgumentReadersTest, TextReaders) {
  const json given = args(R"({"a":"x","blank":" \n\t","lead":" word","empty":"","null":null,"n":5,"o":{},"l":["x"]})");
  EXPECT_EQ(ok(rawText("a", given)), std::optional<std::string>("x"));
  EXPECT_EQ(ok(rawText("missing", given)), std::optional<std::string>());
  EXPECT_EQ(ok(rawText("null", given)), std::optional<std::string>());
  EXPECT_EQ(ok(rawText("blank", given)), std::optional<std::string>(" \n\t"));
  // The list holds a single string, yet it is refused like the number and the object: nothing is
  // unwrapped or converted.
  for (const char* name : {"n", "o", "l"}) {
    EXPECT_EQ(rawText(name, given).error().message,
              "Invalid argument '" + std::string(name) + "': expected a string.");
  }

  EXPECT_EQ(ok(optionalText("blank", given)), std::optional<std::string>());
  // Only wholly blank text is dropped; the leading space of other text is kept.
  EXPECT_EQ(ok(optionalText("lead", given)), std::optional<std::string>(" word"));
  EXPECT_EQ(optionalText("o", given).error().message, "Invalid argument 'o': expected a string.");

  EXPECT_EQ(requiredText("empty", given).error().message, "Missing argument 'empty': expected a string.");
  EXPECT_EQ(requiredText("missing", given).error().message, "Missing argument 'missing': expected a string.");
  EXPECT_EQ(requiredText("null", given).error().message, "Missing argument 'null': expected a string.");
  EXPECT_EQ(ok(requiredText("blank", given)), std::string(" \n\t"));
  EXPECT_EQ(requiredText("n", given).error().message, "Invalid argument 'n': expected a string.");
}

TEST(ArgumentReadersTest, Integers) {
  struct Case {
    const char* value;
    std::optional<std::int64_t> expected;
    bool fails;
  };
  // The value decides, not the spelling: 10.0 and 1e2 parse as doubles but are whole, so they read
  // as 10 and 100, while 10.5 has a fraction. 18446744073709551615 is 2^64 - 1, above the int64
  // maximum of 9223372036854775807, and 1e19 is above it too.
  const Case cases[] = {
      {"10", 10, false},
      {"10.0", 10, false},
      {"-3", -3, false},
      {"1e2", 100, false},
      {"null", std::nullopt, false},
      {"10.5", std::nullopt, true},
      {"true", std::nullopt, true},
      {"\"10\"", std::nullopt, true},
      {"[1]", std::nullopt, true},
      {"18446744073709551615", std::nullopt, true},
      {"1e19", std::nullopt, true},
  };
  for (const Case& c : cases) {
    // The value is spliced in as raw JSON so that its spelling reaches the parser: "1e2" gives
    // {"limit":1e2}.
    const json given = args(std::string(R"({"limit":)") + c.value + "}");
    auto read = optionalInteger("limit", given);
    if (c.fails) {
      ASSERT_FALSE(read.has_value()) << c.value;
      EXPECT_EQ(read.error().message, "Invalid argument 'limit': expected an integer.");
    } else {
      ASSERT_TRUE(read.has_value()) << c.value;
      EXPECT_EQ(*read, c.expected) << c.value;
    }
  }
  // An absent member needs its own check, since each row of the table writes "limit".
  EXPECT_EQ(ok(optionalInteger("limit", json::object())), std::optional<std::int64_t>());
}

TEST(ArgumentReadersTest, Flags) {
  EXPECT_EQ(ok(optionalFlag("f", args(R"({"f":true})"))), std::optional<bool>(true));
  EXPECT_EQ(ok(optionalFlag("f", args(R"({"f":null})"))), std::optional<bool>());
  // The last value carries its own quotes, so it is the JSON string "true" and not the boolean.
  for (const char* value : {"1", "0", "\"true\""}) {
    EXPECT_EQ(optionalFlag("f", args(std::string(R"({"f":)") + value + "}")).error().message,
              "Invalid argument 'f': expected true or false.");
  }
}

// The last argument of textList says whether the list is required. An empty list satisfies a
// required one; only absence or null is "missing".
TEST(ArgumentReadersTest, TextLists) {
  using List = std::optional<std::vector<std::string>>;
  EXPECT_EQ(ok(textList("terms", args(R"({"terms":["a","b"]})"), true)), List(std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(ok(textList("terms", args(R"({"terms":[]})"), true)), List(std::vector<std::string>{}));
  EXPECT_EQ(ok(textList("terms", args(R"({})"), false)), List());
  EXPECT_EQ(ok(textList("terms", args(R"({"terms":null})"), false)), List());
  for (const char* given : {R"({})", R"({"terms":null})"}) {
    EXPECT_EQ(textList("terms", args(given), true).error().message,
              "Missing argument 'terms': expected a list of strings.");
  }
  // One element that is not a string fails the whole list, and a bare string is not taken as a
  // list of one.
  for (const char* given : {R"({"terms":"a"})", R"({"terms":["a",1]})", R"({"terms":["a",null]})"}) {
    EXPECT_EQ(textList("terms", args(given), false).error().message,
              "Invalid argument 'terms': expected a list of strings.");
  }
}

enum class Side { self, remote };
constexpr platform::RawValueTable<Side, 2> kSides{{{Side::self, "self"}, {Side::remote, "remote"}}};

// Blank text means no value, but other text must match an entry of the table exactly, without
// trimming or case folding.
TEST(ArgumentReadersTest, EnumeratedValuesAndIDs) {
  EXPECT_EQ(ok(enumeratedValue("speaker", args(R"({"speaker":"remote"})"), kSides)), std::optional<Side>(Side::remote));
  EXPECT_EQ(ok(enumeratedValue("speaker", args(R"({"speaker":"   "})"), kSides)), std::optional<Side>());
  for (const char* given : {R"({"speaker":"Remote"})", R"({"speaker":" remote"})"}) {
    EXPECT_EQ(enumeratedValue("speaker", args(given), kSides).error().message,
              "Invalid argument 'speaker': expected one of the listed values.");
  }
  EXPECT_EQ(enumeratedValue("speaker", args(R"({"speaker":1})"), kSides).error().message,
            "Invalid argument 'speaker': expected a string.");

  EXPECT_TRUE(idArgument("note_id", "e621e1f8-c36c-495a-93fc-0c247a3e6e5f").has_value());
  EXPECT_EQ(idArgument("attachment_id", "abc").error().message,
            "Invalid argument 'attachment_id': expected an ID from a result.");
}

}  // namespace
}  // namespace nuvaro::mcp
