/*
 * Converts JSON numbers into bounded integers and translates between UUIDs and prefixed link
 * texts. Faults come back as values, so callers can pass them on unchanged.
 */
#include "core/notes/canvas_json.h"

#include <cmath>
#include <limits>

namespace nuvaro::core {

std::expected<std::int64_t, CanvasInvalidError> readCanvasNumber(const nlohmann::json* value) {
  // nlohmann keeps booleans apart from numbers, so a Boolean never reaches
  // the numeric branches below.
  if (value == nullptr || !value->is_number()) return std::unexpected(CanvasInvalidError::badNumber);
  constexpr std::int64_t limit = CanvasDocument::maxCoordinate;
  if (value->is_number_unsigned()) {
    const auto number = value->get<std::uint64_t>();
    // Compared while still unsigned, because a huge value cast first could turn negative.
    if (number > static_cast<std::uint64_t>(limit)) return std::unexpected(CanvasInvalidError::badNumber);
    return static_cast<std::int64_t>(number);
  }
  // Also true for unsigned values, which were handled above, so this branch gets the rest.
  if (value->is_number_integer()) {
    const auto number = value->get<std::int64_t>();
    if (number < -limit || number > limit) return std::unexpected(CanvasInvalidError::badNumber);
    return number;
  }
  const double number = value->get<double>();
  // NaN needs the isfinite test, as it compares false with any limit. 1000000.4 is refused
  // although it would round to the limit.
  if (!std::isfinite(number) || std::fabs(number) > static_cast<double>(limit)) {
    return std::unexpected(CanvasInvalidError::badNumber);
  }
  return static_cast<std::int64_t>(std::round(number));  // halves away from zero
}

std::expected<std::string, platform::JsonWriteError> jsonStringLiteral(std::string_view text) {
  return platform::writeJsonString(text, /*escapeSlashes=*/false);
}

std::string canvasAttachmentLink(const platform::UUID& id) {
  return std::string(kCanvasAttachmentLinkPrefix) + id.text();
}

std::string canvasNoteLink(const platform::UUID& id) { return std::string(kCanvasNoteLinkPrefix) + id.text(); }

std::optional<platform::UUID> uuidAfterPrefix(std::string_view text, std::string_view prefix) {
  // The prefix match is case-sensitive, unlike the UUID after it.
  if (!text.starts_with(prefix)) return std::nullopt;
  return platform::UUID::parse(text.substr(prefix.size()));
}

}  // namespace nuvaro::core
