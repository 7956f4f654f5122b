/*
 * Enforces the one-key rule by checking type, then member count, then name, so callers can branch
 * on the returned key without a case for unknown names.
 */
#include "core/automation/workflow_json_reading.h"

namespace nuvaro::core {

std::expected<std::string, DecodingError> oneKnownKey(const nlohmann::json& value,
                                                      std::initializer_list<std::string_view> known,
                                                      std::string_view path) {
  if (!value.is_object()) {
    return std::unexpected(DecodingError(platform::JsonError{platform::JsonErrorKind::notAnObject, std::string(path)}));
  }
  // Must precede begin().key(), since an empty object has no first member.
  if (value.size() != 1) return std::unexpected(expectedOneKnownKeyError(path));
  const std::string& key = value.begin().key();
  for (std::string_view name : known) {
    if (key == name) return key;
  }
  return std::unexpected(expectedOneKnownKeyError(path));
}

}  // namespace nuvaro::core
