/*
 * Turns single keys of a tool call's JSON arguments into typed values or into an error sentence
 * for the client. The readers that take the arguments object go through `present`, directly or by
 * way of rawText, so an absent key and a null look alike before the type is checked. The text
 * readers build on rawText and differ in how they treat empty or blank text. Where a reader
 * returns an optional, success with an empty one means "not given", while failure means "given but
 * wrong".
 */
#include "mcp/server/argument_readers.h"

#include <cmath>
#include <limits>

#include "platform/text/trimming.h"

namespace nuvaro::mcp {
namespace {

using json = nlohmann::json;

// The argument under `name`, or null when the key is absent or holds null
// (or when `arguments` is not an object at all).
const json* present(std::string_view name, const json& arguments) {
  if (!arguments.is_object()) return nullptr;
  auto found = arguments.find(name);
  if (found == arguments.end() || found->is_null()) return nullptr;
  // Points into `arguments`, so the result is valid only as long as that object lives and is not
  // changed.
  return &*found;
}

ArgumentError invalid(std::string_view name, std::string_view expected) {
  return {"Invalid argument '" + std::string(name) + "': expected " + std::string(expected) + "."};
}

// For a needed value that was not given or is the empty text; a value of the wrong type is
// reported through `invalid`.
ArgumentError missing(std::string_view name, std::string_view expected) {
  return {"Missing argument '" + std::string(name) + "': expected " + std::string(expected) + "."};
}

}  // namespace

bool isBlank(std::string_view text) { return platform::trimmedWhiteSpace(text).empty(); }

ArgumentResult<std::optional<std::string>> rawText(std::string_view name, const json& arguments) {
  const json* value = present(name, arguments);
  if (value == nullptr) return std::optional<std::string>{};
  if (!value->is_string()) return std::unexpected(invalid(name, "a string"));
  return value->get<std::string>();
}

ArgumentResult<std::optional<std::string>> optionalText(std::string_view name, const json& arguments) {
  auto text = rawText(name, arguments);
  // Three questions in turn: did the read succeed, was a text given, is it blank. An error or an
  // absent value skips the branch and is passed on as it is.
  if (text && *text && isBlank(**text)) return std::optional<std::string>{};
  return text;
}

ArgumentResult<std::string> requiredText(std::string_view name, const json& arguments) {
  auto text = rawText(name, arguments);
  if (!text) return std::unexpected(text.error());
  if (!*text || (*text)->empty()) return std::unexpected(missing(name, "a string"));
  // The first dereference opens the result, the second the optional inside it; the two checks
  // above make both valid.
  return std::move(**text);
}

ArgumentResult<std::optional<std::int64_t>> optionalInteger(std::string_view name, const json& arguments) {
  const json* value = present(name, arguments);
  if (value == nullptr) return std::optional<std::int64_t>{};
  // True for signed and unsigned numbers alike. The JSON parser stores whole numbers without a
  // minus sign as unsigned, hence the extra range check.
  if (value->is_number_integer()) {
    // Unsigned values above the signed range are no integer this server uses.
    if (value->is_number_unsigned() && value->get<std::uint64_t>() > std::numeric_limits<std::int64_t>::max()) {
      return std::unexpected(invalid(name, "an integer"));
    }
    return value->get<std::int64_t>();
  }
  if (value->is_number_float()) {
    const double number = value->get<double>();
    // 2^63 itself is out of range; every double below it converts exactly.
    constexpr double limit = 9223372036854775808.0;
    // The range has to be checked before the cast, because converting a double outside the target
    // range is undefined. So 10.0 gives 10, 10.5 fails the trunc comparison, and 1e19 fails the
    // upper limit; -2^63 itself is still allowed.
    if (std::isfinite(number) && std::trunc(number) == number && number >= -limit && number < limit) {
      return static_cast<std::int64_t>(number);
    }
  }
  return std::unexpected(invalid(name, "an integer"));
}

ArgumentResult<std::optional<bool>> optionalFlag(std::string_view name, const json& arguments) {
  const json* value = present(name, arguments);
  if (value == nullptr) return std::optional<bool>{};
  if (!value->is_boolean()) return std::unexpected(invalid(name, "true or false"));
  return value->get<bool>();
}

ArgumentResult<std::optional<std::vector<std::string>>> textList(std::string_view name, const json& arguments,
                                                                 bool required) {
  const json* value = present(name, arguments);
  if (value == nullptr) {
    // Only absence or null fails here: an empty array counts as given, even when the list is
    // required.
    if (required) return std::unexpected(missing(name, "a list of strings"));
    return std::optional<std::vector<std::string>>{};
  }
  if (!value->is_array()) return std::unexpected(invalid(name, "a list of strings"));
  std::vector<std::string> texts;
  texts.reserve(value->size());
  for (const json& element : *value) {
    if (!element.is_string()) return std::unexpected(invalid(name, "a list of strings"));
    texts.push_back(element.get<std::string>());
  }
  return texts;
}

ArgumentError notListedValue(std::string_view name) { return invalid(name, "one of the listed values"); }

ArgumentResult<platform::UUID> idArgument(std::string_view name, std::string_view text) {
  auto id = platform::UUID::parse(text);
  if (!id) return std::unexpected(invalid(name, "an ID from a result"));
  return *id;
}

}  // namespace nuvaro::mcp
