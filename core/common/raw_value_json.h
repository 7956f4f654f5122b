// The JSON form of raw-text enumerations: the raw text as one string value.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/json/reader.h"
#include "platform/text/raw_values.h"

namespace nuvaro::core {

// The case a JSON string names. A non-string is `wrongType`; a string that is
// none of the table's raw texts is `unknownValue`. Errors carry `path`.
template <class Enum, std::size_t N>
std::expected<Enum, platform::JsonError> rawValueFromJson(const platform::RawValueTable<Enum, N>& table,
                                                          const nlohmann::json& value, std::string_view path = {}) {
  auto text = platform::readString(value, path);
  if (!text) return std::unexpected(text.error());
  if (auto item = platform::caseForRawValue(table, *text)) return *item;
  return std::unexpected(platform::JsonError{platform::JsonErrorKind::unknownValue, std::string(path)});
}

// The JSON form of a case: its raw text as one string value.
template <class Enum, std::size_t N>
nlohmann::json rawValueJson(const platform::RawValueTable<Enum, N>& table, Enum value) {
  return std::string(platform::rawValue(table, value));
}

}  // namespace nuvaro::core
