// The JSON reader: parsing that never throws, and typed readers for values
// and object members that report where a document went wrong.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace nuvaro::platform {

enum class JsonErrorKind {
  syntax,          // not JSON, a NUL byte, invalid UTF-8, a number beyond double, or nested deeper than kMaxJsonDepth
  notAnObject,     // an object was expected (the document or the member holder)
  missingMember,   // a required member is absent or null
  wrongType,       // a value of another JSON type
  notWholeNumber,  // a number with a fractional part where a whole number is needed
  outOfRange,      // a number outside the range the reader returns
  unknownValue,    // a value of the right type that names no known case
};

struct JsonError {
  JsonErrorKind kind;
  std::string path;  // e.g. "items[2].name"; empty for the document itself
  bool operator==(const JsonError&) const = default;
};

// Deepest nesting of arrays and objects parseJson accepts; deeper input would
// only risk the stack of whoever walks the tree.
inline constexpr std::size_t kMaxJsonDepth = 512;

// What parseJson does with a well-formed number too large for a double
// (1e400, or an integer of 400 digits).
enum class HugeNumbers {
  refuse,      // the document fails with `syntax`
  asInfinity,  // the number is kept as an infinite double of its sign, which
               // every value reader refuses as it would any other number
               // out of its range
};

// Parses one JSON document (any value, top-level scalars included). Never
// throws; fails with `syntax` on malformed JSON, a NUL byte anywhere, invalid UTF-8, a number too
// large for a double (1e400) unless `huge` keeps it, or nesting deeper than kMaxJsonDepth. Integers
// beyond uint64 are kept as doubles.
std::expected<nlohmann::json, JsonError> parseJson(std::string_view text, HugeNumbers huge = HugeNumbers::refuse);

// Parses like parseJson and also requires the top level to be an object
// (`notAnObject` otherwise).
std::expected<nlohmann::json, JsonError> parseJsonObject(std::string_view text);

// Paths for errors: memberPath("items[2]", "name") is "items[2].name" (just the
// key when the prefix is empty); elementPath("items", 2) is "items[2]".
std::string memberPath(std::string_view prefix, std::string_view key);
std::string elementPath(std::string_view prefix, std::size_t index);

// Value readers; `path` is what an error carries.
//
// A whole number: a JSON integer, or a double with an integral value (2.0),
// within int64. Booleans and strings are `wrongType`, 2.5 `notWholeNumber`,
// 1e19 or 9223372036854775808 `outOfRange`.
std::expected<std::int64_t, JsonError> readWholeNumber(const nlohmann::json& value, std::string_view path = {});
// Any finite number (integers converted); booleans are `wrongType`, a
// non-finite value in a built tree `outOfRange` (parseJson refuses 1e400).
std::expected<double, JsonError> readDouble(const nlohmann::json& value, std::string_view path = {});
std::expected<std::string, JsonError> readString(const nlohmann::json& value, std::string_view path = {});
std::expected<bool, JsonError> readBool(const nlohmann::json& value, std::string_view path = {});

// Member readers on an object. `object` that is not an object fails with
// `notAnObject` (path = `prefix`); errors about the member carry
// memberPath(prefix, key). A required member that is absent or null is
// `missingMember`; an optional member that is absent or null is none.
std::expected<std::string, JsonError> requiredString(const nlohmann::json& object, std::string_view key, std::string_view prefix = {});
std::expected<std::optional<std::string>, JsonError> optionalString(const nlohmann::json& object, std::string_view key, std::string_view prefix = {});
std::expected<std::int64_t, JsonError> requiredWholeNumber(const nlohmann::json& object, std::string_view key, std::string_view prefix = {});
std::expected<std::optional<std::int64_t>, JsonError> optionalWholeNumber(const nlohmann::json& object, std::string_view key, std::string_view prefix = {});
std::expected<double, JsonError> requiredDouble(const nlohmann::json& object, std::string_view key, std::string_view prefix = {});
std::expected<std::optional<double>, JsonError> optionalDouble(const nlohmann::json& object, std::string_view key, std::string_view prefix = {});
std::expected<bool, JsonError> requiredBool(const nlohmann::json& object, std::string_view key, std::string_view prefix = {});
std::expected<std::optional<bool>, JsonError> optionalBool(const nlohmann::json& object, std::string_view key, std::string_view prefix = {});

// The member as a pointer into `object` (valid while `object` lives); the
// optional forms give nullptr for an absent or null member. Another type is
// `wrongType`.
std::expected<const nlohmann::json*, JsonError> requiredObject(const nlohmann::json& object, std::string_view key, std::string_view prefix = {});
std::expected<const nlohmann::json*, JsonError> optionalObject(const nlohmann::json& object, std::string_view key, std::string_view prefix = {});
std::expected<const nlohmann::json*, JsonError> requiredArray(const nlohmann::json& object, std::string_view key, std::string_view prefix = {});
std::expected<const nlohmann::json*, JsonError> optionalArray(const nlohmann::json& object, std::string_view key, std::string_view prefix = {});

}  // namespace nuvaro::platform
