// The store reader a running nuvaro-mcp keeps between calls: after every
// change below, the next call answers as a freshly started program would.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "mcp/server/tests/e2e_client.h"
#include "mcp/server/tests/staged_conversations.h"

namespace nuvaro::mcp::e2e {
namespace {

namespace fs = std::filesystem;

// Refusals are matched with the whole result text, so rewording one of these messages in the
// server means changing it here as well.
const std::string kUnavailable = "Nuvaro の記録を開けませんでした。Nuvaro を一度開いてください。";
const std::string kOlder = "更新した Nuvaro を一度開いてください（記録の形を新しくします）。";
const std::string kNewer =
    "このツールが使っている nuvaro-mcp が古くなっています。AIツールを開き直し、登録したパスが今の Nuvaro.app "
    "を指しているか確かめてください。";
const std::string kAccessOff = "Nuvaro の設定 › 連携 で『記録の読み取りを許可する』をオンにしてください。";

// Becomes {"terms": ["スケジュール"]}. The same arguments go out before the change, after it and after
// the undo, so a different answer can only come from the database.
const json kCount = {{"terms", {"スケジュール"}}};

// A standalone copy of the home's database with `change` applied, put in
// place of the database by rename.
void replaceDatabase(const DataHome& home, const std::string& change) {
  // The copy sits in the data folder so that the rename stays within one file system. The rename
  // also frees the name, which VACUUM INTO needs, since it refuses a target that already has
  // content.
  const fs::path copy = home.dataFolder() / "replacement.sqlite";
  home.execute("VACUUM INTO '" + copy.string() + "'");
  DataHome::executeOn(copy, change);
  // A process that still has the old file open goes on reading the old content after this. The
  // change shows up only if the reader notices that the path now leads to another file.
  fs::rename(copy, home.database());
}

// Each case calls once to get a baseline, applies its change behind the running server's back, and
// calls again. Where there is an undo, a third call must match the baseline.
TEST(E2EKeptReaderTest, EveryCallSeesWhatAFreshStartWould) {
  struct Case {
    const char* what;
    std::function<void(const DataHome&)> change;
    std::string refusal;  // empty: the call answers
    // Left null where the case ends with its change. The loop then skips the third call.
    std::function<void(const DataHome&)> undo = nullptr;
  };
  const std::vector<Case> cases = {
      {"reading switched off", [](const DataHome& home) {
         home.execute("UPDATE settings SET value = '0' WHERE key = 'external_tool_access_enabled'");
       }, kAccessOff, [](const DataHome& home) {
         home.execute("UPDATE settings SET value = '1' WHERE key = 'external_tool_access_enabled'");
       }},
      {"a migration from a newer build", [](const DataHome& home) {
         home.execute("INSERT INTO schema_migrations (identifier) VALUES ('v999_from_a_newer_build')");
       }, kNewer, [](const DataHome& home) {
         home.execute("DELETE FROM schema_migrations WHERE identifier = 'v999_from_a_newer_build'");
       }},
      {"a migration gone", [](const DataHome& home) {
         // The last row is saved to a side table before it is deleted, so the undo can put back
         // the same values without the test knowing any migration's name.
         home.execute("CREATE TABLE kept_migration AS SELECT * FROM schema_migrations "
                      "WHERE rowid = (SELECT max(rowid) FROM schema_migrations);"
                      "DELETE FROM schema_migrations WHERE rowid = (SELECT max(rowid) FROM schema_migrations)");
       }, kOlder, [](const DataHome& home) {
         home.execute("INSERT INTO schema_migrations SELECT * FROM kept_migration; DROP TABLE kept_migration");
       }},
      {"a schema change", [](const DataHome& home) {
         home.execute("CREATE TABLE added_by_a_newer_build (id INTEGER PRIMARY KEY)");
       }, ""},
      {"the database deleted", [](const DataHome& home) { fs::remove(home.database()); }, kUnavailable},
      {"the database replaced", [](const DataHome& home) {
         // Only the replacement has reading switched off, so a reader still holding the old file
         // would answer the count instead of refusing.
         replaceDatabase(home, "UPDATE settings SET value = '0' WHERE key = 'external_tool_access_enabled'");
       }, kAccessOff},
      {"the database written over in place", [](const DataHome& home) {
         // Truncating keeps the same file under the same path, unlike the rename above, so only
         // the content tells the reader something changed. The temporary stream closes at the end
         // of the statement, which puts the text on disk before the next call.
         std::ofstream(home.database(), std::ios::in | std::ios::out | std::ios::trunc) << "not a database";
       }, kUnavailable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new home and client for each case, because some changes leave the database unusable.
    DataHome home(Fixture::standard);
    Client client(home.path());
    const json before = client.call("nuvaro_count", kCount);
    ASSERT_FALSE(isToolError(before));
    c.change(home);
    const json after = client.call("nuvaro_count", kCount);
    if (c.refusal.empty()) {
      EXPECT_FALSE(isToolError(after));
      EXPECT_EQ(withoutNow(after), withoutNow(before));
    } else {
      EXPECT_TRUE(isToolError(after));
      EXPECT_EQ(resultText(after), c.refusal);
    }
    // The same client must recover, so a refusal may not stick once its cause is gone.
    if (c.undo) {
      c.undo(home);
      const json again = client.call("nuvaro_count", kCount);
      EXPECT_FALSE(isToolError(again));
      EXPECT_EQ(withoutNow(again), withoutNow(before));
    }
    EXPECT_EQ(client.finish(), 0);
  }
}

TEST(E2EKeptReaderTest, ARecordWrittenBetweenCallsIsRead) {
  DataHome home(Fixture::standard);
  Client client(home.path());
  const json before = structured(client.call("nuvaro_count", {{"terms", {"キープ確認"}}}));
  StagedConversations staged("kept-reader-");
  staged.add("kept-reader-session", "キープ確認の発言");
  staged.save(home);
  const json after = structured(client.call("nuvaro_count", {{"terms", {"キープ確認"}}}));
  // The zero shows that the fixture has no such utterance, so the one counted afterwards is the
  // staged one.
  EXPECT_EQ(before.at("items").at(0).at("utterances"), 0);
  EXPECT_EQ(after.at("items").at(0).at("utterances"), 1);
  EXPECT_EQ(client.finish(), 0);
}

TEST(E2EKeptReaderTest, TheNamesTheMemoryKnowsFollowAMemoryChange) {
  DataHome home(Fixture::standard);
  Client kept(home.path());
  const json lookUp = {{"task", "見積への返信を書く"}, {"company", "キープ確認商事"}};
  // Asked twice: the second answer comes from the names kept after the first.
  for (int call = 0; call < 2; ++call) {
    EXPECT_EQ(structured(kept.call("nuvaro_look_up_brain", lookUp))["stop_reason"], "unknown_subject");
  }
  home.execute(
      "UPDATE brain_items SET company = 'キープ確認商事' WHERE rowid = (SELECT rowid FROM brain_items WHERE status = "
      "'active' AND applies_to = 'company' AND is_confidential = 0 ORDER BY rowid LIMIT 1)");
  const json after = withoutNow(kept.call("nuvaro_look_up_brain", lookUp));
  Client fresh(home.path());
  EXPECT_EQ(after, withoutNow(fresh.call("nuvaro_look_up_brain", lookUp)));
  // Without this, the comparison above would also pass if both programs still answered
  // unknown_subject, for instance when the UPDATE matched no row.
  EXPECT_NE(after.value("stop_reason", json()), "unknown_subject") << after.dump();
  EXPECT_EQ(withoutNow(kept.call("nuvaro_look_up_brain", lookUp)), after);
  EXPECT_EQ(kept.finish(), 0);
  EXPECT_EQ(fresh.finish(), 0);
}

TEST(E2EKeptReaderTest, TheMemoryItemOrderFollowsAMemoryChange) {
  DataHome home(Fixture::standard);
  Client kept(home.path());
  const json list = json::object();
  // The answers are dropped. These calls only make the kept program list the items before their
  // order changes.
  kept.call("nuvaro_list_brain_items", list);
  kept.call("nuvaro_list_brain_items", list);
  // The oldest item becomes the newest, with a word of its own.
  home.execute(
      "UPDATE brain_items SET updated_at = updated_at + 100000000000, statement = statement || ' キープ順序' WHERE "
      "rowid = (SELECT rowid FROM brain_items WHERE status = 'active' AND is_confidential = 0 ORDER BY updated_at "
      "LIMIT 1)");
  Client fresh(home.path());
  // Checks the full list and then a search for the added word. The changed item must come first in
  // both.
  for (const json& arguments : {list, json{{"term", "キープ順序"}}}) {
    const json after = withoutNow(kept.call("nuvaro_list_brain_items", arguments));
    EXPECT_EQ(after, withoutNow(fresh.call("nuvaro_list_brain_items", arguments)));
    // Stops here on an empty list, since indexing element 0 of an empty const array is undefined.
    ASSERT_FALSE(after["items"].empty());
    EXPECT_NE(after["items"][0]["statement"].get<std::string>().find("キープ順序"), std::string::npos);
  }
  EXPECT_EQ(kept.finish(), 0);
  EXPECT_EQ(fresh.finish(), 0);
}

}  // namespace
}  // namespace nuvaro::mcp::e2e
