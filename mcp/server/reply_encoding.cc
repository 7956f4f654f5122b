#include "mcp/server/reply_encoding.h"

#include <algorithm>
#include <cmath>

#include "platform/json/number_text.h"
#include "platform/json/writer.h"

namespace nuvaro::mcp {
namespace {

using json = nlohmann::json;

// Damaged texts or numbers (a damaged database row) are mended rather than
// sent as a line the client cannot match to its request.
constexpr platform::JsonWriteOptions kReplyOptions{
    .sortedKeys = true, .escapeSlashes = false, .prettyPrinted = false, .mendsDamage = true};

// Whether `value` is, or holds at any depth, a NaN or an infinity.
bool holdsNonFiniteNumber(const json& value) {
  if (value.is_number_float()) return !std::isfinite(value.get<double>());
  if (!value.is_structured()) return false;
  return std::any_of(value.begin(), value.end(), [](const json& element) { return holdsNonFiniteNumber(element); });
}

}  // namespace

std::string encodeReply(const json& value) {
  if (auto text = platform::writeJson(value, kReplyOptions)) return std::move(*text);
  return "{}";
}

ReplyID::ReplyID(const json& id) : text_(encodeReply(id)) {}

std::optional<ReplyID> ReplyID::ofRequest(const json& id, std::string_view line) {
  // An integer of 64 bits writes back as it was written, but for "-0"; a
  // double, and a number held as an infinity, only from the line.
  if (id.is_number_float() || (id.type() == json::value_t::number_integer && id == 0)) {
    if (auto written = platform::memberNumberText(line, "id")) return ReplyID(std::move(*written));
  }
  if (holdsNonFiniteNumber(id)) return std::nullopt;
  return ReplyID(id);
}

}  // namespace nuvaro::mcp
