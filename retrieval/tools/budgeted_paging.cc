#include "retrieval/tools/budgeted_paging.h"

#include <limits>

#include <nlohmann/json.hpp>

#include "platform/crypto/base64.h"
#include "platform/json/reader.h"
#include "platform/json/writer.h"
#include "store/search/query_building.h"

namespace nuvaro::retrieval {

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
  if (!tag || !time || !tie) return refused;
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
