// The kept state brought up to date between requests: after another
// connection's commit, a refresh leaves each state a call built current
// under the new checks, builds none that no call built, and the replies
// that follow are a fresh server's, after a split of a recording too.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "mcp/server/mcp_server.h"
#include "mcp/server/tests/e2e_client.h"
#include "mcp/server/tests/server_fixtures.h"
#include "mcp/server/tests/staged_conversations.h"
#include "store/writer/capture_writes.h"
#include "store/writer/session_edits.h"
#include "store/writer/store.h"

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
  const Refresh everyState{.graph = true,
                           .segmentSessions = true,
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
            (Refresh{.graph = true, .segmentSessions = true, .memoryNames = true, .memoryOrder = true,
                     .chunkPairs = true, .segmentTrigrams = true}));
  // A refresh that stops as a request arrives leaves the rest to the next.
  appendSegment(home, "refresh-stopped-");
  EXPECT_EQ(kept.refreshKeptState([] { return true; }), (Refresh{.checked = true, .graph = true}));
  EXPECT_EQ(kept.refreshKeptState(), (Refresh{.graph = true, .segmentSessions = true, .memoryNames = true,
                                              .memoryOrder = true, .chunkPairs = true, .segmentTrigrams = true}));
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

// After a recording is split: the segments that move to the new session
// move in the count's map of segments' sessions and in the connection
// graph, so the first reply after the split is a fresh server's.

// A recording of `texts`, one segment a minute after the store's last one,
// spoken by remote-1 and remote-2 in turn; the segments' ids are `prefix`
// and their number.
void record(const DataHome& home, const std::string& session, const std::string& prefix,
            const std::vector<std::string>& texts) {
  const auto last = rowsOf(home, "SELECT MAX(ended_at) FROM transcript_segments");
  ASSERT_EQ(last.size(), 1u);
  const platform::Date start = platform::dateFromMillisecondsSince1970(std::stoll(last[0])) + 600;
  std::vector<store::CaptureWrite> captures;
  for (std::size_t index = 0; index < texts.size(); ++index) {
    store::CaptureWrite capture;
    capture.sessionID = session;
    capture.isNewSession = index == 0;
    capture.primaryApp = core::AppIdentity{"us.zoom.xos", "zoom.us"};
    capture.segment.id = prefix + std::to_string(index);
    capture.segment.startedAt = start + 60.0 * static_cast<double>(index);
    capture.segment.endedAt = capture.segment.startedAt + 50.0;
    capture.segment.source = core::AudioSource::system;
    capture.segment.speakerRole = core::SpeakerRole::remote;
    capture.segment.speakerID = index % 2 == 0 ? "remote-1" : "remote-2";
    capture.segment.text = texts[index];
    captures.push_back(std::move(capture));
  }
  auto store = store::Store::open(home.database());
  ASSERT_TRUE(store.has_value());
  ASSERT_TRUE(store::saveCaptures(**store, captures).has_value());
}

void split(const DataHome& home, const std::string& session, const std::string& segment) {
  auto store = store::Store::open(home.database());
  ASSERT_TRUE(store.has_value());
  ASSERT_TRUE(store::splitSession(**store, session, segment, false).has_value());
}

// Every call's reply of `kept` is a fresh server's, the first right after
// the write included.
void expectFreshReplies(MCPServer& kept, const DataHome& home, const std::vector<Call>& calls) {
  MCPServer fresh = serverOn(home);
  for (const Call& call : calls) {
    SCOPED_TRACE(call.tool + " " + call.arguments.dump());
    EXPECT_EQ(reply(kept, call.tool, call.arguments), reply(fresh, call.tool, call.arguments));
  }
}

TEST(KeptStateAfterASplitTest, TheCountFollowsTheSegmentsIntoTheNewSession) {
  DataHome home;
  record(home, "kcsplit-count", "kcsplit-count-", std::vector<std::string>(8, "kcsplit1n1 のスケジュール"));
  const std::vector<Call> calls = {
      {"nuvaro_count", {{"terms", {"kcsplit1n1"}}}},
      {"nuvaro_count", {{"terms", {"スケジュール"}}}},
  };
  MCPServer kept = serverOn(home);
  for (const Call& call : calls) reply(kept, call.tool, call.arguments);
  split(home, "kcsplit-count", "kcsplit-count-4");
  expectFreshReplies(kept, home, calls);
  // Brought up to date between requests, too.
  record(home, "kcsplit-count-2", "kcsplit-count-2-", std::vector<std::string>(6, "kcsplit1n1 のスケジュール"));
  for (const Call& call : calls) reply(kept, call.tool, call.arguments);
  split(home, "kcsplit-count-2", "kcsplit-count-2-3");
  kept.refreshKeptState();
  expectFreshReplies(kept, home, calls);
}

TEST(KeptStateAfterASplitTest, TheConnectionsFollowASpeakersFirstLineIntoTheNewSession) {
  DataHome home;
  record(home, "kcsplit-graph", "kcsplit-graph-",
         {"よろしくお願いします", "見積の件で伺いました", "スケジュールを確認します", "では次回に",
          "追加の資料です", "以上です"});
  {
    auto store = store::Store::open(home.database());
    ASSERT_TRUE(store.has_value());
    ASSERT_TRUE(store::setSpeakerUserName(**store, "remote-2", "kcsplit-graph", "kcsplit1n3さん").has_value());
  }
  MCPServer kept = serverOn(home);
  const json found = json::parse(reply(kept, "nuvaro_get_connections", {{"name", "kcsplit1n3さん"}}));
  const json& items = found["result"]["structuredContent"]["items"];
  ASSERT_FALSE(items.empty());
  const std::vector<Call> calls = {
      {"nuvaro_get_connections", {{"name", "kcsplit1n3さん"}}},
      {"nuvaro_get_connections", {{"id", items[0]["id"]}}},
      {"nuvaro_get_connection_timeline", {{"id", items[0]["id"]}}},
      {"nuvaro_count", {{"terms", {"見積"}}}},
  };
  for (const Call& call : calls) reply(kept, call.tool, call.arguments);
  // At the speaker's first segment: its first line moves to the new session.
  split(home, "kcsplit-graph", "kcsplit-graph-1");
  expectFreshReplies(kept, home, calls);
  // Once more, in a later segment of the new session: the line stays.
  const auto newest = rowsOf(home, "SELECT session_id FROM transcript_segments WHERE id = 'kcsplit-graph-1'");
  ASSERT_EQ(newest.size(), 1u);
  split(home, newest[0], "kcsplit-graph-4");
  expectFreshReplies(kept, home, calls);
}

}  // namespace
}  // namespace nuvaro::mcp::e2e
