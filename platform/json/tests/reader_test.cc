/*
 * Checks the reader in two layers: parseJson turning text into a tree or a syntax error, then the
 * value and member readers taking typed results from a tree. The whole-number cases start from
 * JSON text, so they also cover the number type the parser picks. Comparing whole std::expected
 * values checks an error's kind and path together.
 */
#include "platform/json/reader.h"

#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace nuvaro::platform {
namespace {

using nlohmann::json;

JsonError err(JsonErrorKind kind, std::string path = {}) { return JsonError{kind, std::move(path)}; }

// What an optional member reader returns for a present value, and for none.
template <class T>
std::expected<std::optional<T>, JsonError> present(T value) { return std::optional<T>(std::move(value)); }
// Success holding an empty optional, which is not the same as an error. T appears in no argument,
// so callers name it, as in absent<double>().
template <class T>
std::expected<std::optional<T>, JsonError> absent() { return std::optional<T>(); }

TEST(JsonParse, AcceptsAnyDocumentIncludingScalars) {
  EXPECT_EQ(parseJson("5"), json(5));
  EXPECT_EQ(parseJson(" null "), json(nullptr));
  EXPECT_EQ(parseJson("\"é\""), json("é"));
  EXPECT_EQ(parseJson(R"({"a":[1,2.5,true]})"), json({{"a", {1, 2.5, true}}}));
  EXPECT_EQ(parseJsonObject("{}"), json::object());
  EXPECT_EQ(parseJsonObject("[1]"), std::unexpected(err(JsonErrorKind::notAnObject)));
  EXPECT_EQ(parseJsonObject("5"), std::unexpected(err(JsonErrorKind::notAnObject)));
  EXPECT_EQ(parseJsonObject("{"), std::unexpected(err(JsonErrorKind::syntax)));
}

TEST(JsonParse, RefusesSyntaxErrorsAndInvalidUtf8) {
  const std::string bad[] = {
      "",        "   ",        "{",          "[1,]",         "{'a':1}",     "tru",
      "1 2",     "{\"a\":1}x", "/* c */ 1",  "{\"a\" 1}",    "[01]",        "NaN",
      "\"\xff\"", "\"\xc0\xaf\"", "\"\xed\xa0\x80\"", "\"\\ud800\"", "\xff", "{\"a\xfe\":1}", "1e400", "[-1e400]",
      // A NUL byte ends the text for the underlying parser; the whole text counts.
      std::string("{\"a\":1}\0junk", 12), std::string("{\"a\":1}\0", 8), std::string("\"a\0b\"", 5),
  };
  for (const auto& text : bad) EXPECT_EQ(parseJson(text), std::unexpected(err(JsonErrorKind::syntax))) << text;
}

TEST(JsonParse, CanKeepNumbersBeyondDoubleAsInfinities) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  const std::string huge = "1" + std::string(400, '0');
  const auto kept = [](std::string_view text) { return parseJson(text, HugeNumbers::asInfinity); };
  EXPECT_EQ(kept("1e400"), json(inf));
  EXPECT_EQ(kept(R"({"a":[-1E+400,2,"1e400",3.5e-400],"b":)" + huge + "}"),
            json({{"a", {-inf, 2, "1e400", 0.0}}, {"b", inf}}));
  // Numbers before and after keep their places; an escaped quote does not end a string.
  EXPECT_EQ(kept(R"([1,"\"",1e999,-0,1e308,7])"), json({1, "\"", inf, 0, 1e308, 7}));
  // Keeping huge numbers does not loosen the grammar: a leading zero, an unclosed array, a missing
  // comma, a trailing letter and a number as key still fail.
  for (const auto* text : {"[01e400]", "[1e400", "[1e400 1]", "[1e400x]", "{1e400:1}"}) {
    EXPECT_EQ(kept(text), std::unexpected(err(JsonErrorKind::syntax))) << text;
  }
  const auto read = kept(R"({"n":1e400})");
  ASSERT_TRUE(read.has_value());
  // The infinity is still a number, so the numeric readers report its range, while the string
  // reader reports its type.
  EXPECT_EQ(requiredWholeNumber(*read, "n"), std::unexpected(err(JsonErrorKind::outOfRange, "n")));
  EXPECT_EQ(requiredDouble(*read, "n"), std::unexpected(err(JsonErrorKind::outOfRange, "n")));
  EXPECT_EQ(requiredString(*read, "n"), std::unexpected(err(JsonErrorKind::wrongType, "n")));
}

TEST(JsonParse, BoundsNestingWithoutCrashing) {
  const auto nested = [](std::size_t depth, char open, char close) {
    return std::string(depth, open) + std::string(depth, close);
  };
  EXPECT_TRUE(parseJson(nested(kMaxJsonDepth, '[', ']')).has_value());
  // 512 levels pass and 513 fail, though both texts are balanced, so it is the limit itself that
  // refuses the second.
  EXPECT_EQ(parseJson(nested(kMaxJsonDepth + 1, '[', ']')), std::unexpected(err(JsonErrorKind::syntax)));
  // A million open brackets must end in an error value; recursion of one call per level could
  // exhaust the stack first.
  EXPECT_EQ(parseJson(std::string(1'000'000, '[')), std::unexpected(err(JsonErrorKind::syntax)));
  std::string objects;
  for (std::size_t i = 0; i < 100'000; ++i) objects += "{\"a\":";
  EXPECT_EQ(parseJson(objects), std::unexpected(err(JsonErrorKind::syntax)));
  // Brackets inside strings are not nesting.
  const std::string inString = "[\"" + std::string(10'000, '[') + "\\\"{\"]";
  // The real depth is 1 despite 10,000 brackets. The escaped quote is followed by a brace, which
  // would count as nesting if the quote were taken as the string's end.
  EXPECT_TRUE(parseJson(inString).has_value());
}

TEST(JsonRead, WholeNumbers) {
  struct Case {
    std::string text;
    std::expected<std::int64_t, JsonError> expected;
  };
  // The int64 range is lopsided: -2^63 fits but 2^63 does not, in integer and in double form
  // alike. 18446744073709551616 is 2^64, one beyond the uint64 maximum, so it reaches the reader
  // as a double and is still out of range.
  const Case cases[] = {
      {"2", 2},
      {"-2", -2},
      {"2.0", 2},
      {"-0.0", 0},
      {"2e3", 2000},
      {"9223372036854775807", 9223372036854775807},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      {"-9223372036854775808.0", std::numeric_limits<std::int64_t>::min()},
      {"2.5", std::unexpected(err(JsonErrorKind::notWholeNumber, "n"))},
      {"true", std::unexpected(err(JsonErrorKind::wrongType, "n"))},
      {"\"2\"", std::unexpected(err(JsonErrorKind::wrongType, "n"))},
      {"[2]", std::unexpected(err(JsonErrorKind::wrongType, "n"))},
      {"1e19", std::unexpected(err(JsonErrorKind::outOfRange, "n"))},
      {"1e300", std::unexpected(err(JsonErrorKind::outOfRange, "n"))},
      {"9223372036854775808", std::unexpected(err(JsonErrorKind::outOfRange, "n"))},
      {"9223372036854775808.0", std::unexpected(err(JsonErrorKind::outOfRange, "n"))},
      {"18446744073709551616", std::unexpected(err(JsonErrorKind::outOfRange, "n"))},
  };
  for (const auto& c : cases) {
    const auto value = parseJson(c.text);
    ASSERT_TRUE(value.has_value()) << c.text;
    EXPECT_EQ(readWholeNumber(*value, "n"), c.expected) << c.text;
  }
}

TEST(JsonRead, OtherScalars) {
  EXPECT_EQ(readDouble(json(2.5)), 2.5);
  EXPECT_EQ(readDouble(json(3)), 3.0);
  EXPECT_EQ(readDouble(json(true), "d"), std::unexpected(err(JsonErrorKind::wrongType, "d")));
  EXPECT_EQ(readDouble(json(-std::numeric_limits<double>::infinity()), "d"), std::unexpected(err(JsonErrorKind::outOfRange, "d")));
  EXPECT_EQ(readString(json("x")), "x");
  EXPECT_EQ(readString(json(1), "s"), std::unexpected(err(JsonErrorKind::wrongType, "s")));
  EXPECT_EQ(readBool(json(false)), false);
  EXPECT_EQ(readBool(json(0), "b"), std::unexpected(err(JsonErrorKind::wrongType, "b")));
}

TEST(JsonRead, MembersTreatNullAsAbsent) {
  const json object = *parseJson(R"({"s":"x","n":null,"i":2.0,"f":2.5,"b":true,"o":{},"a":[]})");

  EXPECT_EQ(requiredString(object, "s"), "x");
  EXPECT_EQ(requiredString(object, "n"), std::unexpected(err(JsonErrorKind::missingMember, "n")));
  EXPECT_EQ(requiredString(object, "gone", "items[2]"), std::unexpected(err(JsonErrorKind::missingMember, "items[2].gone")));
  EXPECT_EQ(requiredString(object, "i", "p"), std::unexpected(err(JsonErrorKind::wrongType, "p.i")));
  EXPECT_EQ(optionalString(object, "s"), present<std::string>("x"));
  EXPECT_EQ(optionalString(object, "n"), absent<std::string>());
  EXPECT_EQ(optionalString(object, "gone"), absent<std::string>());
  EXPECT_EQ(optionalString(object, "b"), std::unexpected(err(JsonErrorKind::wrongType, "b")));

  EXPECT_EQ(requiredWholeNumber(object, "i"), 2);
  // Optional excuses absence only: 2.5 is present, so it gives an error and not an empty result.
  EXPECT_EQ(optionalWholeNumber(object, "f", "x"), std::unexpected(err(JsonErrorKind::notWholeNumber, "x.f")));
  EXPECT_EQ(optionalWholeNumber(object, "n"), absent<std::int64_t>());
  EXPECT_EQ(requiredDouble(object, "f"), 2.5);
  EXPECT_EQ(optionalDouble(object, "gone"), absent<double>());
  EXPECT_EQ(requiredBool(object, "b"), true);
  EXPECT_EQ(optionalBool(object, "n"), absent<bool>());

  // Comparing addresses shows that the reader hands out a pointer into the tree, not a copy. On a
  // const json operator[] needs the key to exist, as o and a do.
  EXPECT_EQ(requiredObject(object, "o"), &object["o"]);
  EXPECT_EQ(optionalObject(object, "n"), nullptr);
  EXPECT_EQ(requiredObject(object, "a"), std::unexpected(err(JsonErrorKind::wrongType, "a")));
  EXPECT_EQ(requiredObject(object, "n"), std::unexpected(err(JsonErrorKind::missingMember, "n")));
  EXPECT_EQ(requiredArray(object, "a"), &object["a"]);
  EXPECT_EQ(optionalArray(object, "gone"), nullptr);
  EXPECT_EQ(optionalArray(object, "o"), std::unexpected(err(JsonErrorKind::wrongType, "o")));
}

TEST(JsonRead, MembersOfANonObject) {
  // A null holder is not an empty object, although a null member counts as absent. The optional
  // readers fail here as well, and the path is the prefix without the key.
  for (const json& holder : {json::array(), json(nullptr), json("s")}) {
    EXPECT_EQ(requiredString(holder, "k", "p"), std::unexpected(err(JsonErrorKind::notAnObject, "p")));
    EXPECT_EQ(optionalBool(holder, "k"), std::unexpected(err(JsonErrorKind::notAnObject)));
    EXPECT_EQ(optionalObject(holder, "k"), std::unexpected(err(JsonErrorKind::notAnObject)));
  }
}

TEST(JsonRead, Paths) {
  EXPECT_EQ(memberPath("", "name"), "name");
  EXPECT_EQ(memberPath(elementPath("items", 2), "name"), "items[2].name");
  // An element of a top-level array has no prefix, so the path starts with the bracket.
  EXPECT_EQ(elementPath("", 0), "[0]");
}

}  // namespace
}  // namespace nuvaro::platform
