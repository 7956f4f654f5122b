// The two connection tools through the running program on a generated data
// folder: a counterpart looked up by name, its connected things, the
// timeline of one of them, and ids that name nothing.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "mcp/server/notices.h"
#include "mcp/server/tests/e2e_client.h"

namespace nuvaro::mcp::e2e {
namespace {

// Follows what the server itself hands out: the session list gives a counterpart's name, the name
// gives a page of connections, the page gives a session's id, and that id gives a timeline, so no
// test id has to be known beforehand. The second test keeps one server running while rows go into
// its database and compares each reply with that of a server started afterwards. A failed lookup
// is expected to be an ordinary reply with empty fields, not a tool error. Each client is finished
// explicitly, as its exit code is part of what is checked.
TEST(E2EConnectionsTest, ACounterpartItsConnectionsAndATimeline) {
  DataHome home(Fixture::standard);
  Client client(home.path());

  std::string counterpart;
  const json sessions = structured(client.call("nuvaro_list_sessions"));
  for (const json& session : sessions.at("items")) {
    if (session.contains("counterpart")) {
      counterpart = session.at("counterpart");
      break;
    }
  }
  ASSERT_FALSE(counterpart.empty()) << "the generated sessions name no counterpart";

  // The blanks around the name must not matter: a name is looked up trimmed. An id gets no such
  // leniency, as the padded id near the end of this test shows.
  const json page = structured(client.call("nuvaro_get_connections", {{"name", " " + counterpart + " "}}));
  EXPECT_EQ(page.at("notice"), kConnectionNotice);
  ASSERT_TRUE(page.at("node").is_object()) << page.dump();
  EXPECT_EQ(page.at("node").at("kind"), "company");
  EXPECT_EQ(page.at("candidates"), json::array());
  const json& items = page.at("items");
  ASSERT_FALSE(items.empty());
  std::string sessionID;
  for (const json& item : items) {
    // These keys would be leftovers of the server's own graph structures; an item is to show its
    // fields directly.
    EXPECT_FALSE(item.contains("node"));
    EXPECT_FALSE(item.contains("latest"));
    EXPECT_TRUE(item.at("links").is_array());
    EXPECT_GE(item.at("count").get<std::int64_t>(), 1);
    EXPECT_LE(item.at("evidence").size(), 5u);
    if (item.at("kind") == "session") {
      // A conversation carries its counterpart (when it has one), never a company.
      EXPECT_FALSE(item.contains("company"));
      // The first session item with this counterpart is kept for the timeline call. Sessions
      // linked to the node may carry another counterpart or none, and value() turns a missing one
      // into "".
      if (sessionID.empty() && item.value("counterpart", "") == counterpart) sessionID = item.at("id");
    }
  }
  ASSERT_FALSE(sessionID.empty());

  // The next page continues after the last item shown.
  if (page.at("next_cursor").is_string()) {
    // The cursor is sent with the node's id instead of the name, so the id from the first page
    // must name the same node.
    const json next = structured(client.call(
        "nuvaro_get_connections", {{"id", page.at("node").at("id")}, {"cursor", page.at("next_cursor")}}));
    ASSERT_FALSE(next.at("items").empty());
    EXPECT_NE(next.at("items")[0].at("id"), items.back().at("id"));
  }

  const json timeline = structured(client.call("nuvaro_get_connection_timeline", {{"id", sessionID}}));
  EXPECT_EQ(timeline.at("notice"), kConnectionNotice);
  EXPECT_FALSE(timeline.contains("node"));
  // Dates are compared as text, newest first. "9999" sorts after a date that starts with a
  // present-day year, so the first entry passes; equal dates pass too.
  std::string previous = "9999";
  for (const json& entry : timeline.at("items")) {
    const std::string date = entry.at("date");
    EXPECT_LE(date, previous);
    previous = date;
    // An implication written as an or: only entries of kind "note" may carry note_kind.
    EXPECT_TRUE(entry.at("kind") == "note" || !entry.contains("note_kind"));
    if (entry.contains("segment_ids")) {
      EXPECT_FALSE(entry.at("segment_ids").empty());
    }
  }

  const json unknown = structured(client.call("nuvaro_get_connections", {{"id", "bm9uZQ"}}));
  EXPECT_TRUE(unknown.at("node").is_null());
  EXPECT_EQ(unknown.at("candidates"), json::array());
  EXPECT_EQ(unknown.at("items"), json::array());
  // The id was good a moment ago; one leading blank makes it name nothing, since ids are matched
  // exactly.
  const json noTimeline = structured(client.call("nuvaro_get_connection_timeline", {{"id", " " + sessionID}}));
  EXPECT_EQ(noTimeline.at("items"), json::array());
  EXPECT_EQ(client.finish(), 0);

  // Even the lookups that found nothing are logged as "ok". The log is read after the server has
  // ended.
  for (const auto& line : accessLog(home.dataFolder())) EXPECT_EQ(line.at("outcome"), "ok") << line.dump();
}

// A server that keeps its graph between calls sees each write made between
// two of them (by another connection, as the application writes) and
// answers exactly as a server started after the write does.
TEST(E2EConnectionsTest, WritesBetweenCallsAreSeenAsAFreshServerSeesThem) {
  DataHome home(Fixture::standard);
  Client kept(home.path());
  const json byName = {{"name", "Zephyr Works"}};
  // Empty until the company exists, which keeps the timeline calls out of the first rounds. Once
  // set it stays, so the round after the deletion still asks both servers for the timeline of a
  // company that is gone.
  std::string companyID;
  // Both tools on the long-running server, then on a fresh one; the two
  // replies must be equal. Returns the connections page.
  auto bothServers = [&](std::string_view step) {
    SCOPED_TRACE(step);
    // The kept server answers before the fresh one is started, so nothing the fresh process does
    // can help it to notice the write.
    json page = withoutNow(kept.call("nuvaro_get_connections", byName));
    json timeline;
    if (!companyID.empty()) timeline = withoutNow(kept.call("nuvaro_get_connection_timeline", {{"id", companyID}}));
    Client fresh(home.path());
    EXPECT_EQ(page, withoutNow(fresh.call("nuvaro_get_connections", byName)));
    if (!companyID.empty()) {
      EXPECT_EQ(timeline, withoutNow(fresh.call("nuvaro_get_connection_timeline", {{"id", companyID}})));
    }
    EXPECT_EQ(fresh.finish(), 0);
    return page;
  };
  auto itemNames = [](const json& page) {
    std::set<std::string> names;
    for (const json& item : page.at("items")) names.insert(item.at("name"));
    return names;
  };
  // Gathers segment ids from the evidence of the items with this name; pieces without a segment
  // are passed over. A set makes the comparison independent of their order.
  auto evidenceSegments = [](const json& page, const std::string& name) {
    std::set<std::string> segments;
    for (const json& item : page.at("items")) {
      if (item.at("name") != name) continue;
      for (const json& piece : item.at("evidence")) {
        if (piece.contains("segment_id")) segments.insert(piece.at("segment_id"));
      }
    }
    return segments;
  };

  // Both tools have built what they keep before anything is written.
  EXPECT_TRUE(bothServers("before").at("node").is_null());
  const json sessions = structured(kept.call("nuvaro_list_sessions"));
  std::string known;
  // A session without a counterpart leaves the value as it was, so this ends with the last
  // counterpart in the list.
  for (const json& session : sessions.at("items")) known = session.value("counterpart", known);
  ASSERT_FALSE(known.empty());
  const json knownPage = structured(kept.call("nuvaro_get_connections", {{"name", known}}));
  ASSERT_TRUE(knownPage.at("node").is_object());
  EXPECT_FALSE(structured(kept.call("nuvaro_get_connection_timeline", {{"id", knownPage.at("node").at("id")}}))
                   .at("items")
                   .empty());

  // 2025-06-20 10:00 in Tokyo, in milliseconds since 1970.
  constexpr std::int64_t kAt = 1750381200000;
  // The session runs ten minutes (600000 ms); its one line starts a minute in and lasts ten
  // seconds. Session, segment and speaker name come in one call, as the name alone would have no
  // line to stand on.
  home.execute("INSERT INTO sessions (id, started_at, ended_at, title, counterpart) VALUES ('Z1', " +
               std::to_string(kAt) + ", " + std::to_string(kAt + 600000) +
               ", 'Zephyr kickoff', 'Zephyr Works');"
               "INSERT INTO transcript_segments (id, session_id, started_at, ended_at, source, text, speaker_id, "
               "speaker_role) VALUES ('Z1-a', 'Z1', " +
               std::to_string(kAt + 60000) + ", " + std::to_string(kAt + 70000) +
               ", 'system', 'Shall we start?', 'spk1', 'remote');"
               "INSERT INTO session_speakers (session_id, speaker_key, user_name, is_user_set) VALUES ('Z1', 'spk1', "
               "'Ayame Kurosawa', 1);");
  json page = bothServers("a new session with a named speaker");
  ASSERT_TRUE(page.at("node").is_object()) << page.dump();
  companyID = page.at("node").at("id");
  EXPECT_TRUE(itemNames(page).contains("Ayame Kurosawa")) << page.dump();
  page = bothServers("the company's timeline");
  EXPECT_EQ(evidenceSegments(page, "Ayame Kurosawa"), std::set<std::string>{"Z1-a"});

  // A segment alone: the speaker's first words are now an earlier line.
  home.execute("INSERT INTO transcript_segments (id, session_id, started_at, ended_at, source, text, speaker_id, "
               "speaker_role) VALUES ('Z1-0', 'Z1', " +
               std::to_string(kAt + 1000) + ", " + std::to_string(kAt + 9000) +
               ", 'system', 'Hello.', 'spk1', 'remote');");
  // Z1-0 starts one second into the session, Z1-a sixty. The evidence must be replaced, not added
  // to: the set holds Z1-0 alone.
  EXPECT_EQ(evidenceSegments(bothServers("an earlier segment"), "Ayame Kurosawa"), std::set<std::string>{"Z1-0"});

  home.execute("UPDATE session_speakers SET user_name = 'Ayame Kurosawa-Ito' WHERE session_id = 'Z1';");
  page = bothServers("a renamed speaker");
  EXPECT_TRUE(itemNames(page).contains("Ayame Kurosawa-Ito")) << page.dump();
  EXPECT_FALSE(itemNames(page).contains("Ayame Kurosawa"));

  home.execute("INSERT INTO transcript_segments (id, session_id, started_at, ended_at, source, text, speaker_id, "
               "speaker_role) VALUES ('Z1-b', 'Z1', " +
               std::to_string(kAt + 120000) + ", " + std::to_string(kAt + 130000) +
               ", 'system', 'Agreed.', 'spk2', 'remote');"
               "INSERT INTO session_speakers (session_id, speaker_key, user_name, is_user_set) VALUES ('Z1', 'spk2', "
               "'Ren Oda', 1);");
  EXPECT_TRUE(itemNames(bothServers("a second speaker")).contains("Ren Oda"));
  // Only the speaker's row changes; segment Z1-b still carries spk2. A server that watched for new
  // segments alone would go on showing the name.
  home.execute("UPDATE session_speakers SET merged_into = 'spk1' WHERE session_id = 'Z1' AND speaker_key = 'spk2';");
  EXPECT_FALSE(itemNames(bothServers("a merged speaker")).contains("Ren Oda"));

  home.execute("PRAGMA foreign_keys = ON; DELETE FROM sessions WHERE id = 'Z1';");
  EXPECT_TRUE(bothServers("a deleted session").at("node").is_null());
  EXPECT_EQ(kept.finish(), 0);
}

}  // namespace
}  // namespace nuvaro::mcp::e2e
