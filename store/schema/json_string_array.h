// Lists of texts kept as JSON array text in a column (segment id lists).
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/writer.h"

namespace nuvaro::store {

// The compact JSON array of `texts`, in order, "/" escaped ("[]" for none).
// Fails when a text is not valid UTF-8.
std::expected<std::string, platform::JsonWriteError> encodeJSONStringArray(std::span<const std::string> texts);

// The texts of a JSON array of strings; the empty list when `text` is not
// such an array (not JSON, another type, or an element that is not a string).
std::vector<std::string> decodeJSONStringArray(std::string_view text);

}  // namespace nuvaro::store
