// Member readers the memory documents share: raw-text enumerations and
// UUIDs, on top of the platform's typed JSON readers.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "platform/json/reader.h"
#include "platform/text/raw_values.h"
#include "platform/uuid/uuid.h"

namespace nuvaro::core::memory_json {

// Builds the error for a member that is present with the right JSON type but whose text is not
// accepted. The path joins the prefix and the key, so it names the member itself.
inline platform::JsonError unknownValue(std::string_view prefix, std::string_view key) {
  return {platform::JsonErrorKind::unknownValue, platform::memberPath(prefix, key)};
}

// A required string member that must be one of the table's raw texts.
template <class Enum, std::size_t N>
std::expected<Enum, platform::JsonError> requiredEnum(const nlohmann::json& object, std::string_view key, std::string_view prefix,
                                                      const platform::RawValueTable<Enum, N>& table) {
  // A missing, null or mistyped member fails here and keeps the reader's own error; `unknownValue`
  // is left for a string that the table does not hold.
  auto text = platform::requiredString(object, key, prefix);
  if (!text) return std::unexpected(std::move(text.error()));
  if (auto value = platform::caseForRawValue(table, *text)) return *value;
  return std::unexpected(unknownValue(prefix, key));
}

// An optional one (absent or null: none).
template <class Enum, std::size_t N>
std::expected<std::optional<Enum>, platform::JsonError> optionalEnum(const nlohmann::json& object, std::string_view key,
                                                                     std::string_view prefix,
                                                                     const platform::RawValueTable<Enum, N>& table) {
  // Two layers: the expected tells whether reading worked, the optional inside it whether a text
  // was there. Hence `*text` tests for presence and `**text` is the string.
  auto text = platform::optionalString(object, key, prefix);
  if (!text) return std::unexpected(std::move(text.error()));
  if (!*text) return std::optional<Enum>();
  // Being optional excuses absence only: a text that is present but unknown is an error and does
  // not fall back to none.
  if (auto value = platform::caseForRawValue(table, **text)) return std::optional<Enum>(*value);
  return std::unexpected(unknownValue(prefix, key));
}

// A UUID written as text, in either letter case.
inline std::expected<platform::UUID, platform::JsonError> uuidValue(const nlohmann::json& value, std::string_view path) {
  // Takes the value itself with its full path, which suits array elements, where there is no key
  // to join to a prefix.
  auto text = platform::readString(value, path);
  if (!text) return std::unexpected(std::move(text.error()));
  if (auto uuid = platform::UUID::parse(*text)) return *uuid;
  return std::unexpected(platform::JsonError{platform::JsonErrorKind::unknownValue, std::string(path)});
}

// Like uuidValue, but looks the member up by key, so a missing member is an error too. Text that
// does not parse as a UUID gives `unknownValue`, not a type error.
inline std::expected<platform::UUID, platform::JsonError> requiredUUID(const nlohmann::json& object, std::string_view key,
                                                                       std::string_view prefix) {
  auto text = platform::requiredString(object, key, prefix);
  if (!text) return std::unexpected(std::move(text.error()));
  if (auto uuid = platform::UUID::parse(*text)) return *uuid;
  return std::unexpected(unknownValue(prefix, key));
}

// Separates three outcomes: an absent or null member succeeds with none, a parsed text succeeds
// with the UUID, and a text that does not parse fails with `unknownValue`. Callers must test the
// expected before looking at the optional.
inline std::expected<std::optional<platform::UUID>, platform::JsonError> optionalUUID(const nlohmann::json& object,
                                                                                      std::string_view key,
                                                                                      std::string_view prefix) {
  auto text = platform::optionalString(object, key, prefix);
  if (!text) return std::unexpected(std::move(text.error()));
  // Returns before the parse, which would otherwise dereference an empty optional.
  if (!*text) return std::optional<platform::UUID>();
  if (auto uuid = platform::UUID::parse(**text)) return std::optional<platform::UUID>(*uuid);
  return std::unexpected(unknownValue(prefix, key));
}

}  // namespace nuvaro::core::memory_json

// Assigns the value of an expected to `target`, or returns its error from the
// enclosing function (which returns some std::expected<_, JsonError>).
#define NUVARO_READ_JSON(target, expression)                        \
  do {                                                              \
    auto read_ = (expression);                                      \
    if (!read_) return std::unexpected(std::move(read_.error()));   \
    target = std::move(*read_);                                     \
  } while (false)
