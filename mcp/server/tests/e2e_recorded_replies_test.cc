// Every reading tool's reply lines compared byte for byte with recorded ones:
// a fixed list of calls on the generated fixture store (with a few staged
// conversations that walk the size ladder down to its last step), so that a
// change made for speed cannot change an answer unnoticed.
//
// To record the replies again after a change that is meant to alter them,
// run this test with NUVARO_RECORD_REPLIES=1 and review the file's diff.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "mcp/server/tests/e2e_client.h"
#include "mcp/server/tests/staged_conversations.h"

namespace nuvaro::mcp::e2e {
namespace {

// Named by the build, so that the test finds it from any build folder.
const std::filesystem::path kRecordedReplies = NUVARO_RECORDED_REPLIES;

// A reply line with what differs between two runs on equal data pinned:
// "now" (the server reads the system clock), in the structured copy and
// escaped inside the text copy; and the ids the store draws itself when the
// generator writes (action items, events, runs, note chunks), each named
// by the order it first appears in across the run, so that an id still has
// to come back at the same places.
class Pinning {
 public:
  std::string pinned(const std::string& line) {
    static const std::regex now(R"re((\\?"now\\?":\\?")[^"\\]*)re");
    static const std::regex id("[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}");
    const std::string text = std::regex_replace(line, now, "$1<now>");
    std::string out;
    auto last = text.cbegin();
    for (std::sregex_iterator match(text.begin(), text.end(), id), end; match != end; ++match) {
      out.append(last, (*match)[0].first);
      const auto [name, added] = names_.try_emplace(match->str(), "<id-" + std::to_string(names_.size() + 1) + ">");
      out += name->second;
      last = (*match)[0].second;
    }
    out.append(last, text.cend());
    return out;
  }

 private:
  std::map<std::string, std::string> names_;
};

// Three staged conversations at fixed ids and times: long utterances (the
// character budget cuts them), many short ones (the item limit cuts them and
// marks a session truncated) and one longer than any reply.
void stageConversations(const DataHome& home) {
  StagedConversations staged("recorded-");
  const auto repeat = StagedConversations::repeat;
  const std::string sentence = "長めの報告です。";
  for (int i = 0; i < 5; ++i) staged.add("recorded-long", repeat(sentence, 150) + "長文テスト" + std::to_string(i));
  staged.add("recorded-long", repeat(sentence, 800) + "巨大発言");
  for (int i = 0; i < 60; ++i) staged.add("recorded-short", "短い発言です。番号" + std::to_string(i));
  for (int i = 0; i < 40; ++i) staged.add("recorded-medium", repeat("中くらいの発言。", 5) + std::to_string(i));
  staged.save(home);
}

// The ids the store drew at random while the generator wrote memory items
// and action items, replaced by ids made from each row's place, so that the
// order among equal keys, which follows the ids, is the same in every
// generated folder. References to the ids move with them.
void fixDrawnIDs(const DataHome& home) {
  home.execute(
      "CREATE TEMP TABLE item_ids AS SELECT id AS old, printf('00000000-0000-4000-8000-%012d', rowid) AS new "
      "FROM brain_items;"
      "UPDATE brain_item_sources SET item_id = (SELECT new FROM item_ids WHERE old = item_id);"
      "UPDATE brain_items SET supersedes = (SELECT new FROM item_ids WHERE old = supersedes) "
      "WHERE supersedes IS NOT NULL;"
      "UPDATE brain_items SET id = (SELECT new FROM item_ids WHERE old = id);"
      "CREATE TEMP TABLE action_ids AS SELECT id AS old, printf('00000000-0000-4000-9000-%012d', rowid) AS new "
      "FROM action_items;"
      "UPDATE assistant_threads SET action_item_id = (SELECT new FROM action_ids WHERE old = action_item_id) "
      "WHERE action_item_id IS NOT NULL;"
      "UPDATE action_items SET id = (SELECT new FROM action_ids WHERE old = id);");
}

// The first item's `key` in a reply's structured result, or "" when none.
std::string firstItemField(const json& reply, const std::string& key) {
  const json object = result(reply).value("structuredContent", json::object());
  if (!object.contains("items") || object["items"].empty()) return "";
  const json& item = object["items"][0];
  return item.contains(key) && item[key].is_string() ? item[key].get<std::string>() : "";
}

struct Call {
  std::string name;  // the request id, so that each recorded line says which call it answers
  std::string tool;
  json arguments;
};

TEST(E2ERecordedRepliesTest, EveryReadingToolRepliesAsRecorded) {
  DataHome home;
  stageConversations(home);
  fixDrawnIDs(home);
  const std::string common = "スケジュール";
  Client client(home.path());
  client.initialize();

  std::vector<std::string> lines;
  Pinning pinning;
  auto run = [&](const Call& call) -> json {
    client.send(json({{"jsonrpc", "2.0"},
                      {"id", call.name},
                      {"method", "tools/call"},
                      {"params", {{"name", call.tool}, {"arguments", call.arguments}}}})
                    .dump());
    auto line = client.readLine();
    EXPECT_TRUE(line.has_value()) << call.name;
    if (!line) return nullptr;
    lines.push_back(pinning.pinned(*line));
    return json::parse(*line, nullptr, false);
  };

  // The searches first: later calls take their ids from these answers.
  const json found = run({"search-common", "nuvaro_search", {{"terms", {common}}}});
  const std::string segmentID = firstItemField(found, "segment_id");
  const std::string sessionID = firstItemField(found, "session_id");
  const json firstThree = run({"search-common-3", "nuvaro_search", {{"terms", {common}}, {"limit", 3}}});
  const std::string cursor = result(firstThree).value("structuredContent", json::object()).value("next_cursor", "");
  const std::vector<Call> conversation = {
      {"search-common-cursor", "nuvaro_search", {{"terms", {common}}, {"limit", 3}, {"cursor", cursor}}},
      {"search-two-terms", "nuvaro_search", {{"terms", {"長めの報告", "長文テスト"}}}},
      {"search-short-term", "nuvaro_search", {{"terms", {"発言"}}, {"period", "2025-06-01..2025-06-30"}}},
      {"search-english", "nuvaro_search", {{"terms", {"meeting"}}}},
      {"search-relevance", "nuvaro_search", {{"terms", {common}}, {"order", "relevance"}, {"limit", 5}}},
      {"search-period", "nuvaro_search", {{"terms", {common}}, {"period", "2024-03-01..2024-03-31"}}},
      {"search-speaker", "nuvaro_search", {{"terms", {common}}, {"speaker", "self"}, {"limit", 4}}},
      {"search-session", "nuvaro_search", {{"terms", {common}}, {"session_id", sessionID}}},
      {"search-long-texts", "nuvaro_search", {{"terms", {"長文テスト"}}}},
      {"search-too-large", "nuvaro_search", {{"terms", {"巨大発言"}}}},
      {"search-many-short", "nuvaro_search", {{"terms", {"短い発言"}}}},
      {"search-medium", "nuvaro_search", {{"terms", {"中くらいの発言"}}}},
      {"context", "nuvaro_get_context", {{"segment_id", segmentID}}},
      {"context-wide", "nuvaro_get_context", {{"segment_id", segmentID}, {"before", 40}, {"after", 40}}},
      {"context-staged", "nuvaro_get_context", {{"segment_id", "recorded-30"}, {"before", 50}, {"after", 50}}},
      {"session", "nuvaro_get_session", {{"session_id", sessionID}}},
      {"session-segments", "nuvaro_get_session",
       {{"session_id", sessionID}, {"include", {"summary", "action_items", "events", "segments"}}}},
      {"session-bare", "nuvaro_get_session", {{"session_id", sessionID}, {"include", json::array()}}},
      {"session-truncated", "nuvaro_get_session", {{"session_id", "recorded-short"}, {"include", {"segments"}}}},
      {"session-medium", "nuvaro_get_session", {{"session_id", "recorded-medium"}, {"include", {"segments"}}}},
      {"session-long", "nuvaro_get_session", {{"session_id", "recorded-long"}, {"include", {"segments"}}}},
      {"session-unknown", "nuvaro_get_session", {{"session_id", "unknown"}}},
      {"sessions", "nuvaro_list_sessions", json::object()},
      {"sessions-month", "nuvaro_list_sessions", {{"period", "2024-05-01..2024-05-31"}}},
      {"events", "nuvaro_list_events", json::object()},
      {"events-superseded", "nuvaro_list_events", {{"include_superseded", true}, {"period", "2025-01-01..2025-12-31"}}},
      {"count", "nuvaro_count", {{"terms", {common}}}},
      {"count-period", "nuvaro_count", {{"terms", {"予定"}}, {"period", "2024-01-01..2024-12-31"}}},
      {"workflow-results-month", "nuvaro_list_workflow_results", {{"period", "2024-01-01..2024-01-31"}}},
  };
  for (const Call& call : conversation) run(call);

  // Calls whose arguments come from the pages just read.
  const json sessions = run({"sessions-again", "nuvaro_list_sessions", json::object()});
  const std::string counterpart = firstItemField(sessions, "counterpart");
  run({"sessions-counterpart", "nuvaro_list_sessions", {{"counterpart", counterpart}}});
  run({"search-counterpart", "nuvaro_search", {{"terms", {common}}, {"counterpart", counterpart}}});
  run({"action-items-counterpart", "nuvaro_list_action_items", {{"owner", "any"}, {"counterpart", counterpart}}});
  const json events = run({"events-again", "nuvaro_list_events", json::object()});
  const std::string person = firstItemField(events, "name");
  run({"events-person", "nuvaro_list_events", {{"name", person}}});
  const json connections = run({"connections", "nuvaro_get_connections", {{"name", counterpart}}});
  run({"connection-timeline", "nuvaro_get_connection_timeline", {{"id", firstItemField(connections, "id")}}});

  const json notes = run({"notes", "nuvaro_list_notes", json::object()});
  run({"notes-2", "nuvaro_list_notes", {{"limit", 2}}});
  run({"note", "nuvaro_get_note", {{"note_id", firstItemField(notes, "note_id")}}});
  run({"search-notes", "nuvaro_search_notes", {{"terms", {common}}}});
  run({"attachment-unknown", "nuvaro_get_attachment_text", {{"attachment_id", "E621E1F8-C36C-495A-93FC-0C247A3E6E5F"}}});

  run({"action-items", "nuvaro_list_action_items", json::object()});
  run({"action-items-done-them", "nuvaro_list_action_items", {{"status", "done"}, {"owner", "them"}}});
  const json memory = run({"brain-items", "nuvaro_list_brain_items", json::object()});
  run({"brain-items-reference", "nuvaro_list_brain_items", {{"filter", "reference"}}});
  const std::string itemID = firstItemField(memory, "brain_item_id");
  run({"brain-item", "nuvaro_get_brain_item", {{"brain_item_id", itemID}}});
  run({"look-up", "nuvaro_look_up_brain", {{"task", "見積は上長と決めるについて返信を書く"}, {"company", "イオタ7"}}});
  run({"look-up-references", "nuvaro_look_up_brain",
       {{"task", "契約書は三日前に送る"}, {"company", "ゼータ15"}, {"include_references", true}}});
  EXPECT_EQ(client.finish(), 0);

  if (const char* record = std::getenv("NUVARO_RECORD_REPLIES"); record != nullptr && *record != '\0') {
    std::filesystem::create_directories(kRecordedReplies.parent_path());
    std::ofstream out(kRecordedReplies, std::ios::trunc | std::ios::binary);
    for (const std::string& line : lines) out << line << '\n';
    GTEST_SKIP() << "recorded " << lines.size() << " replies in " << kRecordedReplies;
  }

  std::ifstream in(kRecordedReplies, std::ios::binary);
  ASSERT_TRUE(in.good()) << "no recorded replies at " << kRecordedReplies;
  std::vector<std::string> recorded;
  for (std::string line; std::getline(in, line);) recorded.push_back(line);
  ASSERT_EQ(lines.size(), recorded.size());
  for (std::size_t index = 0; index < lines.size(); ++index) {
    // One failure per call, naming it, without printing twelve kilobytes twice.
    if (lines[index] == recorded[index]) continue;
    const auto mismatch = std::mismatch(lines[index].begin(), lines[index].end(), recorded[index].begin(),
                                        recorded[index].end());
    const auto at = static_cast<std::size_t>(mismatch.first - lines[index].begin());
    ADD_FAILURE() << "reply " << index << " differs at byte " << at << ":\n  now:      "
                  << lines[index].substr(at > 60 ? at - 60 : 0, 160) << "\n  recorded: "
                  << recorded[index].substr(at > 60 ? at - 60 : 0, 160);
  }
}

}  // namespace
}  // namespace nuvaro::mcp::e2e
