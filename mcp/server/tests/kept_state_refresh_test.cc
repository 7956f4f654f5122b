// The kept state brought up to date between requests: after another
// connection's commit, an idle refresh leaves each state a call built
// current under the new checks, builds none that no call built, and the
// replies that follow are a fresh server's.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "mcp/server/mcp_server.h"
#include "mcp/server/tests/e2e_client.h"
#include "mcp/server/tests/server_fixtures.h"
#include "mcp/server/tests/staged_conversations.h"

namespace nuvaro::mcp::e2e {
namespace {

using Refresh = MCPServer::KeptStateRefresh;

MCPServer serverOn(const DataHome& home) {
  return MCPServer(home.dataFolder(), [] { return testing::kNow; }, [] { return testing::tokyo(); }, false);
}

std::string reply(MCPServer& server, const std::string& tool, const json& arguments) {
  const json request = {{"jsonrpc", "2.0"},
                        {"id", 1},
                        {"method", "tools/call"},
                        {"params", {{"name", tool}, {"arguments", arguments}}}};
  return server.handle(request.dump()).value_or("");
}

struct Call {
  std::string tool;
  json arguments;
};

// One call for each kept state: the graph, the count's map, the memory's
// names and order, the chunks' character pairs, the segments' runs.
std::vector<Call> keepingCalls(const DataHome& home) {
  const auto counterpart = rowsOf(home, "SELECT counterpart FROM sessions WHERE counterpart IS NOT NULL LIMIT 1");
  EXPECT_FALSE(counterpart.empty());
  return {
      {"nuvaro_get_connections", {{"name", counterpart.empty() ? "" : counterpart[0]}}},
      {"nuvaro_count", {{"terms", {"スケジュール"}}}},
      {"nuvaro_look_up_brain", {{"task", "見積への返信を書く"}}},
      {"nuvaro_list_brain_items", json::object()},
      {"nuvaro_search_notes", {{"terms", {"見積"}}}},
      {"nuvaro_search", {{"terms", {"見積"}}}},
  };
}

void appendSegment(const DataHome& home, const std::string& prefix) {
  StagedConversations staged(prefix);
  staged.add(prefix + "session", "スケジュールの見積を確認します");
  staged.save(home);
}

TEST(KeptStateRefreshTest, BuildsNothingNoCallBuilt) {
  DataHome home;
  MCPServer server = serverOn(home);
  // No reader kept yet: nothing to look at.
  EXPECT_EQ(server.refreshKeptState(), Refresh{});
  const std::string search = reply(server, "nuvaro_search", {{"terms", {"スケジュール"}}});
  appendSegment(home, "refresh-nothing-");
  // The commit is taken in; no tool kept anything to bring up to date.
  EXPECT_EQ(server.refreshKeptState(), Refresh{.checked = true});
  EXPECT_EQ(server.refreshKeptState(), Refresh{});
  MCPServer fresh = serverOn(home);
  EXPECT_EQ(reply(server, "nuvaro_search", {{"terms", {"スケジュール"}}}),
            reply(fresh, "nuvaro_search", {{"terms", {"スケジュール"}}}));
}

TEST(KeptStateRefreshTest, AfterACommitEveryKeptStateIsCurrentAndTheRepliesAFreshServers) {
  DataHome home;
  MCPServer kept = serverOn(home);
  const std::vector<Call> calls = keepingCalls(home);
  for (const Call& call : calls) reply(kept, call.tool, call.arguments);
  // No commit since the calls: each state, made under the calls' mark, is
  // found current once, and then nothing is looked at again.
  const Refresh everyState{.connections = true,
                           .memoryNames = true,
                           .memoryOrder = true,
                           .chunkPairs = true,
                           .segmentTrigrams = true};
  EXPECT_EQ(kept.refreshKeptState(), everyState);
  EXPECT_EQ(kept.refreshKeptState(), Refresh{});

  Refresh everything = everyState;
  everything.checked = true;
  struct Write {
    const char* what;
    std::function<void()> run;
  };
  const std::vector<Write> writes = {
      {"a segment appended", [&] { appendSegment(home, "refresh-append-"); }},
      {"a memory item's scope changed",
       [&] {
         home.execute(
             "UPDATE brain_items SET company = 'リフレッシュ確認商事' WHERE rowid = (SELECT rowid FROM brain_items "
             "WHERE status = 'active' AND applies_to = 'company' ORDER BY rowid LIMIT 1)");
       }},
      {"a checkpoint after a segment appended (the file's size and time move)",
       [&] {
         appendSegment(home, "refresh-checkpoint-");
         home.execute("PRAGMA wal_checkpoint(TRUNCATE)");
       }},
      {"a speaker renamed",
       [&] {
         home.execute("UPDATE session_speakers SET user_name = 'リフレッシュ' WHERE rowid = (SELECT rowid FROM "
                      "session_speakers WHERE speaker_key <> 'self' ORDER BY rowid LIMIT 1)");
       }},
  };
  for (const Write& write : writes) {
    SCOPED_TRACE(write.what);
    write.run();
    EXPECT_EQ(kept.refreshKeptState(), everything);
    // Brought up to date once: the next look finds nothing new.
    EXPECT_EQ(kept.refreshKeptState(), Refresh{});
    MCPServer fresh = serverOn(home);
    for (const Call& call : calls) {
      SCOPED_TRACE(call.tool);
      EXPECT_EQ(reply(kept, call.tool, call.arguments), reply(fresh, call.tool, call.arguments));
    }
    // The calls under the refresh's checks kept what they found current.
    EXPECT_EQ(kept.refreshKeptState(), Refresh{});
  }
}

TEST(KeptStateRefreshTest, ACommitACallTookInLeavesTheOtherStatesToTheNextRefresh) {
  DataHome home;
  MCPServer kept = serverOn(home);
  const std::vector<Call> calls = keepingCalls(home);
  for (const Call& call : calls) reply(kept, call.tool, call.arguments);
  kept.refreshKeptState();
  appendSegment(home, "refresh-by-call-");
  // The count takes the commit in itself; the refresh after it brings the
  // others up to date under the count's checks.
  reply(kept, calls[1].tool, calls[1].arguments);
  EXPECT_EQ(kept.refreshKeptState(),
            (Refresh{.connections = true, .memoryNames = true, .memoryOrder = true, .chunkPairs = true,
                     .segmentTrigrams = true}));
  // A refresh that stops as a request arrives leaves the rest to the next.
  appendSegment(home, "refresh-stopped-");
  EXPECT_EQ(kept.refreshKeptState([] { return true; }), (Refresh{.checked = true, .connections = true}));
  EXPECT_EQ(kept.refreshKeptState(), (Refresh{.connections = true, .memoryNames = true, .memoryOrder = true,
                                              .chunkPairs = true, .segmentTrigrams = true}));
  EXPECT_EQ(kept.refreshKeptState(), Refresh{});
  MCPServer fresh = serverOn(home);
  for (const Call& call : calls) {
    SCOPED_TRACE(call.tool);
    EXPECT_EQ(reply(kept, call.tool, call.arguments), reply(fresh, call.tool, call.arguments));
  }
}

TEST(KeptStateRefreshTest, ARefusalAfterTheCommitDropsTheKeptReader) {
  DataHome home;
  MCPServer kept = serverOn(home);
  reply(kept, "nuvaro_count", {{"terms", {"スケジュール"}}});
  home.execute("UPDATE settings SET value = '0' WHERE key = 'external_tool_access_enabled'");
  // The checks fail as the next call's would; nothing is read under them.
  EXPECT_EQ(kept.refreshKeptState(), Refresh{});
  MCPServer fresh = serverOn(home);
  EXPECT_EQ(reply(kept, "nuvaro_count", {{"terms", {"スケジュール"}}}),
            reply(fresh, "nuvaro_count", {{"terms", {"スケジュール"}}}));
}

}  // namespace
}  // namespace nuvaro::mcp::e2e
