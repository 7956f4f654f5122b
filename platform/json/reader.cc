// Parsing without exceptions, and the typed value and member readers.
#include "platform/json/reader.h"

#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "platform/json/number_tokens.h"
#include "platform/text/utf8.h"

namespace nuvaro::platform {
namespace {

JsonError error(JsonErrorKind kind, std::string_view path) {
  return JsonError{kind, std::string(path)};
}

// The deepest bracket nesting outside strings.
bool nestsDeeperThan(std::string_view text, std::size_t limit) {
  // Only depth is counted here; whether brackets match in kind is left to the parser. With limit
  // 2, the third bracket of [[[ makes depth 3 and ends the scan.
  std::size_t depth = 0;
  bool deeper = false;
  forEachPartOutsideStrings(text, [&](std::size_t, std::string_view part) {
    for (char c : part) {
      if (c == '[' || c == '{') {
        if (++depth > limit) {
          deeper = true;
          return false;
        }
      } else if ((c == ']' || c == '}') && depth > 0) {
        // The depth > 0 test keeps a stray closing bracket from wrapping the unsigned counter to a
        // huge value.
        --depth;
      }
    }
    return true;
  });
  return deeper;
}

// The member `key` of `object`, nullptr when absent or null.
std::expected<const nlohmann::json*, JsonError> findMember(const nlohmann::json& object, std::string_view key, std::string_view prefix) {
  // There are three outcomes: an error when the container is no object, nullptr for an absent or
  // null member, and otherwise a pointer into the object, usable only while that object lives
  // unchanged.
  if (!object.is_object()) return std::unexpected(error(JsonErrorKind::notAnObject, prefix));
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

// Required and optional member readers around one value reader.
template <class Read>
auto requiredMember(const nlohmann::json& object, std::string_view key, std::string_view prefix, Read read)
    -> decltype(read(object, std::string_view{})) {
  const auto found = findMember(object, key, prefix);
  if (!found) return std::unexpected(found.error());
  // An explicit null ends up here too, so a required member set to null is reported as missing,
  // not as a wrong type.
  if (*found == nullptr) return std::unexpected(error(JsonErrorKind::missingMember, memberPath(prefix, key)));
  // The path is a temporary that lives until the read returns; errors copy it into their own
  // string.
  return read(**found, memberPath(prefix, key));
}

// Absent and null give an empty optional, but a present member that cannot be read is still an
// error and is not treated as absent. The return type wraps the reader's value type, so readString
// yields an optional string.
template <class Read>
auto optionalMember(const nlohmann::json& object, std::string_view key, std::string_view prefix, Read read)
    -> std::expected<std::optional<typename decltype(read(object, std::string_view{}))::value_type>, JsonError> {
  const auto found = findMember(object, key, prefix);
  if (!found) return std::unexpected(found.error());
  if (*found == nullptr) return std::nullopt;
  auto value = read(**found, memberPath(prefix, key));
  if (!value) return std::unexpected(value.error());
  return std::move(*value);
}

// Finds an object or array member and returns it by pointer, without copying the subtree. Empty
// containers count as present. Absent or null is an error or nullptr, depending on the required
// flag.
std::expected<const nlohmann::json*, JsonError> containerMember(const nlohmann::json& object, std::string_view key, std::string_view prefix,
                                                               bool required, nlohmann::json::value_t type) {
  const auto found = findMember(object, key, prefix);
  if (!found) return found;
  if (*found == nullptr) {
    if (required) return std::unexpected(error(JsonErrorKind::missingMember, memberPath(prefix, key)));
    return nullptr;
  }
  if ((*found)->type() != type) return std::unexpected(error(JsonErrorKind::wrongType, memberPath(prefix, key)));
  return found;
}

}  // namespace

std::expected<nlohmann::json, JsonError> parseJson(std::string_view text, HugeNumbers huge) {
  // A NUL byte is never valid JSON text (inside a string it must be
  // escaped), and the parser would take it for the end of the input,
  // answering whatever came before it.
  if (text.find('\0') != std::string_view::npos || !isValidUtf8(text) || nestsDeeperThan(text, kMaxJsonDepth)) {
    // Text that is refused before parsing gets the same error as text the parser rejects. The
    // depth check has to come first, so that deeply nested input does not reach the parser.
    return std::unexpected(error(JsonErrorKind::syntax, {}));
  }
  try {
    // In the other mode the text goes to the parser unchanged, and a number beyond a double is a
    // syntax error.
    if (huge == HugeNumbers::asInfinity) {
      // Without huge numbers the optional is empty, and control falls through to the plain parse
      // below.
      if (auto kept = withoutHugeNumbers(text)) {
        // The parser meets the numbers in text order; each huge one, read
        // as its 0, becomes its infinity.
        std::size_t ordinal = 0;
        // The records are in ascending order of ordinal, so one forward iterator is enough and no
        // search is needed.
        auto next = kept->numbers.begin();
        const nlohmann::json::parser_callback_t restore = [&](int, nlohmann::json::parse_event_t event,
                                                              nlohmann::json& parsed) {
          // Returning true keeps the parsed value; false would drop it from the tree. Strings,
          // booleans and nulls pass without being counted.
          if (event != nlohmann::json::parse_event_t::value || !parsed.is_number()) return true;
          if (next != kept->numbers.end() && next->ordinal == ordinal) {
            // For [1,-1e400] the parser reads [1,0]; the number with ordinal 1 matches the record
            // and becomes negative infinity.
            parsed = next->negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
            ++next;
          }
          // Must advance for replaced numbers too, or later records would match the wrong number.
          ++ordinal;
          return true;
        };
        auto value = nlohmann::json::parse(kept->text, restore, /*allow_exceptions=*/false);
        // With exceptions turned off, a discarded value is how the parser reports bad syntax.
        if (value.is_discarded()) return std::unexpected(error(JsonErrorKind::syntax, {}));
        return value;
      }
    }
    auto value = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) return std::unexpected(error(JsonErrorKind::syntax, {}));
    return value;
  } catch (...) {
    // allow_exceptions=false covers syntax errors; this catches the rest
    // (allocation failure) so nothing escapes the layer.
    return std::unexpected(error(JsonErrorKind::syntax, {}));
  }
}

// A parse error passes through unchanged; valid JSON of another kind, such as [1], becomes
// notAnObject with an empty path, which stands for the top level.
std::expected<nlohmann::json, JsonError> parseJsonObject(std::string_view text) {
  auto value = parseJson(text);
  if (value && !value->is_object()) return std::unexpected(error(JsonErrorKind::notAnObject, {}));
  return value;
}

// Prefix a and key b give a.b, and an empty prefix gives b with no leading dot. Dots inside a key
// are not escaped.
std::string memberPath(std::string_view prefix, std::string_view key) {
  std::string path(prefix);
  if (!path.empty()) path.push_back('.');
  path += key;
  return path;
}

// Prefix items and index 2 give items[2].
std::string elementPath(std::string_view prefix, std::size_t index) {
  std::string path(prefix);
  path.push_back('[');
  path += std::to_string(index);
  path.push_back(']');
  return path;
}

// Accepts a number by its value, not its spelling: 3.0 reads as 3, while 3.5 is notWholeNumber.
// Which case applies depends on how the JSON library stored the number.
std::expected<std::int64_t, JsonError> readWholeNumber(const nlohmann::json& value, std::string_view path) {
  constexpr double kBound = 9223372036854775808.0;  // 2^63, exact as a double
  switch (value.type()) {
    case nlohmann::json::value_t::number_integer:
      return value.get<std::int64_t>();
    case nlohmann::json::value_t::number_unsigned: {
      const auto number = value.get<std::uint64_t>();
      // The comparison is made in unsigned arithmetic, before the cast: 9223372036854775807 passes
      // and 9223372036854775808 is out of range.
      if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return std::unexpected(error(JsonErrorKind::outOfRange, path));
      }
      return static_cast<std::int64_t>(number);
    }
    case nlohmann::json::value_t::number_float: {
      const double number = value.get<double>();
      if (std::isnan(number)) return std::unexpected(error(JsonErrorKind::notWholeNumber, path));
      // Infinity can come from a parse with HugeNumbers::asInfinity, so 1e400 is reported as out
      // of range.
      if (std::isinf(number)) return std::unexpected(error(JsonErrorKind::outOfRange, path));
      if (std::trunc(number) != number) return std::unexpected(error(JsonErrorKind::notWholeNumber, path));
      // The bounds differ on purpose: -2^63 fits in an int64, 2^63 does not. Casting a double
      // outside this range would be undefined behaviour, so the test must come before the cast.
      if (number < -kBound || number >= kBound) return std::unexpected(error(JsonErrorKind::outOfRange, path));
      return static_cast<std::int64_t>(number);
    }
    // Strings and booleans are not converted, so the text "3" is a wrong type.
    default:
      return std::unexpected(error(JsonErrorKind::wrongType, path));
  }
}

// Integers are accepted and converted, which rounds those a double cannot hold: 9007199254740993
// reads as 9007199254740992. Infinities left by parseJson are refused here, so a caller gets a
// finite value.
std::expected<double, JsonError> readDouble(const nlohmann::json& value, std::string_view path) {
  if (!value.is_number()) return std::unexpected(error(JsonErrorKind::wrongType, path));
  const double number = value.get<double>();
  if (!std::isfinite(number)) return std::unexpected(error(JsonErrorKind::outOfRange, path));
  return number;
}

std::expected<std::string, JsonError> readString(const nlohmann::json& value, std::string_view path) {
  // The type is tested first because get throws on a mismatch, and these readers report errors by
  // value.
  if (!value.is_string()) return std::unexpected(error(JsonErrorKind::wrongType, path));
  return value.get<std::string>();
}

std::expected<bool, JsonError> readBool(const nlohmann::json& value, std::string_view path) {
  // Numbers do not count as booleans: 0 and 1 are wrong types.
  if (!value.is_boolean()) return std::unexpected(error(JsonErrorKind::wrongType, path));
  return value.get<bool>();
}

std::expected<std::string, JsonError> requiredString(const nlohmann::json& object, std::string_view key, std::string_view prefix) {
  return requiredMember(object, key, prefix, readString);
}
// An empty string is a present value and differs from an absent member, which gives an empty
// optional.
std::expected<std::optional<std::string>, JsonError> optionalString(const nlohmann::json& object, std::string_view key, std::string_view prefix) {
  return optionalMember(object, key, prefix, readString);
}
std::expected<std::int64_t, JsonError> requiredWholeNumber(const nlohmann::json& object, std::string_view key, std::string_view prefix) {
  return requiredMember(object, key, prefix, readWholeNumber);
}
// A present 2.5 is an error here, not an empty optional.
std::expected<std::optional<std::int64_t>, JsonError> optionalWholeNumber(const nlohmann::json& object, std::string_view key, std::string_view prefix) {
  return optionalMember(object, key, prefix, readWholeNumber);
}
std::expected<double, JsonError> requiredDouble(const nlohmann::json& object, std::string_view key, std::string_view prefix) {
  return requiredMember(object, key, prefix, readDouble);
}
std::expected<std::optional<double>, JsonError> optionalDouble(const nlohmann::json& object, std::string_view key, std::string_view prefix) {
  return optionalMember(object, key, prefix, readDouble);
}
std::expected<bool, JsonError> requiredBool(const nlohmann::json& object, std::string_view key, std::string_view prefix) {
  return requiredMember(object, key, prefix, readBool);
}
std::expected<std::optional<bool>, JsonError> optionalBool(const nlohmann::json& object, std::string_view key, std::string_view prefix) {
  return optionalMember(object, key, prefix, readBool);
}

std::expected<const nlohmann::json*, JsonError> requiredObject(const nlohmann::json& object, std::string_view key, std::string_view prefix) {
  return containerMember(object, key, prefix, true, nlohmann::json::value_t::object);
}
// Success may carry nullptr, so callers need two checks: one for the error and one for the
// pointer.
std::expected<const nlohmann::json*, JsonError> optionalObject(const nlohmann::json& object, std::string_view key, std::string_view prefix) {
  return containerMember(object, key, prefix, false, nlohmann::json::value_t::object);
}
std::expected<const nlohmann::json*, JsonError> requiredArray(const nlohmann::json& object, std::string_view key, std::string_view prefix) {
  return containerMember(object, key, prefix, true, nlohmann::json::value_t::array);
}
// An empty array gives a valid pointer, while an absent or null member gives nullptr.
std::expected<const nlohmann::json*, JsonError> optionalArray(const nlohmann::json& object, std::string_view key, std::string_view prefix) {
  return containerMember(object, key, prefix, false, nlohmann::json::value_t::array);
}

}  // namespace nuvaro::platform
