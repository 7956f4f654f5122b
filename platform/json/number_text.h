// The text of a number as a JSON document wrote it, for the numbers that a
// parsed tree can only hold as doubles.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace nuvaro::platform {

// The number that is the value of the top-level member `key` of the JSON
// object `text`, exactly as written there, when the parser holds it as a
// double: a fraction or an exponent, or an integer beyond 64 bits. None when
// `text` is not a valid JSON object, the member is absent, or its value is
// anything else (a 64-bit integer prints back as written). Of repeated
// members the last counts, as in the parsed tree.
std::optional<std::string> memberNumberText(std::string_view text, std::string_view key);

}  // namespace nuvaro::platform
