// The one way this server turns a JSON value into text for a client: compact,
// keys sorted at every depth, "/" left unescaped, always valid UTF-8.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace nuvaro::mcp {

// `value` as one line of compact JSON with sorted keys and "/" written as is.
// Texts and keys that are not valid UTF-8 (a damaged database row) are
// written with each ill-formed sequence replaced by U+FFFD, and a non-finite
// number as null, so that a reply always serialises. "{}" is the last resort
// and is not reached for values this server builds.
std::string encodeReply(const nlohmann::json& value);

// `value` with every ill-formed UTF-8 sequence in its texts and keys replaced
// by U+FFFD and every non-finite number replaced by null; valid values come
// back equal.
nlohmann::json sanitizedForReply(const nlohmann::json& value);

}  // namespace nuvaro::mcp
