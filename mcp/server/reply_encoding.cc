#include "mcp/server/reply_encoding.h"

#include "platform/json/number_text.h"
#include "platform/json/writer.h"

namespace nuvaro::mcp {
namespace {

using json = nlohmann::json;

// Damaged texts or numbers (a damaged database row) are mended rather than
// sent as a line the client cannot match to its request.
constexpr platform::JsonWriteOptions kReplyOptions{
    .sortedKeys = true, .escapeSlashes = false, .prettyPrinted = false, .mendsDamage = true};

}  // namespace

std::string encodeReply(const json& value) {
  if (auto text = platform::writeJson(value, kReplyOptions)) return std::move(*text);
  return "{}";
}

ReplyID::ReplyID(const json& id) : text_(encodeReply(id)) {}

ReplyID ReplyID::ofRequest(const json& id, std::string_view line) {
  if (id.is_number_float()) {
    if (auto written = platform::memberNumberText(line, "id")) return ReplyID(std::move(*written));
  }
  return ReplyID(id);
}

}  // namespace nuvaro::mcp
