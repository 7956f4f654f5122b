// The pieces of canvas JSON shared by its reader and writer: the number rule,
// string literals, and the attachment and note link texts.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/notes/canvas_document.h"
#include "platform/json/writer.h"
#include "platform/uuid/uuid.h"

namespace nuvaro::core {

inline constexpr std::string_view kCanvasAttachmentLinkPrefix = "nuvaro-attachment:";
inline constexpr std::string_view kCanvasNoteLinkPrefix = "nuvaro-note:";

// The number rule. `value` is null for a missing key. Booleans, null,
// strings, arrays and objects are `badNumber`; so is a number that is not
// finite or has a magnitude above 1000000 (tested before rounding). Otherwise
// the number rounded to the nearest integer, halves away from zero.
std::expected<std::int64_t, CanvasInvalidError> readCanvasNumber(const nlohmann::json* value);

// The text as a JSON string literal, quotes included: '"', '\' and control
// characters escaped, "/" and non-ASCII raw. Fails when the text is not valid
// UTF-8, rather than writing an empty literal that would wipe the text.
std::expected<std::string, platform::JsonWriteError> jsonStringLiteral(std::string_view text);

// "nuvaro-attachment:" or "nuvaro-note:" followed by the upper-case UUID.
std::string canvasAttachmentLink(const platform::UUID& id);
std::string canvasNoteLink(const platform::UUID& id);

// The UUID after `prefix` when `text` is the prefix followed by exactly a
// UUID (either letter case); none otherwise.
std::optional<platform::UUID> uuidAfterPrefix(std::string_view text, std::string_view prefix);

}  // namespace nuvaro::core
