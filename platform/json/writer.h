// The JSON writer: the exact byte forms Foundation's JSONSerialization and
// JSONEncoder produce, written from an nlohmann tree by our own serializer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace nuvaro::platform {

// How a tree is written. The defaults are the stored formats' usual choice:
// sorted keys, "/" escaped as "\/", compact.
struct JsonWriteOptions {
  // Keys in UTF-8 byte order. Off: an ordered_json keeps its insertion order
  // (an nlohmann::json is always in byte order, its map being sorted).
  bool sortedKeys = true;
  // "/" written as "\/" (Foundation's default); off leaves it raw.
  bool escapeSlashes = true;
  // Two-space indentation, one member or element a line, `"key" : value`;
  // empty containers stay "[]" and "{}". No trailing newline.
  bool prettyPrinted = false;
  // Damage written mended instead of failing: each ill-formed UTF-8 sequence
  // of a text or key as U+FFFD, a non-finite number as null.
  bool mendsDamage = false;
  // When set, each key is written (and sorted) as this function gives it.
  // Keys that come out the same, formed and then mended, are written once,
  // with the value an object keyed by the formed keys would keep: the
  // member of the greatest formed key, the later of equal ones. Needs
  // `sortedKeys`.
  std::string (*keyForm)(std::string_view key) = nullptr;
};

enum class JsonWriteError {
  nonFiniteNumber,  // NaN or an infinity somewhere in the tree
  invalidUtf8,      // a string or key that is not valid UTF-8
};

// Writes `value` in Foundation's byte form.
//
// Strings: '"' and '\' escaped, \b \f \n \r \t as those escapes, other
// characters below U+0020 as \u00xx (lower-case hex), everything else (DEL and
// all non-ASCII) raw UTF-8. Numbers: integers in decimal; a double with an
// integral value and magnitude below 2^63 as an integer ("0", "-3",
// "1700000000000"; -0.0 as "-0"); other doubles in their shortest round-trip
// digits, laid out as Swift prints them: plain decimals for magnitudes from
// 1e-4 below 2^63 ("0.1", "1.5", "0.0001"), exponent form with at least two
// exponent digits otherwise ("1e-05", "1e+300", "9.223372036854776e+18").
// Binary values are written as an array of their bytes.
// Fails, writing nothing, on a non-finite double or a string that is not
// valid UTF-8, unless the options mend damage.
std::expected<std::string, JsonWriteError> writeJson(const nlohmann::json& value, JsonWriteOptions options = {});
std::expected<std::string, JsonWriteError> writeJson(const nlohmann::ordered_json& value, JsonWriteOptions options = {});

// One JSON string literal, quotes included, escaped as writeJson escapes
// strings. Fails when `text` is not valid UTF-8.
std::expected<std::string, JsonWriteError> writeJsonString(std::string_view text, bool escapeSlashes);

// One JSON object written straight as text, member by member, without a
// tree: the text writeJson gives of the object with these members under
// the same options (keys formed, mended and sorted as it does; of members
// whose keys come out the same, the one it keeps), always compact. Each key
// is given once. A failure of any member fails the whole object.
class JsonObjectWriter {
 public:
  explicit JsonObjectWriter(JsonWriteOptions options);
  ~JsonObjectWriter();
  JsonObjectWriter(JsonObjectWriter&&) noexcept;
  JsonObjectWriter& operator=(JsonObjectWriter&&) noexcept;

  JsonObjectWriter& string(std::string_view key, std::string_view value);
  JsonObjectWriter& integer(std::string_view key, std::int64_t value);
  JsonObjectWriter& boolean(std::string_view key, bool value);
  JsonObjectWriter& strings(std::string_view key, std::span<const std::string> values);
  JsonObjectWriter& value(std::string_view key, const nlohmann::ordered_json& value);
  // A member whose value is JSON text already written under these options.
  JsonObjectWriter& written(std::string_view key, std::string_view text);
  // Fails the object (a member could not be made).
  JsonObjectWriter& fail(JsonWriteError error);

  // The object's text, or the first failure.
  std::expected<std::string, JsonWriteError> finish();

 private:
  struct Member;
  template <class Write>
  JsonObjectWriter& member(std::string_view key, Write&& write);

  static constexpr std::size_t kMemberRoom = 16;

  JsonWriteOptions options_;
  std::vector<Member> members_;
  // Each member's formed (and mended) key, then its value's text, one
  // member after another.
  std::string text_;
  std::optional<JsonWriteError> error_;
};

}  // namespace nuvaro::platform
