// Enumeration cases with values as one-key objects.
#include "platform/json/enum_case.h"

namespace nuvaro::platform {

// The values are stored as given, without checking that they form an object, which readEnumCase
// will demand.
nlohmann::ordered_json enumCase(std::string_view caseName, nlohmann::ordered_json values) {
  nlohmann::ordered_json result = nlohmann::ordered_json::object();
  result[std::string(caseName)] = std::move(values);
  return result;
}

std::expected<EnumCase, JsonError> readEnumCase(const nlohmann::json& value, std::string_view path) {
  if (!value.is_object()) return std::unexpected(JsonError{JsonErrorKind::notAnObject, std::string(path)});
  // This check must precede begin(), which has no element to give for an empty object.
  if (value.size() != 1) return std::unexpected(JsonError{JsonErrorKind::wrongType, std::string(path)});
  const auto it = value.begin();
  // The error names the case itself: path a with the key text gives a.text.
  if (!it->is_object()) return std::unexpected(JsonError{JsonErrorKind::wrongType, memberPath(path, it.key())});
  return EnumCase{it.key(), *it};
}

}  // namespace nuvaro::platform
