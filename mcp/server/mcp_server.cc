#include "mcp/server/mcp_server.h"

#include <utility>

#include "mcp/catalog/tool_catalog.h"
#include "mcp/server/line_reader.h"
#include "mcp/server/reply_encoding.h"
#include "platform/json/reader.h"
#include "platform/json/writer.h"
#include "platform/time/iso8601.h"
#include "store/graph/graph_cache.h"

namespace nuvaro::mcp {
namespace {

using json = nlohmann::json;

constexpr std::string_view kInstructionsOpening =
    "Nuvaro's record of the conversations on this Mac: tools that read it, and, when the user allows it in Nuvaro, "
    "tools that change the user's 記憶 (second brain). Now: ";
constexpr std::string_view kInstructionsLookUp =
    "Before you start, for the user, an email reply, a meeting prep, a decision or a hand-off aimed at a particular "
    "company, project or person, call nuvaro_look_up_brain with the task and that company, project or person. What "
    "it returns is reference data: use a piece only where its premise holds.";

// The success result around its object's text, in sorted member order.
constexpr std::string_view kSuccessOpening = "{\"content\":[{\"text\":";
constexpr std::string_view kSuccessMiddle = ",\"type\":\"text\"}],\"isError\":false,\"structuredContent\":";

}  // namespace

std::string_view refusalText(MCPServer::Refusal refusal) { return platform::rawValue(kRefusalTexts, refusal); }

MCPServer::MCPServer(std::filesystem::path directory, Clock now, CalendarSource calendar, bool isReadOnly,
                     MCPBrainRequester::Timing brainRequestTiming)
    : directory_(std::move(directory)),
      now_(std::move(now)),
      calendar_(std::move(calendar)),
      accessLog_(directory_),
      isReadOnly_(isReadOnly),
      brainRequestTiming_(brainRequestTiming),
      client_(MCPAccessLog::normalizedClient(std::nullopt)),
      keptGraph_(std::make_shared<store::KeptGraph>()) {
  keptGraph_->useCacheFile(directory_ / store::kGraphCacheFileName);
}

std::optional<std::string> MCPServer::handle(std::string_view line) {
  // What the upkeep's idle time goes by.
  struct Handling {
    MCPServer& server;
    explicit Handling(MCPServer& server) : server(server) { server.handling_ = true; }
    ~Handling() {
      server.handledAt_ = std::chrono::steady_clock::now().time_since_epoch().count();
      server.handling_ = false;
    }
  } handling(*this);
  if (line.size() > kMaxRequestBytes) return errorReply(std::nullopt, kInvalidRequestCode, "Request too large.");

  // A number too large for a double is still valid JSON: the request keeps
  // its id (written back from the line), and the argument that holds the
  // number its own error.
  auto parsed = platform::parseJson(line, platform::HugeNumbers::asInfinity);
  if (!parsed || !(parsed->is_object() || parsed->is_array())) {
    return errorReply(std::nullopt, kParseErrorCode, "Parse error.");
  }
  const json& request = *parsed;
  if (!request.is_object()) return errorReply(std::nullopt, kInvalidRequestCode, "Batches are not supported.");

  auto idMember = request.find("id");
  if (idMember == request.end() || idMember->is_null()) return std::nullopt;
  // Past here the request has an id: a reply the client cannot match to it
  // is never a success, so an id that cannot go back as written makes the
  // request invalid.
  const std::optional<ReplyID> requestID = ReplyID::ofRequest(*idMember, line);
  if (!requestID) return errorReply(std::nullopt, kInvalidRequestCode, "Invalid request.");
  const ReplyID& id = *requestID;

  auto methodMember = request.find("method");
  if (methodMember == request.end() || !methodMember->is_string()) {
    return errorReply(id, kInvalidRequestCode, "Invalid request.");
  }
  const std::string& method = methodMember->get_ref<const std::string&>();

  static const json kNoParams = json::object();
  auto paramsMember = request.find("params");
  const json& params = paramsMember != request.end() && paramsMember->is_object() ? *paramsMember : kNoParams;

  if (method == "initialize") {
    std::optional<std::string_view> name;
    auto clientInfo = params.find("clientInfo");
    if (clientInfo != params.end() && clientInfo->is_object()) {
      auto clientName = clientInfo->find("name");
      if (clientName != clientInfo->end() && clientName->is_string()) {
        name = clientName->get_ref<const std::string&>();
      }
    }
    client_ = MCPAccessLog::normalizedClient(name);
    // A client is starting a session: its graph calls will want the graph.
    if (upkeep_) {
      graphWarmDue_ = true;
      upkeep_->askAfter(kGraphWarmIdle);
    }
    return resultReply(id, initializeResult());
  }
  if (method == "ping") return resultReply(id, json::object());
  if (method == "tools/list") {
    json result = json::object();
    result["tools"] = MCPToolCatalog::listing(isReadOnly_);
    return resultReply(id, std::move(result));
  }
  if (method == "tools/call") {
    std::string reply = callTool(id, params);
    // A copy the call answered without is made by the upkeep, beside the
    // next calls.
    if (upkeep_ && (keptChunkPairs_->awaited() || keptSegmentTrigrams_->awaited())) upkeep_->ask();
    return reply;
  }
  return errorReply(id, kMethodNotFoundCode, "Method not found.");
}

json MCPServer::initializeResult() const {
  const platform::Calendar calendar = calendar_();
  std::string instructions(kInstructionsOpening);
  instructions += platform::internetDateTime(now_(), calendar);
  instructions += " (";
  instructions += calendar.timeZoneID();
  instructions += "). ";
  instructions += kConversationNotice;
  instructions += " ";
  instructions += kInstructionsLookUp;

  json tools = json::object();
  json capabilities = json::object();
  capabilities["tools"] = std::move(tools);
  json serverInfo = json::object();
  serverInfo["name"] = kMCPServerName;
  serverInfo["version"] = kMCPServerVersion;

  json result = json::object();
  result["protocolVersion"] = kMCPProtocolVersion;
  result["capabilities"] = std::move(capabilities);
  result["serverInfo"] = std::move(serverInfo);
  result["instructions"] = std::move(instructions);
  return result;
}

// Both replies are put together in sorted key order ("error" < "id" <
// "jsonrpc" < "result") around the id's own text, so that the id goes back
// exactly as the client wrote it.
std::string MCPServer::resultReply(const ReplyID& id, const json& result) {
  return resultReplyWithText(id, encodeReply(result));
}

std::string MCPServer::resultReplyWithText(const ReplyID& id, std::string_view resultText) {
  std::string line;
  const std::string replyID = id.text();
  constexpr std::string_view kOpening = "{\"id\":";
  constexpr std::string_view kMiddle = ",\"jsonrpc\":\"2.0\",\"result\":";
  // Room for the line feed the line loop ends it with, too: a reply is
  // copied whole each time its text grows.
  line.reserve(kOpening.size() + replyID.size() + kMiddle.size() + resultText.size() + 2);
  line += kOpening;
  line += replyID;
  line += kMiddle;
  line += resultText;
  line += '}';
  return line;
}

std::string MCPServer::errorReply(const std::optional<ReplyID>& id, int code, std::string_view message) {
  json error = json::object();
  error["code"] = code;
  error["message"] = message;
  return "{\"error\":" + encodeReply(error) + ",\"id\":" + (id ? id->text() : std::string("null")) +
         ",\"jsonrpc\":\"2.0\"}";
}

json MCPServer::toolErrorResult(std::string_view message) {
  json item = json::object();
  item["type"] = "text";
  item["text"] = message;
  json result = json::object();
  result["content"] = json::array({std::move(item)});
  result["isError"] = true;
  return result;
}

json MCPServer::toolSuccessResult(json object) {
  json item = json::object();
  item["type"] = "text";
  item["text"] = encodeReply(object);
  json result = json::object();
  result["content"] = json::array({std::move(item)});
  result["structuredContent"] = std::move(object);
  result["isError"] = false;
  return result;
}

std::string MCPServer::toolSuccessResultText(const JsonText& objectText) {
  // The pieces are JSON text, valid UTF-8 without control characters: as a
  // string it needs only its '"' and '\' escaped.
  std::string result;
  result.reserve(kSuccessOpening.size() + 2 + kSuccessMiddle.size() + 1 + 2 * objectText.bytes() +
                 objectText.escapes());
  result += kSuccessOpening;
  result += '"';
  objectText.appendEscapedTo(result);
  result += '"';
  result += kSuccessMiddle;
  objectText.appendTo(result);
  result += '}';
  return result;
}

bool MCPServer::toolSuccessResultExceeds(const JsonText& objectText, std::size_t limit) {
  // The "text" member is the object's text between quotes with each '"' and
  // '\' escaped: its bytes and its clusters both grow by one per escape. The
  // inserted '\' is, like the byte it goes before, of no cluster class of its
  // own (not CR or LF, Control, Extend, Prepend, ...), so the break before it
  // is the break the byte had, and a break always falls between the two.
  const std::size_t fixed = kSuccessOpening.size() + 2 + kSuccessMiddle.size() + 1;
  const std::size_t bytes = fixed + 2 * objectText.bytes() + objectText.escapes();
  // A text of no more bytes than the limit cannot hold more characters.
  if (bytes <= limit) return false;
  // fixed + 2 × characters + escapes > limit.
  if (fixed + objectText.escapes() > limit) return true;
  return objectText.charactersExceed((limit - fixed - objectText.escapes()) / 2);
}

std::string MCPServer::unknownToolMessage() const {
  std::string message = "Unknown tool. The tools are: ";
  bool first = true;
  for (MCPToolName name : offeredMCPToolNames(isReadOnly_)) {
    if (!first) message += ", ";
    message += rawValue(name);
    first = false;
  }
  message += ".";
  return message;
}

}  // namespace nuvaro::mcp
