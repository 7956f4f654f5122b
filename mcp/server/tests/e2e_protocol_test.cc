// The program as an MCP client meets it: the handshake, the tool list, the
// line discipline, notifications and every protocol error in its order.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "mcp/server/tests/e2e_client.h"

namespace nuvaro::mcp::e2e {
namespace {

// The order of the names and the ", " between them matter: the text goes whole into the expected
// unknown-tool message, which is compared exactly, so a tool added, renamed or moved in that
// message has to change here too.
const std::string kAllToolNames =
    "nuvaro_search, nuvaro_get_context, nuvaro_get_session, nuvaro_list_sessions, nuvaro_list_action_items, "
    "nuvaro_list_events, nuvaro_count, nuvaro_search_notes, nuvaro_list_notes, nuvaro_get_note, "
    "nuvaro_get_attachment_text, nuvaro_list_workflow_results, nuvaro_get_connections, "
    "nuvaro_get_connection_timeline, nuvaro_look_up_brain, nuvaro_list_brain_items, nuvaro_get_brain_item, "
    "nuvaro_add_brain_item, nuvaro_resolve_brain_item, nuvaro_forget_brain_item";

// Replies are compared as parsed JSON, so the order of the keys does not matter. The cases pass a
// null `id` for a line that is too large, unparsable or a batch, and the request's own id
// otherwise.
json errorReply(const json& id, int code, const std::string& message) {
  return {{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}};
}

json emptyResult(const json& id) { return {{"jsonrpc", "2.0"}, {"id", id}, {"result", json::object()}}; }

// A ping line of exactly `bytes` bytes, padded inside a parameter with `unit`
// (a character of one or more UTF-8 bytes).
std::string paddedPing(int id, std::size_t bytes, const std::string& unit = "x") {
  // With a one-digit id the head takes 41 bytes and the tail 3, so `bytes` must be at least 44;
  // below that the unsigned subtraction further down would wrap around.
  const std::string head = "{\"id\":" + std::to_string(id) + ",\"method\":\"ping\",\"params\":{\"pad\":\"";
  const std::string tail = "\"}}";
  std::string pad;
  while (head.size() + pad.size() + tail.size() + unit.size() <= bytes) pad += unit;
  // Whole units may leave a gap. For 1,000,002 bytes and the three-byte "あ" the pad needs 999,958
  // bytes: 333,319 units give 999,957, and one 'x' fills the rest without cutting a character.
  pad.append(bytes - head.size() - pad.size() - tail.size(), 'x');
  return head + pad + tail;
}

TEST(E2EProtocolTest, InitializeAndPingAnswerAsTheHandshakeExpects) {
  DataHome home(Fixture::empty);
  Client client(home.path());
  const json reply = client.initialize();
  const json result = e2e::result(reply);
  EXPECT_EQ(result.at("protocolVersion"), "2025-06-18");
  // Compared as a whole, so announcing any further capability fails here too.
  EXPECT_EQ(result.at("capabilities"), json({{"tools", json::object()}}));
  EXPECT_EQ(result.at("serverInfo"), json({{"name", "nuvaro"}, {"version", "1"}}));
  const std::string instructions = result.at("instructions");
  // The pattern fixes the zone as well as the format, so the program has to run on Tokyo time. "."
  // does not match a line break, so the text up to "Now: " must stay on one line; what follows the
  // last phrase is left open.
  EXPECT_TRUE(std::regex_search(instructions, std::regex(R"(^Nuvaro's record of the conversations on this Mac: .*Now: )"
                                                         R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\+09:00 \(Asia/Tokyo\)\. )"
                                                         R"(The following are recorded utterances)")))
      << instructions;
  EXPECT_NE(instructions.find("call nuvaro_look_up_brain with the task"), std::string::npos);
  client.send(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
  EXPECT_EQ(client.request({{"jsonrpc", "2.0"}, {"id", "p"}, {"method", "ping"}}), emptyResult("p"));
  // The program is finished before the folder is looked for, so that it cannot still create it
  // afterwards.
  EXPECT_EQ(client.finish(), 0);
  // Nothing but tool calls touches the data folder.
  EXPECT_FALSE(std::filesystem::exists(home.dataFolder()));
}

TEST(E2EProtocolTest, ToolListHoldsTwentyToolsOrSeventeenWhenReadOnly) {
  struct Case {
    std::vector<std::string> arguments;
    bool readOnly;
  };
  // The flag counts only in its exact spelling and may be repeated. Near misses such as
  // "--read-only=1" leave the writing tools in the list and do not stop the server from starting.
  const Case cases[] = {
      {{}, false},
      {{"--read-only"}, true},
      {{"--verbose", "--read-only", "--read-only"}, true},
      {{"--read-only=1"}, false},
      {{"--Read-Only"}, false},
  };
  DataHome home(Fixture::empty);
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    Client client(home.path(), c.arguments);
    // A result without "tools" becomes an empty array, which the size check then reports.
    const json tools = e2e::result(client.request({{"jsonrpc", "2.0"}, {"id", 1}, {"method", "tools/list"}}))
                           .value("tools", json::array());
    // This has to be an ASSERT, because the lines below reach into the list by position. Seventeen
    // is the twenty tools less the three that write.
    ASSERT_EQ(tools.size(), c.readOnly ? 17u : 20u);
    EXPECT_EQ(tools.front().at("name"), "nuvaro_search");
    EXPECT_EQ(tools.at(12).at("name"), "nuvaro_look_up_brain");
    EXPECT_EQ(tools.back().at("name"), c.readOnly ? "nuvaro_get_brain_item" : "nuvaro_forget_brain_item");
    for (const json& tool : tools) {
      const std::string name = tool.at("name");
      const bool writes = name == "nuvaro_add_brain_item" || name == "nuvaro_resolve_brain_item" ||
                          name == "nuvaro_forget_brain_item";
      // An exact count, so a member added to a tool's entry fails even though the checks here do
      // not read every member.
      EXPECT_EQ(tool.size(), 5u) << name;
      // Writing and destroying are separate hints: nuvaro_add_brain_item has both false,
      // nuvaro_forget_brain_item is the one marked destructive, and nuvaro_search is read-only.
      EXPECT_EQ(tool.at("annotations"), json({{"readOnlyHint", !writes},
                                              {"destructiveHint", name == "nuvaro_forget_brain_item"},
                                              {"openWorldHint", false}}))
          << name;
      EXPECT_EQ(tool.at("inputSchema").at("additionalProperties"), false) << name;
      EXPECT_EQ(tool.at("outputSchema").at("type"), "object") << name;
    }
    EXPECT_EQ(client.finish(), 0);
  }
}

TEST(E2EProtocolTest, EveryProtocolFaultGetsItsErrorInTheOrderOfTheChecks) {
  struct Case {
    const char* what;
    std::string line;
    json reply;  // null: no reply at all
  };
  // It does double duty: as the id in an error reply, and as the mark of a row that expects
  // silence.
  const json null;
  const std::string tooLarge = "Request too large.";
  const std::string parse = "Parse error.";
  const std::string batch = "Batches are not supported.";
  const std::string invalid = "Invalid request.";
  const std::string notFound = "Method not found.";
  const std::string unknownTool = "Unknown tool. The tools are: " + kAllToolNames + ".";
  // Several rows break two rules at once, and the reply shows which check comes first:
  // {"method":5} has neither an id nor a usable method and gets silence, not "Invalid request.". A
  // new row with a tools/call and an id also changes the log count expected at the end.
  const std::vector<Case> cases = {
      // The size comes first: a valid request over the bound is not parsed.
      {"one byte over the bound", paddedPing(1, 1'000'001), errorReply(null, -32600, tooLarge)},
      {"exactly the bound", paddedPing(2, 1'000'000), emptyResult(2)},
      {"bytes, not characters, count", paddedPing(3, 1'000'002, "あ"), errorReply(null, -32600, tooLarge)},
      {"far over the bound, rest discarded", paddedPing(4, 3'000'000), errorReply(null, -32600, tooLarge)},
      // Then the parse: only an object or an array at the top.
      {"spaces only", "   ", errorReply(null, -32700, parse)},
      {"a number", "5", errorReply(null, -32700, parse)},
      {"a text", "\"ping\"", errorReply(null, -32700, parse)},
      {"null", "null", errorReply(null, -32700, parse)},
      {"cut short", R"({"id":1,"method":"ping")", errorReply(null, -32700, parse)},
      {"invalid UTF-8", "{\"id\":1,\"method\":\"\xff\"}", errorReply(null, -32700, parse)},
      {"a broken batch", R"([{"id":1,"method":"ping"})", errorReply(null, -32700, parse)},
      // Then the kind of value.
      {"a batch", R"([{"jsonrpc":"2.0","id":5,"method":"ping"}])", errorReply(null, -32600, batch)},
      {"an empty batch", "[]", errorReply(null, -32600, batch)},
      // Then notifications, before the method is looked at.
      {"notification", R"({"jsonrpc":"2.0","method":"ping"})", null},
      {"null id", R"({"jsonrpc":"2.0","id":null,"method":"ping"})", null},
      {"notification without method", R"({"method":5})", null},
      // Then the method.
      {"no method", R"({"id":6})", errorReply(6, -32600, invalid)},
      {"method not a text", R"({"id":"a","method":5})", errorReply("a", -32600, invalid)},
      {"another MCP method", R"({"id":"x","method":"resources/list"})", errorReply("x", -32601, notFound)},
      {"method in other case", R"({"id":7,"method":"Ping"})", errorReply(7, -32601, notFound)},
      {"no jsonrpc, params not an object", R"({"id":8,"method":"ping","params":5})", emptyResult(8)},
      {"a fractional id", R"({"id":1.5,"method":"ping"})", emptyResult(1.5)},
      {"an object id", R"({"id":{"k":[1]},"method":"ping"})", emptyResult({{"k", {1}}})},
      // Then the tool name, which opens no store.
      {"call without name", R"({"id":9,"method":"tools/call"})", errorReply(9, -32602, unknownTool)},
      {"name in other case", R"({"id":10,"method":"tools/call","params":{"name":"NUVARO_SEARCH"}})",
       errorReply(10, -32602, unknownTool)},
      {"name with a space", R"({"id":11,"method":"tools/call","params":{"name":" nuvaro_count"}})",
       errorReply(11, -32602, unknownTool)},
  };
  DataHome home(Fixture::empty);
  Client client(home.path());
  // All lines go to one process before a reply is read, so the rest of an oversized line must be
  // dropped up to its end, or the replies to later rows would shift.
  for (const Case& c : cases) client.send(c.line);
  for (const Case& c : cases) {
    // An answer wrongly given to a silent row would be read for the next row that expects one,
    // here "no method", and fail there.
    if (c.reply.is_null()) continue;
    EXPECT_EQ(client.reply(), c.reply) << c.what;
  }
  // Catches a surplus reply after the last row, which the loop would not read.
  client.expectNothingPending();
  EXPECT_EQ(client.finish(), 0);
  // The unknown-tool calls were logged; no store was looked for.
  const auto log = accessLog(home.dataFolder());
  // One line for each of the three tools/call rows: no name, other case and leading space.
  ASSERT_EQ(log.size(), 3u);
  for (const json& line : log) {
    // The log holds this fixed word in place of the name the client sent, such as "NUVARO_SEARCH".
    EXPECT_EQ(line.at("tool"), "unknown");
    EXPECT_EQ(line.at("argument_names"), json::array());
    EXPECT_EQ(line.at("outcome"), "error");
  }
  EXPECT_FALSE(std::filesystem::exists(home.database()));
}

TEST(E2EProtocolTest, LinesEndWithLineFeedOrCarriageReturnAndTheLastNeedsNoEnding) {
  DataHome home(Fixture::empty);
  Client client(home.path());
  // CR LF and LF alike, an empty line skipped, and a last line without its
  // ending still answered before the program ends.
  ASSERT_TRUE(client.write("{\"id\":1,\"method\":\"ping\"}\r\n\n\n"
                           "{\"id\":2,\"method\":\"ping\"}\n"
                           "{\"id\":3,\"method\":\"ping\"}"));
  // The end of input is what completes the third request, which has no line feed.
  client.closeInput();
  // Compared as raw text, so this also fixes the compact form and the sorted keys. The empty lines
  // get no reply, unlike a line of spaces, which is a parse error.
  EXPECT_EQ(client.readLine(), R"({"id":1,"jsonrpc":"2.0","result":{}})");
  EXPECT_EQ(client.readLine(), R"({"id":2,"jsonrpc":"2.0","result":{}})");
  EXPECT_EQ(client.readLine(), R"({"id":3,"jsonrpc":"2.0","result":{}})");
  EXPECT_EQ(client.finish(), 0);
}

TEST(E2EProtocolTest, NotificationsHaveNoEffect) {
  // A filled store is needed here, since the counting call below must succeed.
  DataHome home(Fixture::standard);
  Client client(home.path());
  client.initialize("first");
  // Each line would leave a trace if it were carried out: a reply, a changed client name, a log
  // line or a memory request.
  const std::vector<std::string> notifications = {
      R"({"jsonrpc":"2.0","method":"notifications/initialized"})",
      R"({"jsonrpc":"2.0","method":"initialize","params":{"clientInfo":{"name":"ghost"}}})",
      R"({"jsonrpc":"2.0","id":null,"method":"initialize","params":{"clientInfo":{"name":"ghost"}}})",
      R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":"nuvaro_count","arguments":{"terms":["予算"]}}})",
      R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":"nuvaro_add_brain_item",)"
      R"("arguments":{"kind":"decision","statement":"S","topic":"T"}}})",
      R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":"nope"}})",
  };
  for (const std::string& line : notifications) client.send(line);
  client.expectNothingPending();
  EXPECT_FALSE(isToolError(client.call("nuvaro_count", {{"terms", {"スケジュール"}}})));
  EXPECT_EQ(client.finish(), 0);

  // Only the call with an id left a line, under the name the last
  // initialize with an id announced; no memory request was made.
  const auto log = accessLog(home.dataFolder());
  // The nameless "nope" call leaves no line either, though an unknown tool called with an id is
  // logged.
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].at("client"), "first");
  EXPECT_EQ(log[0].at("tool"), "nuvaro_count");
  EXPECT_FALSE(std::filesystem::exists(home.dataFolder() / "brain-requests"));
}

}  // namespace
}  // namespace nuvaro::mcp::e2e
