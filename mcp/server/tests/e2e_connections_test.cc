// The two connection tools through the running program on a generated data
// folder: a counterpart looked up by name, its connected things, the
// timeline of one of them, and ids that name nothing.
#include <gtest/gtest.h>

#include <string>

#include "mcp/server/notices.h"
#include "mcp/server/tests/e2e_client.h"

namespace nuvaro::mcp::e2e {
namespace {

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

  const json page = structured(client.call("nuvaro_get_connections", {{"name", " " + counterpart + " "}}));
  EXPECT_EQ(page.at("notice"), kConnectionNotice);
  ASSERT_TRUE(page.at("node").is_object()) << page.dump();
  EXPECT_EQ(page.at("node").at("kind"), "company");
  EXPECT_EQ(page.at("candidates"), json::array());
  const json& items = page.at("items");
  ASSERT_FALSE(items.empty());
  std::string sessionID;
  for (const json& item : items) {
    EXPECT_FALSE(item.contains("node"));
    EXPECT_FALSE(item.contains("latest"));
    EXPECT_TRUE(item.at("links").is_array());
    EXPECT_GE(item.at("count").get<std::int64_t>(), 1);
    EXPECT_LE(item.at("evidence").size(), 5u);
    if (item.at("kind") == "session") {
      // A conversation carries its counterpart (when it has one), never a company.
      EXPECT_FALSE(item.contains("company"));
      if (sessionID.empty() && item.value("counterpart", "") == counterpart) sessionID = item.at("id");
    }
  }
  ASSERT_FALSE(sessionID.empty());

  // The next page continues after the last item shown.
  if (page.at("next_cursor").is_string()) {
    const json next = structured(client.call(
        "nuvaro_get_connections", {{"id", page.at("node").at("id")}, {"cursor", page.at("next_cursor")}}));
    ASSERT_FALSE(next.at("items").empty());
    EXPECT_NE(next.at("items")[0].at("id"), items.back().at("id"));
  }

  const json timeline = structured(client.call("nuvaro_get_connection_timeline", {{"id", sessionID}}));
  EXPECT_EQ(timeline.at("notice"), kConnectionNotice);
  EXPECT_FALSE(timeline.contains("node"));
  std::string previous = "9999";
  for (const json& entry : timeline.at("items")) {
    const std::string date = entry.at("date");
    EXPECT_LE(date, previous);
    previous = date;
    EXPECT_TRUE(entry.at("kind") == "note" || !entry.contains("note_kind"));
    if (entry.contains("segment_ids")) {
      EXPECT_FALSE(entry.at("segment_ids").empty());
    }
  }

  const json unknown = structured(client.call("nuvaro_get_connections", {{"id", "bm9uZQ"}}));
  EXPECT_TRUE(unknown.at("node").is_null());
  EXPECT_EQ(unknown.at("candidates"), json::array());
  EXPECT_EQ(unknown.at("items"), json::array());
  const json noTimeline = structured(client.call("nuvaro_get_connection_timeline", {{"id", " " + sessionID}}));
  EXPECT_EQ(noTimeline.at("items"), json::array());
  EXPECT_EQ(client.finish(), 0);

  for (const auto& line : accessLog(home.dataFolder())) EXPECT_EQ(line.at("outcome"), "ok") << line.dump();
}

}  // namespace
}  // namespace nuvaro::mcp::e2e
