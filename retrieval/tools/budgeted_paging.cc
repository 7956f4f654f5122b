#include "retrieval/tools/budgeted_paging.h"

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "platform/crypto/base64.h"
#include "platform/json/reader.h"
#include "platform/json/writer.h"
#include "store/search/query_building.h"

namespace nuvaro::retrieval {

namespace {

// Whether the cursor's "time" was read without rounding. A literal written
// with a fraction or an exponent, or an integer too long for 64 bits, is
// parsed as a double; beyond 2^53 that double may have been rounded onto a
// value in range (-9223372036854775809 reads as the 64-bit minimum), so only
// whole doubles that are exact integers are trusted.
bool isExactTime(const nlohmann::json& object) {
  constexpr double kLargestExactWhole = 9007199254740992.0;  // 2^53
  const auto& time = object.at("time");
  return !time.is_number_float() || std::fabs(time.get<double>()) <= kLargestExactWhole;
}

}  // namespace

std::optional<std::string> encodeCursor(std::string_view tool, std::int64_t time, std::string_view tie) {
  nlohmann::json body = nlohmann::json::object();
  body["tool"] = std::string(tool);
  body["time"] = time;
  body["tie"] = std::string(tie);
  auto text = platform::writeJson(body, {.sortedKeys = true, .escapeSlashes = false, .prettyPrinted = false});
  if (!text) return std::nullopt;
  return platform::base64Encode(*text);
}

std::expected<std::optional<store::Position>, ToolError> decodeCursor(const std::optional<std::string>& cursor,
                                                                      std::string_view tool) {
  if (!cursor) return std::optional<store::Position>();
  const auto refused = std::unexpected(toolError(ToolError::Kind::cursor));
  auto bytes = platform::base64Decode(*cursor);
  if (!bytes) return refused;
  auto object = platform::parseJsonObject(*bytes);
  if (!object) return refused;
  auto tag = platform::requiredString(*object, "tool");
  auto time = platform::requiredWholeNumber(*object, "time");
  auto tie = platform::requiredString(*object, "tie");
  if (!tag || !time || !tie || !isExactTime(*object)) return refused;
  if (*tag != tool) return refused;
  if ((tool == kSearchCursorTag || tool == kGetSessionCursorTag) && !store::decimalTiebreak(*tie)) return refused;
  return std::optional<store::Position>(store::Position{*time, std::move(*tie)});
}

std::optional<std::string> nextCursor(std::string_view tool, std::size_t keptCount, std::size_t readCount,
                                      const store::Position& last) {
  if (keptCount == 0 || keptCount >= readCount) return std::nullopt;
  return encodeCursor(tool, last.time, last.tiebreak);
}

std::int64_t oneMoreRow(std::int64_t limit) {
  if (limit < 0) return 1;
  if (limit == std::numeric_limits<std::int64_t>::max()) return limit;
  return limit + 1;
}

}  // namespace nuvaro::retrieval
