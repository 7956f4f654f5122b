// Typed failures of the strict JSON readers of workflows and connector reads
// (the kind of failure as a decoder names it, where it happened, and the
// fixed message some formats give), and the member readers that report them.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/common/raw_value_json.h"
#include "platform/json/reader.h"
#include "platform/text/raw_values.h"

namespace nuvaro::core {

enum class DecodingErrorKind {
  keyNotFound,    // a required member is absent (or null)
  typeMismatch,   // a value of another JSON type (a number where text belongs, ...)
  dataCorrupted,  // not JSON, a number that does not fit, an unknown raw text,
                  // an unknown member of a strict object, a broken one-key object
};

// Why a document did not read. `path` names the value ("steps[2].query") and
// is empty for the document itself. `description` says what was wrong; the
// readers never put a value into it that the document holds as a secret.
struct DecodingError {
  DecodingErrorKind kind = DecodingErrorKind::dataCorrupted;
  std::string path;
  std::string description;

  DecodingError() = default;
  DecodingError(DecodingErrorKind kind, std::string path, std::string description)
      : kind(kind), path(std::move(path)), description(std::move(description)) {}
  // A failure of the platform's typed readers, under the kind a decoder gives
  // it (a missing member is keyNotFound, a wrong type typeMismatch, the rest
  // dataCorrupted). Implicit, so those readers' results pass straight up.
  DecodingError(const platform::JsonError& error);  // NOLINT(google-explicit-constructor)

  bool operator==(const DecodingError&) const = default;
};

// The message of an object that breaks the one-key rule.
inline constexpr std::string_view kExpectedOneKnownKeyDescription = "expected one known key";

// dataCorrupted at `path` with "unknown key " and the key.
DecodingError unknownKeyError(std::string_view key, std::string_view path);
// dataCorrupted at `path` with "unknown value " and the text read.
DecodingError unknownValueError(std::string_view text, std::string_view path);
// dataCorrupted at `path` with kExpectedOneKnownKeyDescription.
DecodingError expectedOneKnownKeyError(std::string_view path);

// Each element of the array `array` (at `path`) read with
// `read(element, elementPath)`, which returns a std::expected whose error is
// a DecodingError or a platform::JsonError. The first failure is returned.
template <class Read>
auto decodeElements(const nlohmann::json& array, std::string_view path, Read read)
    -> std::expected<std::vector<typename std::invoke_result_t<Read, const nlohmann::json&, std::string>::value_type>,
                     DecodingError> {
  using T = typename std::invoke_result_t<Read, const nlohmann::json&, std::string>::value_type;
  if (!array.is_array()) {
    return std::unexpected(DecodingError(platform::JsonError{platform::JsonErrorKind::wrongType, std::string(path)}));
  }
  std::vector<T> elements;
  elements.reserve(array.size());
  for (std::size_t i = 0; i < array.size(); ++i) {
    auto element = read(array[i], platform::elementPath(path, i));
    if (!element) return std::unexpected(DecodingError(element.error()));
    elements.push_back(std::move(*element));
  }
  return elements;
}

// The array member `key` of `object`, each element read with `read`; absent
// or null is keyNotFound.
template <class Read>
auto requiredElements(const nlohmann::json& object, std::string_view key, std::string_view path, Read read)
    -> decltype(decodeElements(object, path, read)) {
  auto array = platform::requiredArray(object, key, path);
  if (!array) return std::unexpected(DecodingError(array.error()));
  return decodeElements(**array, platform::memberPath(path, key), read);
}

// The same for an optional member: absent or null gives none.
template <class Read>
auto optionalElements(const nlohmann::json& object, std::string_view key, std::string_view path, Read read)
    -> std::expected<std::optional<typename decltype(decodeElements(object, path, read))::value_type>, DecodingError> {
  using List = typename decltype(decodeElements(object, path, read))::value_type;
  auto array = platform::optionalArray(object, key, path);
  if (!array) return std::unexpected(DecodingError(array.error()));
  if (*array == nullptr) return std::optional<List>();
  auto elements = decodeElements(**array, platform::memberPath(path, key), read);
  if (!elements) return std::unexpected(std::move(elements.error()));
  return std::optional<List>(std::move(*elements));
}

// A text member that must be one of `table`'s raw texts: an unknown text is
// dataCorrupted, another JSON type typeMismatch.
template <class Enum, std::size_t N>
std::expected<Enum, DecodingError> requiredRawValue(const nlohmann::json& object, std::string_view key,
                                                    std::string_view path,
                                                    const platform::RawValueTable<Enum, N>& table) {
  auto member = platform::requiredString(object, key, path);
  if (!member) return std::unexpected(DecodingError(member.error()));
  auto value = rawValueFromJson(table, nlohmann::json(*member), platform::memberPath(path, key));
  if (!value) return std::unexpected(DecodingError(value.error()));
  return *value;
}

// The same for an optional member: absent or null gives none.
template <class Enum, std::size_t N>
std::expected<std::optional<Enum>, DecodingError> optionalRawValue(const nlohmann::json& object, std::string_view key,
                                                                   std::string_view path,
                                                                   const platform::RawValueTable<Enum, N>& table) {
  auto member = platform::optionalString(object, key, path);
  if (!member) return std::unexpected(DecodingError(member.error()));
  if (!*member) return std::optional<Enum>();
  auto value = rawValueFromJson(table, nlohmann::json(**member), platform::memberPath(path, key));
  if (!value) return std::unexpected(DecodingError(value.error()));
  return std::optional<Enum>(*value);
}

// Reads one element as a table's raw text, for decodeElements.
template <class Enum, std::size_t N>
auto rawValueReader(const platform::RawValueTable<Enum, N>& table) {
  return [&table](const nlohmann::json& value, std::string_view path) { return rawValueFromJson(table, value, path); };
}

// Reads one element as text, for decodeElements.
inline std::expected<std::string, platform::JsonError> textElement(const nlohmann::json& value, std::string_view path) {
  return platform::readString(value, path);
}

}  // namespace nuvaro::core

// Assigns the value of an expected to `target`, or returns its error, as a
// DecodingError, from the enclosing function (which returns some
// std::expected<_, DecodingError>).
#define NUVARO_DECODE(target, expression)                                                   \
  do {                                                                                      \
    auto decoded_ = (expression);                                                           \
    if (!decoded_) return std::unexpected(::nuvaro::core::DecodingError(decoded_.error())); \
    target = std::move(*decoded_);                                                          \
  } while (false)
