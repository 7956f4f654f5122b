// Edits of recorded conversations written through the store's own writes on
// a generated data folder, then read back through the running nuvaro-mcp:
// merged and split sessions, a merged speaker, and a deletion before a
// cut-off.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "core/intelligence/deletion_targets.h"
#include "mcp/server/tests/e2e_client.h"
#include "platform/time/calendar.h"
#include "store/memory/data_deletion.h"
#include "store/writer/session_edits.h"
#include "store/writer/speaker_writes.h"
#include "store/writer/store.h"

namespace nuvaro::mcp::e2e {
namespace {

// Two sessions that start one after the other, each with at least two
// segments; the second is first moved (with its segments) to ten minutes
// after the first ends, so that both start on one day.
std::pair<std::string, std::string> neighbours(DataHome& home) {
  const auto rows = rowsOf(home,
                           "SELECT a.id, b.id, a.ended_at + 600000 - b.started_at FROM sessions a JOIN sessions b ON "
                           "b.started_at = (SELECT MIN(started_at) FROM sessions WHERE started_at > a.started_at) WHERE "
                           "(SELECT COUNT(*) FROM transcript_segments WHERE session_id = a.id) >= 2 AND (SELECT COUNT(*) "
                           "FROM transcript_segments WHERE session_id = b.id) >= 2 AND a.ended_at - a.started_at < "
                           "3600000 AND b.ended_at - b.started_at < 3600000 AND time(a.started_at / 1000, 'unixepoch', "
                           "'+9 hours') < '20:00' ORDER BY a.started_at LIMIT 1");
  EXPECT_EQ(rows.size(), 1u);
  if (rows.empty()) return {};
  const auto bar = rows[0].find('|');
  const auto last = rows[0].rfind('|');
  const std::string first = rows[0].substr(0, bar);
  const std::string second = rows[0].substr(bar + 1, last - bar - 1);
  const std::string shift = rows[0].substr(last + 1);
  home.execute("UPDATE transcript_segments SET started_at = started_at + " + shift + ", ended_at = ended_at + " + shift +
               " WHERE session_id = '" + second + "'; UPDATE sessions SET started_at = started_at + " + shift +
               ", ended_at = ended_at + " + shift + " WHERE id = '" + second + "';");
  return {first, second};
}

// Adds one line holding `word` for each of the voices "remote-1" and
// "remote-2" at the start of `session`.
void addMarkedLines(const DataHome& home, const std::string& session, const std::string& word) {
  for (int voice = 1; voice <= 2; ++voice) {
    const std::string key = "remote-" + std::to_string(voice);
    home.execute("INSERT INTO transcript_segments (id, session_id, started_at, ended_at, source, speaker_role, "
                 "speaker_id, text) SELECT '" + session + "-" + key + "', id, started_at, started_at + 1000, 'system', "
                 "'remote', '" + key + "', '" + word + "の話です' FROM sessions WHERE id = '" + session + "'");
  }
}

// The speaker names of the lines holding `word` in `session`, as nuvaro_search shows them.
std::set<std::string> searchedNames(Client& client, const std::string& word, const std::string& session) {
  std::set<std::string> names;
  const json found = structured(client.call("nuvaro_search", {{"terms", {word}}, {"session_id", session}, {"limit", 50}}));
  for (const json& item : found.at("items")) names.insert(item.value("speaker_name", ""));
  return names;
}

TEST(E2ESessionEditsTest, MergedAndSplitSessionsShowThroughTheServer) {
  DataHome home;
  const auto [first, second] = neighbours(home);
  // Each session's remote lines alternate between two numbered voices.
  home.execute("UPDATE transcript_segments SET speaker_role = 'remote', speaker_id = 'remote-' || (1 + (seq % 2)) "
               "WHERE session_id IN ('" + first + "', '" + second + "');"
               "UPDATE sessions SET note = 'first note' WHERE id = '" + first + "';"
               "UPDATE sessions SET note = 'second note' WHERE id = '" + second + "';");
  addMarkedLines(home, first, "目印");
  addMarkedLines(home, second, "合言葉");
  const auto total = rowsOf(home, "SELECT COUNT(*) FROM transcript_segments WHERE session_id IN ('" + first + "', '" +
                                      second + "')");
  {
    auto store = store::Store::openInDataFolder(home.dataFolder());
    ASSERT_TRUE(store.has_value());
    const std::vector<std::string> ids{first, second};
    auto merged = store::mergeSessions(**store, ids, true, *platform::Calendar::inTimeZone("Asia/Tokyo"));
    ASSERT_TRUE(merged.has_value());
    EXPECT_EQ(std::to_string(merged->lines), total.at(0));
  }
  Client client(home.path());
  client.initialize();
  const json session = structured(client.call("nuvaro_get_session", {{"session_id", first}}));
  EXPECT_EQ(session.at("session").at("session").at("session_id"), first);
  // The second session's two voices were renumbered past the first's.
  const auto firstNames = searchedNames(client, "目印", first);
  const auto secondNames = searchedNames(client, "合言葉", first);
  EXPECT_EQ(firstNames.size(), 2u);
  EXPECT_EQ(secondNames.size(), 2u);
  for (const auto& name : secondNames) EXPECT_FALSE(firstNames.contains(name)) << name;
  EXPECT_TRUE(isToolError(client.call("nuvaro_get_session", {{"session_id", second}})));
  const json note = structured(client.call("nuvaro_get_note", {{"session_id", first}}));
  EXPECT_EQ(note.at("items").at(0).at("markdown"), "first note\n\nsecond note");
  EXPECT_EQ(client.finish(), 0);

  // Split at the second session's first line: two sessions again.
  const auto at = rowsOf(home, "SELECT id FROM transcript_segments WHERE id = '" + second + "-remote-1'");
  ASSERT_EQ(at.size(), 1u);
  std::string fresh;
  {
    auto store = store::Store::openInDataFolder(home.dataFolder());
    ASSERT_TRUE(store.has_value());
    auto split = store::splitSession(**store, first, at[0], true);
    ASSERT_TRUE(split.has_value());
    fresh = split->sessionID;
  }
  Client again(home.path());
  again.initialize();
  // The moved voices are called "remote-1" and "remote-2" again in the new session.
  EXPECT_EQ(searchedNames(again, "合言葉", fresh), firstNames);
  EXPECT_TRUE(searchedNames(again, "合言葉", first).empty());
  EXPECT_EQ(searchedNames(again, "目印", first), firstNames);
  const json later = structured(again.call("nuvaro_get_session", {{"session_id", fresh}}));
  EXPECT_EQ(later.at("session").at("session").at("session_id"), fresh);
  EXPECT_EQ(again.finish(), 0);
}

TEST(E2ESessionEditsTest, AMergedSpeakerIsSearchedUnderItsTarget) {
  DataHome home;
  const auto [session, unused] = neighbours(home);
  addMarkedLines(home, session, "合言葉");
  const auto labels = [&](Client& client) { return searchedNames(client, "合言葉", session); };
  Client before(home.path());
  before.initialize();
  const auto two = labels(before);
  EXPECT_EQ(before.finish(), 0);
  EXPECT_EQ(two.size(), 2u);
  {
    auto store = store::Store::openInDataFolder(home.dataFolder());
    ASSERT_TRUE(store.has_value());
    ASSERT_TRUE(store::mergeSpeaker(**store, "remote-2", session, "remote-1").has_value());
  }
  Client after(home.path());
  after.initialize();
  const auto one = labels(after);
  EXPECT_EQ(after.finish(), 0);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_TRUE(two.contains(*one.begin()));
}

TEST(E2ESessionEditsTest, DeletingBeforeACutOffCountsFewerAndFindsNothingEarlier) {
  DataHome home;
  const auto middle = rowsOf(home, "SELECT started_at FROM sessions ORDER BY started_at LIMIT 1 OFFSET "
                                   "(SELECT COUNT(*) / 2 FROM sessions)");
  ASSERT_EQ(middle.size(), 1u);
  const std::int64_t cutOff = std::stoll(middle[0]);
  const auto served = [&] {
    Client client(home.path());
    client.initialize();
    const json counted = structured(client.call("nuvaro_count", {{"terms", {"スケジュール"}}}));
    const json found = structured(client.call("nuvaro_search", {{"terms", {"スケジュール"}}, {"limit", 50}}));
    EXPECT_EQ(client.finish(), 0);
    return std::pair(counted.at("items").at(0), found.at("items"));
  };
  const auto [countedBefore, foundBefore] = served();
  {
    auto store = store::Store::openInDataFolder(home.dataFolder());
    ASSERT_TRUE(store.has_value());
    auto removed =
        store::deleteData(*store, core::DeletionTarget::before(platform::dateFromMillisecondsSince1970(cutOff)));
    ASSERT_TRUE(removed.has_value());
    EXPECT_GT(*removed, 0);
  }
  const auto [countedAfter, foundAfter] = served();
  EXPECT_LT(countedAfter.at("utterances").get<int>(), countedBefore.at("utterances").get<int>());
  EXPECT_LT(countedAfter.at("sessions").get<int>(), countedBefore.at("sessions").get<int>());
  ASSERT_FALSE(foundAfter.empty());
  // No line found lies in a session that started before the cut-off.
  for (const json& item : foundAfter) {
    const auto started = rowsOf(home, "SELECT started_at FROM sessions WHERE id = '" +
                                          item.at("session_id").get<std::string>() + "'");
    ASSERT_EQ(started.size(), 1u);
    EXPECT_GE(std::stoll(started[0]), cutOff);
  }
}

}  // namespace
}  // namespace nuvaro::mcp::e2e
