// The one-key rule that the workflow formats share: objects that must hold
// exactly one key, and that one of their own.
#pragma once

#include <expected>
#include <initializer_list>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/assistant/decoding_error.h"

namespace nuvaro::core {

// The one key of `value` when it holds exactly one key in all and that key is
// among `known`. A value that is not an object is typeMismatch; an empty
// object, one whose only key is unknown, and one with a known key beside any
// other key are dataCorrupted at `path` with "expected one known key".
std::expected<std::string, DecodingError> oneKnownKey(const nlohmann::json& value,
                                                      std::initializer_list<std::string_view> known,
                                                      std::string_view path);

}  // namespace nuvaro::core
