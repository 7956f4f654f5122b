/*
 * Sends whole tools/call requests through an MCPServer and checks both the reply and the line it
 * leaves in the access log. A test usually prepares the data folder with makeStore and plain SQL,
 * sends its requests, then reads the log back from disk. The tests follow the path of a call:
 * finding the tool, the checks on the store and its permissions, the arguments, the log line that
 * has to be written before data or a change goes out, and the shrinking of pages that are too
 * long. The last test compares the database file before and after a series of calls.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "mcp/server/mcp_server.h"
#include "mcp/server/reply_encoding.h"
#include "mcp/server/tests/memory_host.h"
#include "mcp/server/tests/server_fixtures.h"
#include "platform/files/files.h"
#include "platform/sql/connection.h"

namespace nuvaro::mcp {
namespace {

using json = nlohmann::json;
using Outcome = MCPAccessLog::Outcome;

class ToolCallTest : public testing::ServerTest {
 protected:
  std::vector<MCPAccessLog::Entry> logLines() const {
    // The limit of 100 is far above the ten lines of the longest test here, so no line is cut off.
    auto entries = MCPAccessLog(dataFolder()).recentEntries(100, testing::kNow, testing::tokyo());
    EXPECT_TRUE(entries.has_value());
    // Every entry has the fixed clock's time, so the newest-first order
    // keeps the file's order: the lines as they were written.
    return *entries;
  }

  // Expects one line in the whole log, so a test has to call it before sending a second tool call.
  // An empty log gives a default entry, so the caller's checks can still run and fail.
  MCPAccessLog::Entry onlyLogLine() const {
    auto lines = logLines();
    EXPECT_EQ(lines.size(), 1u);
    return lines.empty() ? MCPAccessLog::Entry{} : lines.back();
  }

  // Needs makeStore first, since it writes through store_. The commit comes from the writer's
  // connection, not the server's, so a server that kept its reader has to notice it as a change
  // made from outside.
  template <class... Vs>
  void run(std::string_view sql, const Vs&... values) {
    auto written = store_->write([&](platform::Connection& connection) { return connection.run(sql, values...); });
    ASSERT_TRUE(written.has_value()) << sql;
  }

  // Makes the access log unwritable: a file stands where its folder goes.
  void blockAccessLog() {
    // The data folder may not exist yet, and the stream below would not create it.
    std::filesystem::create_directories(dataFolder());
    std::ofstream(dataFolder() / "mcp-access") << "x";
  }
};

std::vector<std::string> names(std::initializer_list<const char*> list) { return {list.begin(), list.end()}; }

TEST_F(ToolCallTest, UnknownToolsAreProtocolErrorsLoggedAsUnknown) {
  MCPServer server = makeServer();
  // The request has no tool name at all. Its argument name must not reach the log either, because
  // argument names are only taken once a tool is known.
  json reply = send(server, R"({"id":1,"method":"tools/call","params":{"arguments":{"terms":[]}}})");
  // The 17 reading tools, without the closing full stop, so that the text can be extended by the
  // three changing tools or ended as it is for a read-only server.
  const std::string all =
      "Unknown tool. The tools are: nuvaro_search, nuvaro_get_context, nuvaro_get_session, nuvaro_list_sessions, "
      "nuvaro_list_action_items, nuvaro_list_events, nuvaro_count, nuvaro_search_notes, nuvaro_list_notes, "
      "nuvaro_get_note, nuvaro_get_attachment_text, nuvaro_list_workflow_results, nuvaro_get_connections, "
      "nuvaro_get_connection_timeline, nuvaro_look_up_brain, nuvaro_list_brain_items, nuvaro_get_brain_item";
  EXPECT_EQ(reply, json::parse(R"({"jsonrpc":"2.0","id":1,"error":{"code":-32602,"message":")" + all +
                               R"(, nuvaro_add_brain_item, nuvaro_resolve_brain_item, nuvaro_forget_brain_item."}})"));
  MCPAccessLog::Entry line = onlyLogLine();
  EXPECT_EQ(line.tool, "unknown");
  EXPECT_TRUE(line.argumentNames.empty());
  EXPECT_EQ(line.outcome, Outcome::error);
  // No initialize request came before the call, so the log has no client name to show.
  EXPECT_EQ(line.client, "unknown");

  MCPServer readOnly = makeServer(true);
  // A read-only server treats a changing tool as one it does not have: same error as for a made-up
  // name, and the list ends after the reading tools.
  EXPECT_EQ(send(readOnly, callLine("nuvaro_add_brain_item", {{"kind", "decision"}})).at("error").at("message"),
            all + ".");
  // Tool names are matched with their case.
  EXPECT_EQ(send(readOnly, callLine("NUVARO_SEARCH", json::object())).at("error").at("code"), -32602);
  // These calls are answered before the store is looked at, and none of them creates a database.
  EXPECT_FALSE(std::filesystem::exists(dataFolder() / "nuvaro.sqlite"));
}

TEST_F(ToolCallTest, StoreGateRefusals) {
  // One server serves the whole test while the store changes beneath it, so each step also checks
  // that the server does not answer from an earlier look. At first there is no database file.
  MCPServer server = makeServer();
  const std::string unavailable = "Nuvaro の記録を開けませんでした。Nuvaro を一度開いてください。";
  EXPECT_EQ(resultText(send(server, callLine("nuvaro_search", {{"terms", {"a"}}, {"extra", 1}}))), unavailable);
  MCPAccessLog::Entry line = onlyLogLine();
  EXPECT_EQ(line.tool, "nuvaro_search");
  // Only names from the tool's own schema are logged, so "extra" is dropped.
  EXPECT_EQ(line.argumentNames, names({"terms"}));
  EXPECT_EQ(line.outcome, Outcome::refused);

  makeStore(false, true);
  const std::string accessOff = "Nuvaro の設定 › 連携 で『記録の読み取りを許可する』をオンにしてください。";
  // Access is checked before the permission to change memory, so the changing tool gets the access
  // text although its own switch is on. The empty arguments show that the refusal comes before
  // they are checked.
  for (const char* tool : {"nuvaro_count", "nuvaro_add_brain_item"}) {
    json reply = send(server, callLine(tool, json::object()));
    EXPECT_EQ(reply.at("result").at("isError"), true);
    EXPECT_EQ(resultText(reply), accessOff) << tool;
  }

  // Opens the same database again and overwrites both settings.
  makeStore(true, false);
  const std::string brainWriteOff = "Nuvaro の 設定 › 連携 で「記憶の変更を許可する」をオンにしてください。";
  EXPECT_EQ(resultText(send(server, callLine("nuvaro_forget_brain_item", json::object()))), brainWriteOff);
  // Reading needs only the first switch. After this success the server may hold on to its reader,
  // so the steps below also cover a schema change that a kept reader has to see.
  EXPECT_EQ(send(server, callLine("nuvaro_count", {{"terms", {"hello"}}, {"period", "2025-06-01..2025-06-30"}}))
                .at("result")
                .at("isError"),
            false);

  // A migration this build does not know makes the store newer than the server.
  run("INSERT INTO schema_migrations (identifier) VALUES ('v99-from-the-future')");
  EXPECT_EQ(resultText(send(server, callLine("nuvaro_count", json::object()))),
            "このツールが使っている nuvaro-mcp が古くなっています。AIツールを開き直し、登録したパスが今の Nuvaro.app "
            "を指しているか確かめてください。");
  // Deleting only the unknown migration would make the store current again; taking a known one
  // away as well makes it older.
  run("DELETE FROM schema_migrations WHERE identifier IN ('v99-from-the-future', 'v22-segment-translations')");
  EXPECT_EQ(resultText(send(server, callLine("nuvaro_count", json::object()))),
            "更新した Nuvaro を一度開いてください（記録の形を新しくします）。");

  for (const MCPAccessLog::Entry& entry : logLines()) {
    if (entry.tool == "nuvaro_count" && entry.outcome == Outcome::ok) continue;
    EXPECT_EQ(entry.outcome, Outcome::refused) << entry.tool;
    EXPECT_EQ(entry.itemCount, 0);
  }
  // One search without a store, two calls with access off, one forget, one count that succeeds and
  // one call each for the newer and the older schema: seven calls, seven lines.
  EXPECT_EQ(logLines().size(), 7u);
}

TEST_F(ToolCallTest, ReadingToolAnswersWithItsPageAndLogsItsItems) {
  makeStore();
  // The tables hold milliseconds since 1970, unlike kNow, which counts seconds from 2001.
  // 1750204800000 is 09:00 in Tokyo, half an hour before the fixed clock.
  run("INSERT INTO sessions (id, started_at, ended_at, title) VALUES ('s1', 1750204800000, 1750208400000, 'Plan')");
  run("INSERT INTO transcript_segments (id, session_id, started_at, ended_at, source, speaker_role, text)"
      " VALUES ('g1', 's1', 1750204800000, 1750204805000, 'mic', 'self', 'hello https://x/y')");
  MCPServer server = makeServer();
  // The client name given here is what the later log line shows.
  send(server, R"({"id":0,"method":"initialize","params":{"clientInfo":{"name":"tester"}}})");
  // Calls handle directly instead of send, because the checks on slashes and on the exact line
  // need the unparsed reply.
  auto replyLine = server.handle(callLine("nuvaro_search", {{"terms", {"hello"}}}, 5));
  ASSERT_TRUE(replyLine.has_value());
  EXPECT_NE(replyLine->find("https://x/y"), std::string::npos);  // slashes as they are
  json reply = json::parse(*replyLine);
  EXPECT_EQ(reply.at("id"), 5);
  const json& result = reply.at("result");
  EXPECT_EQ(result.at("isError"), false);
  const json& object = result.at("structuredContent");
  // A result holds its page twice, as text and as an object, and the two must agree.
  EXPECT_EQ(json::parse(resultText(reply)), object);
  EXPECT_EQ(object.at("now"), "2025-06-18T09:30:00+09:00");
  EXPECT_EQ(object.at("time_zone"), "Asia/Tokyo");
  EXPECT_TRUE(object.at("next_cursor").is_null());
  ASSERT_EQ(object.at("items").size(), 1u);
  EXPECT_EQ(object.at("items").at(0).at("segment_id"), "g1");
  EXPECT_EQ(object.at("items").at(0).at("started_at"), "2025-06-18T09:00:00+09:00");
  // The reply line is the result as resultReply writes it.
  EXPECT_EQ(*replyLine, MCPServer::resultReply(json(5), result));

  // Two requests were sent but only the tool call leaves a line; initialize is not logged.
  MCPAccessLog::Entry line = onlyLogLine();
  EXPECT_EQ(line.client, "tester");
  EXPECT_EQ(line.tool, "nuvaro_search");
  EXPECT_EQ(line.itemCount, 1);
  EXPECT_EQ(line.outcome, Outcome::ok);
}

TEST_F(ToolCallTest, FailuresOfReadingToolsAreErrorResults) {
  makeStore();
  MCPServer server = makeServer();
  struct Case {
    const char* tool;
    json arguments;
    std::string text;
  };
  // Each text is the one reply a client gets to correct itself, so wording is part of the check. A
  // limit of 2.5 is a number but not an integer, and is refused instead of being rounded.
  const Case cases[] = {
      {"nuvaro_search", json::object(), "Missing argument 'terms': expected a list of strings."},
      {"nuvaro_search", {{"terms", {"a"}}, {"limit", 2.5}}, "Invalid argument 'limit': expected an integer."},
      {"nuvaro_get_context", {{"segment_id", "nope"}}, "No such ID. Use an ID from a previous result."},
      {"nuvaro_list_sessions", {{"period", "whenever"}},
       "Invalid argument 'period': write it like 2026-09-01..2026-09-30, 2026-09-30, or 先週."},
      {"nuvaro_get_session", {{"include", {"summaries"}}},
       "Invalid argument 'include': expected summary, action_items, events or segments."},
      {"nuvaro_list_action_items", {{"status", "dismissed"}},
       "Invalid argument 'status': expected one of the listed values."},
      // Tools whose reads are not built yet say the record could not be read,
      // after their arguments are checked.
      {"nuvaro_get_note", {{"session_id", "nope"}}, "No such ID. Use an ID from a previous result."},
      {"nuvaro_get_note", {{"note_id", "abc"}}, "Invalid argument 'note_id': expected an ID from a result."},
      {"nuvaro_get_connections", json::object(), "Pass exactly one of 'name' and 'id'."},
      {"nuvaro_look_up_brain", {{"task", std::string(2001, 'a')}},
       "Invalid arguments: use the names and types in the tool's input schema (the result names the one that is "
       "wrong when it can)."},
  };
  for (const Case& c : cases) {
    json reply = send(server, callLine(c.tool, c.arguments));
    // The failure is a result marked as an error, not a protocol error as for an unknown tool, and
    // the whole result is compared.
    EXPECT_EQ(reply.at("result"), MCPServer::toolErrorResult(c.text)) << c.tool;
  }
  auto lines = logLines();
  // Each failing call adds exactly one line, whether its arguments were wrong or its id was not
  // found.
  ASSERT_EQ(lines.size(), std::size(cases));
  for (const auto& entry : lines) {
    EXPECT_EQ(entry.outcome, Outcome::error);
    EXPECT_EQ(entry.itemCount, 0);
  }
}

TEST_F(ToolCallTest, DataIsWithheldWhenItsLogLineCannotBeWritten) {
  makeStore();
  blockAccessLog();
  MCPServer server = makeServer();
  // The arguments are good and the store is open to reading, so the missing log line alone holds
  // the answer back.
  EXPECT_EQ(resultText(send(server, callLine("nuvaro_count", {{"terms", {"hello"}}, {"period", "2025-06-18"}}))),
            "読み取りを記録できなかったため、返しませんでした。Mac の空き容量を確かめてから、もう一度試してください。");
  EXPECT_EQ(resultText(send(server, callLine("nuvaro_add_brain_item",
                                             {{"kind", "decision"}, {"statement", "S"}, {"topic", "T"}}))),
            "記録できなかったため、記憶を変えませんでした。Mac の空き容量を確かめてから、もう一度試してください。");
  // The log line comes before the request, so a failed line means nothing was handed over for the
  // host to carry out.
  EXPECT_FALSE(std::filesystem::exists(dataFolder() / "brain-requests"));
  // Refusals and failures keep their own replies.
  EXPECT_EQ(resultText(send(server, callLine("nuvaro_search", json::object()))),
            "Missing argument 'terms': expected a list of strings.");
}

TEST_F(ToolCallTest, MemoryChangesGoToTheHostAfterTheirLogLine) {
  makeStore();
  MCPServer server = makeServer(false, {0.01, 5.0});
  core::BrainRequestResult result;
  // Parsed from small letters; the reply below writes the same id in capitals.
  result.brainItemID = *platform::UUID::parse("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
  // Filled in while the host handles the request. A value of 1 afterwards shows that the line was
  // already in the file by then, which a look at the log after the reply could not show.
  std::size_t logLinesSeenByHost = 0;
  testing::MemoryHost host(dataFolder() / "brain-requests", [&](const core::BrainRequest&) {
    logLinesSeenByHost = logLines().size();
    return result;
  });
  // The unknown "extra" does not stop the change, but stays out of the logged names.
  json reply = send(server, callLine("nuvaro_add_brain_item",
                                     {{"kind", "decision"}, {"statement", "S"}, {"topic", "T"}, {"extra", true}}));
  EXPECT_EQ(reply.at("result").at("isError"), false);
  EXPECT_EQ(reply.at("result").at("structuredContent"),
            json::parse(R"({"outcome":"applied","message":"記憶に方針として入りました。",)"
                        R"("brain_item_id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F"})"));
  EXPECT_EQ(logLinesSeenByHost, 1u);
  // Has to come before the next request, which adds a second line.
  MCPAccessLog::Entry line = onlyLogLine();
  EXPECT_EQ(line.argumentNames, names({"kind", "statement", "topic"}));
  EXPECT_EQ(line.outcome, Outcome::ok);

  // A request that cannot be built is refused and logged as refused.
  EXPECT_EQ(resultText(send(server, callLine("nuvaro_resolve_brain_item", json::object()))),
            "Missing argument 'decision': expected activate or keep_as_reference.");
  // The last line is the newest request's, as the log is read in the order it was written.
  EXPECT_EQ(logLines().back().outcome, Outcome::refused);
}

}  // namespace
}  // namespace nuvaro::mcp

namespace nuvaro::mcp {
namespace {

class SizeLadderTest : public ToolCallTest {
 protected:
  // One session whose segments carry long ids, so that the ids, not the
  // texts, make a page long.
  void addLongSession(int segments, std::size_t titleLength = 10) {
    makeStore();
    // The same 200-character id is used by the tests to ask for the session.
    const std::string session(200, 's');
    run("INSERT INTO sessions (id, started_at, ended_at, title) VALUES (?, 1750204800000, 1750208400000, ?)", session,
        std::string(titleLength, 't'));
    for (int i = 0; i < segments; ++i) {
      // Counting from 100 keeps the ids the same length, 203 characters, for up to 900 segments.
      std::string id = std::to_string(100 + i) + std::string(200, 'g');
      // Segments start a second apart and last half a second, so their order is clear and they do
      // not overlap.
      const std::int64_t start = 1750204800000 + i * 1000;
      run("INSERT INTO transcript_segments (id, session_id, started_at, ended_at, source, speaker_role, text)"
          " VALUES (?, ?, ?, ?, 'mic', 'self', 'hello there')",
          id, session, start, start + 500);
    }
  }
};

TEST_F(SizeLadderTest, LongSessionIsCutAndMarkedTruncated) {
  // At the full limit of 50 items the ids alone take 50 × 203 = 10,150 characters, and a result
  // holds its page twice, so 20,300 go past the 11,800 allowed. Smaller text budgets do not
  // shorten ids; only a lower item limit makes this page fit.
  addLongSession(60);
  MCPServer server = makeServer();
  json reply = send(server, callLine("nuvaro_get_session", {{"session_id", std::string(200, 's')},
                                                            {"include", {"segments"}}}));
  const std::string text = resultText(reply);
  // The limit is on the encoded result, without the id and the rest of the reply around it.
  EXPECT_LE(encodeReply(reply.at("result")).size(), 11800u);
  const json& object = reply.at("result").at("structuredContent");
  EXPECT_EQ(object.at("truncated"), true);
  EXPECT_EQ(json::parse(text).at("truncated"), true);
  // The mark is set only on steps with an item limit below 50, so a marked page must have fewer
  // segments than that.
  EXPECT_LT(object.at("session").at("segments").size(), 50u);
  // The session counts as one item, however many segments it holds.
  EXPECT_EQ(onlyLogLine().itemCount, 1);

  // A short session fits at once and is not marked.
  json small = send(server, callLine("nuvaro_get_session", {{"session_id", std::string(200, 's')}}));
  // This is the same session of 60 segments; the page is short because the request does not ask
  // for them.
  EXPECT_FALSE(small.at("result").at("structuredContent").contains("truncated"));
}

TEST_F(SizeLadderTest, ResultThatNeverFitsIsTooLarge) {
  // The title alone is longer than the 11,800 characters allowed, so even the last step, with a
  // single item, does not fit.
  addLongSession(1, 12000);
  MCPServer server = makeServer();
  json reply = send(server, callLine("nuvaro_search", {{"terms", {"hello"}}}));
  EXPECT_EQ(reply.at("result"),
            MCPServer::toolErrorResult(
                "The result is too large for one reply. Narrow the request: a shorter period or other terms."));
  // The steps that were tried leave no lines of their own: only the final outcome is logged, with
  // no items because none were sent.
  MCPAccessLog::Entry line = onlyLogLine();
  EXPECT_EQ(line.outcome, Outcome::error);
  EXPECT_EQ(line.itemCount, 0);
}

}  // namespace
}  // namespace nuvaro::mcp

namespace nuvaro::mcp {
namespace {

// Reads at most 64 MiB (64 << 20 bytes). A failed read is reported and gives an empty string.
std::string bytesOf(const std::filesystem::path& file) {
  auto bytes = platform::readFileNoFollow(file, 64 << 20);
  EXPECT_TRUE(bytes.has_value());
  return bytes ? *bytes : std::string();
}

TEST_F(ToolCallTest, ASessionOfCallsLeavesTheDatabaseAsItWas) {
  makeStore();
  run("INSERT INTO sessions (id, started_at, ended_at, title) VALUES ('s1', 1750204800000, 1750208400000, 'Plan')");
  store_.reset();  // the writer closes; its log is folded into the file
  const std::filesystem::path database = dataFolder() / "nuvaro.sqlite";
  // Taken after the writer has closed: folding its log in later would change the file and look
  // like a change made by the server. From here on run cannot be used, as store_ is empty.
  const std::string before = bytesOf(database);
  MCPServer server = makeServer();
  for (const char* tool : {"nuvaro_list_sessions", "nuvaro_get_session", "nuvaro_count", "nuvaro_search"}) {
    // The replies are not looked at; what counts is the file's bytes and the number of log lines.
    server.handle(callLine(tool, {{"session_id", "s1"}, {"terms", {"plan"}}, {"period", "2025-06-18"}}));
  }
  EXPECT_EQ(bytesOf(database), before);
  // Shows that the four calls were really handled, and that their lines went to the access log and
  // not into the database.
  EXPECT_EQ(logLines().size(), 4u);
}

}  // namespace
}  // namespace nuvaro::mcp
