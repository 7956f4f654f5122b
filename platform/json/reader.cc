// Parsing without exceptions, and the typed value and member readers.
#include "platform/json/reader.h"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "platform/text/utf8.h"

namespace nuvaro::platform {
namespace {

JsonError error(JsonErrorKind kind, std::string_view path) {
  return JsonError{kind, std::string(path)};
}

// Calls `visit(offset, part)` for each stretch of `text` outside string
// literals (a literal's quotes belong to it), in order, until `visit`
// returns false. Exact for well-formed JSON; for malformed input the parser
// fails anyway.
template <class Visit>
void forEachPartOutsideStrings(std::string_view text, Visit visit) {
  std::size_t from = 0;
  bool inString = false;
  bool escaped = false;
  for (std::size_t at = 0; at < text.size(); ++at) {
    const char c = text[at];
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
        from = at + 1;
      }
    } else if (c == '"') {
      if (!visit(from, text.substr(from, at - from))) return;
      inString = true;
    }
  }
  if (!inString) visit(from, text.substr(from));
}

// The deepest bracket nesting outside strings.
bool nestsDeeperThan(std::string_view text, std::size_t limit) {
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
        --depth;
      }
    }
    return true;
  });
  return deeper;
}

// Whether `token` is a number as JSON writes it: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
bool isJsonNumber(std::string_view token) {
  std::size_t at = 0;
  const auto digits = [&] {
    const std::size_t from = at;
    while (at < token.size() && token[at] >= '0' && token[at] <= '9') ++at;
    return at > from;
  };
  if (at < token.size() && token[at] == '-') ++at;
  if (at < token.size() && token[at] == '0') {
    ++at;
  } else if (!digits()) {
    return false;
  }
  if (at < token.size() && token[at] == '.' && (++at, !digits())) return false;
  if (at < token.size() && (token[at] == 'e' || token[at] == 'E')) {
    ++at;
    if (at < token.size() && (token[at] == '+' || token[at] == '-')) ++at;
    if (!digits()) return false;
  }
  return at == token.size();
}

// A well-formed number of the text that no double holds: its place among
// the text's numbers (0 for the first) and its sign.
struct HugeNumber {
  std::size_t ordinal;
  bool negative;
};

// The text with each number too large for a double written as 0, and those
// numbers in text order; nothing when there is none. Numbers are the runs of
// number characters outside strings that start with a digit or a minus
// sign: exact for well-formed JSON, and a malformed text stays malformed,
// since only well-formed numbers are replaced.
std::pair<std::string, std::vector<HugeNumber>> withoutHugeNumbers(std::string_view text) {
  std::string kept;
  std::vector<HugeNumber> huge;
  std::size_t ordinal = 0;
  std::size_t copied = 0;
  forEachPartOutsideStrings(text, [&](std::size_t offset, std::string_view part) {
    for (std::size_t at = 0; at < part.size(); ++at) {
      const char c = part[at];
      if (c != '-' && (c < '0' || c > '9')) continue;
      std::size_t end = at;
      while (end < part.size() && std::string_view("0123456789+-.eE").find(part[end]) != std::string_view::npos) ++end;
      const std::string_view token = part.substr(at, end - at);
      // Only an exponent or more digits than DBL_MAX has can reach past it.
      if ((token.size() > 308 || token.find_first_of("eE") != std::string_view::npos) && isJsonNumber(token) &&
          std::isinf(std::strtod(std::string(token).c_str(), nullptr))) {
        kept.append(text.substr(copied, offset + at - copied));
        kept.push_back('0');
        copied = offset + end;
        huge.push_back({ordinal, token.front() == '-'});
      }
      ++ordinal;
      at = end - 1;
    }
    return true;
  });
  if (huge.empty()) return {};
  kept.append(text.substr(copied));
  return {std::move(kept), std::move(huge)};
}

// The member `key` of `object`, nullptr when absent or null.
std::expected<const nlohmann::json*, JsonError> findMember(const nlohmann::json& object, std::string_view key, std::string_view prefix) {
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
  if (*found == nullptr) return std::unexpected(error(JsonErrorKind::missingMember, memberPath(prefix, key)));
  return read(**found, memberPath(prefix, key));
}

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
    return std::unexpected(error(JsonErrorKind::syntax, {}));
  }
  try {
    if (huge == HugeNumbers::asInfinity) {
      auto [kept, numbers] = withoutHugeNumbers(text);
      if (!numbers.empty()) {
        // The parser meets the numbers in text order; each huge one, read
        // as its 0, becomes its infinity.
        std::size_t ordinal = 0;
        auto next = numbers.begin();
        const nlohmann::json::parser_callback_t restore = [&](int, nlohmann::json::parse_event_t event,
                                                              nlohmann::json& parsed) {
          if (event != nlohmann::json::parse_event_t::value || !parsed.is_number()) return true;
          if (next != numbers.end() && next->ordinal == ordinal) {
            parsed = next->negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
            ++next;
          }
          ++ordinal;
          return true;
        };
        auto value = nlohmann::json::parse(kept, restore, /*allow_exceptions=*/false);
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

std::expected<nlohmann::json, JsonError> parseJsonObject(std::string_view text) {
  auto value = parseJson(text);
  if (value && !value->is_object()) return std::unexpected(error(JsonErrorKind::notAnObject, {}));
  return value;
}

std::string memberPath(std::string_view prefix, std::string_view key) {
  std::string path(prefix);
  if (!path.empty()) path.push_back('.');
  path += key;
  return path;
}

std::string elementPath(std::string_view prefix, std::size_t index) {
  std::string path(prefix);
  path.push_back('[');
  path += std::to_string(index);
  path.push_back(']');
  return path;
}

std::expected<std::int64_t, JsonError> readWholeNumber(const nlohmann::json& value, std::string_view path) {
  constexpr double kBound = 9223372036854775808.0;  // 2^63, exact as a double
  switch (value.type()) {
    case nlohmann::json::value_t::number_integer:
      return value.get<std::int64_t>();
    case nlohmann::json::value_t::number_unsigned: {
      const auto number = value.get<std::uint64_t>();
      if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return std::unexpected(error(JsonErrorKind::outOfRange, path));
      }
      return static_cast<std::int64_t>(number);
    }
    case nlohmann::json::value_t::number_float: {
      const double number = value.get<double>();
      if (std::isnan(number)) return std::unexpected(error(JsonErrorKind::notWholeNumber, path));
      if (std::isinf(number)) return std::unexpected(error(JsonErrorKind::outOfRange, path));
      if (std::trunc(number) != number) return std::unexpected(error(JsonErrorKind::notWholeNumber, path));
      if (number < -kBound || number >= kBound) return std::unexpected(error(JsonErrorKind::outOfRange, path));
      return static_cast<std::int64_t>(number);
    }
    default:
      return std::unexpected(error(JsonErrorKind::wrongType, path));
  }
}

std::expected<double, JsonError> readDouble(const nlohmann::json& value, std::string_view path) {
  if (!value.is_number()) return std::unexpected(error(JsonErrorKind::wrongType, path));
  const double number = value.get<double>();
  if (!std::isfinite(number)) return std::unexpected(error(JsonErrorKind::outOfRange, path));
  return number;
}

std::expected<std::string, JsonError> readString(const nlohmann::json& value, std::string_view path) {
  if (!value.is_string()) return std::unexpected(error(JsonErrorKind::wrongType, path));
  return value.get<std::string>();
}

std::expected<bool, JsonError> readBool(const nlohmann::json& value, std::string_view path) {
  if (!value.is_boolean()) return std::unexpected(error(JsonErrorKind::wrongType, path));
  return value.get<bool>();
}

std::expected<std::string, JsonError> requiredString(const nlohmann::json& object, std::string_view key, std::string_view prefix) {
  return requiredMember(object, key, prefix, readString);
}
std::expected<std::optional<std::string>, JsonError> optionalString(const nlohmann::json& object, std::string_view key, std::string_view prefix) {
  return optionalMember(object, key, prefix, readString);
}
std::expected<std::int64_t, JsonError> requiredWholeNumber(const nlohmann::json& object, std::string_view key, std::string_view prefix) {
  return requiredMember(object, key, prefix, readWholeNumber);
}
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
std::expected<const nlohmann::json*, JsonError> optionalObject(const nlohmann::json& object, std::string_view key, std::string_view prefix) {
  return containerMember(object, key, prefix, false, nlohmann::json::value_t::object);
}
std::expected<const nlohmann::json*, JsonError> requiredArray(const nlohmann::json& object, std::string_view key, std::string_view prefix) {
  return containerMember(object, key, prefix, true, nlohmann::json::value_t::array);
}
std::expected<const nlohmann::json*, JsonError> optionalArray(const nlohmann::json& object, std::string_view key, std::string_view prefix) {
  return containerMember(object, key, prefix, false, nlohmann::json::value_t::array);
}

}  // namespace nuvaro::platform
