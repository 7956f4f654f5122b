/*
 * Converts owners and statuses to and from their raw texts, plain or as JSON. Both directions read
 * the same table, so changing a text there changes writing, reading and the header's std::hash
 * together.
 */
#include "core/intelligence/action_item.h"

#include "core/common/raw_value_json.h"

namespace nuvaro::core {

std::string_view rawValue(ActionOwner owner) { return platform::rawValue(kActionOwnerRawValues, owner); }
std::string_view rawValue(ActionStatus status) { return platform::rawValue(kActionStatusRawValues, status); }

std::optional<ActionOwner> actionOwnerFromRawValue(std::string_view text) {
  return platform::caseForRawValue(kActionOwnerRawValues, text);
}

std::optional<ActionStatus> actionStatusFromRawValue(std::string_view text) {
  return platform::caseForRawValue(kActionStatusRawValues, text);
}

// Copies the view into a string, so that the JSON value owns its text.
nlohmann::json toJson(ActionOwner owner) { return std::string(rawValue(owner)); }
nlohmann::json toJson(ActionStatus status) { return std::string(rawValue(status)); }

// Unlike the plain-text reader, which answers none, this one returns an error and passes `path` on
// for it.
std::expected<ActionOwner, platform::JsonError> actionOwnerFromJson(const nlohmann::json& value, std::string_view path) {
  return rawValueFromJson(kActionOwnerRawValues, value, path);
}

std::expected<ActionStatus, platform::JsonError> actionStatusFromJson(const nlohmann::json& value, std::string_view path) {
  return rawValueFromJson(kActionStatusRawValues, value, path);
}

}  // namespace nuvaro::core
