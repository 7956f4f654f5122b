// The text of a number as a JSON document wrote it, for what a parsed tree
// cannot give back: the digits of a double, a negative zero, a number no
// double holds.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace nuvaro::platform {

// The number that is the value of the top-level member `key` of the JSON
// object `text`, exactly as written there, one too large for a double
// (1e400, an integer of 5,000 digits) too. None when `text` is not a valid
// JSON object (numbers beyond a double aside), the member is absent, or its
// value is no number. Of repeated members the last counts, as in the parsed
// tree.
std::optional<std::string> memberNumberText(std::string_view text, std::string_view key);

}  // namespace nuvaro::platform
