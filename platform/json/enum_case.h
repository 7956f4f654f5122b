// The enumeration-with-values scheme: a case is an object with one key, the
// case name, holding an object of its values by label ({"text":{"_0":"hi"}});
// a case without values holds an empty object ({"text":{}}).
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/json/reader.h"

namespace nuvaro::platform {

// The label of an unlabelled associated value (the first one; "_1" the next).
inline constexpr std::string_view kUnlabelledValueKey = "_0";

// {caseName: values}. `values` is the object of labelled values, in the order
// the format lists them; the default is a case without values.
nlohmann::ordered_json enumCase(std::string_view caseName, nlohmann::ordered_json values = nlohmann::ordered_json::object());

struct EnumCase {
  std::string name;
  nlohmann::json values;  // always an object
  bool operator==(const EnumCase&) const = default;
};

// Reads a case written by enumCase. Fails with `notAnObject` when `value` is
// not an object, `wrongType` when it has not exactly one key or that key's
// value is not an object; errors carry `path`. Whether the name is a known
// case is the caller's check (`unknownValue`).
std::expected<EnumCase, JsonError> readEnumCase(const nlohmann::json& value, std::string_view path = {});

}  // namespace nuvaro::platform
