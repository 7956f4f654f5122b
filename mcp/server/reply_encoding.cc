#include "mcp/server/reply_encoding.h"

#include <cmath>

#include "platform/json/number_text.h"
#include "platform/json/writer.h"
#include "platform/text/utf8.h"

namespace nuvaro::mcp {
namespace {

using json = nlohmann::json;

constexpr platform::JsonWriteOptions kReplyOptions{.sortedKeys = true, .escapeSlashes = false, .prettyPrinted = false};

}  // namespace

json sanitizedForReply(const json& value) {
  switch (value.type()) {
    case json::value_t::string:
      return platform::replacingInvalidUtf8(value.get_ref<const std::string&>());
    case json::value_t::number_float:
      return std::isfinite(value.get<double>()) ? value : json(nullptr);
    case json::value_t::array: {
      json array = json::array();
      for (const json& element : value) array.push_back(sanitizedForReply(element));
      return array;
    }
    case json::value_t::object: {
      json object = json::object();
      for (auto member = value.begin(); member != value.end(); ++member) {
        object[platform::replacingInvalidUtf8(member.key())] = sanitizedForReply(member.value());
      }
      return object;
    }
    default:
      return value;
  }
}

std::string encodeReply(const json& value) {
  if (auto text = platform::writeJson(value, kReplyOptions)) return std::move(*text);
  // Only damaged texts or numbers get here; mend them rather than send a
  // line the client cannot match to its request.
  if (auto text = platform::writeJson(sanitizedForReply(value), kReplyOptions)) return std::move(*text);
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
