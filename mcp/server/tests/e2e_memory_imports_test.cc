// The three memory feeds run as the host application runs them (the inbox, a
// conversation-log run and a meeting import, with a stand-in model), then
// the built nuvaro-mcp shows what they added.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "mcp/server/tests/e2e_client.h"
#include "store/memory/brain_conversations.h"
#include "store/memory/brain_inbox.h"
#include "store/memory/brain_meeting.h"

namespace nuvaro::mcp::e2e {
namespace {

namespace fs = std::filesystem;

platform::Date realNow() {
  const auto since1970 = std::chrono::system_clock::now().time_since_epoch();
  return std::chrono::duration<double>(since1970).count() - platform::kSecondsFrom1970To2001;
}

// A model that always finds one claim of the user's, citing `evidence`.
store::BrainExtract standIn(std::string statement, std::string topic, std::int64_t evidence) {
  // Captures by value, because the returned function is used after this call has ended. Both of
  // its arguments are ignored, so the reply does not depend on the prompt.
  return [=](const std::string&, const std::string&) -> std::expected<std::string, store::BrainExtractFailure> {
    // The texts go into the JSON unescaped, so they must not contain quotes or backslashes. With
    // `evidence` 1 the claim ends in "evidence":[1].
    return R"({"summary":"e2e","company":null,"project":null,"claims":[{"kind":"decision","actor":"self","statement":")" +
           statement + R"(","reason":"","topic":")" + topic +
           R"(","premise":"","durability":"standing","applies_to":"global","evidence":[)" + std::to_string(evidence) +
           "]}]}";
  };
}

// First column of the first row as text. No row and a failed query both come back as an empty
// string, so callers assert that the result is not empty before they use it.
std::string firstText(const std::shared_ptr<store::Store>& store, const std::string& sql) {
  auto value = store->read([&](platform::Connection& db) -> std::expected<std::string, platform::SqlError> {
    auto statement = db.prepare(sql);
    if (!statement) return std::unexpected(statement.error());
    auto row = statement->fetchOne([](platform::Statement& s) { return s.text(0); });
    if (!row) return std::unexpected(row.error());
    return row->value_or("");
  });
  return value.value_or("");
}

TEST(E2EMemoryImportsTest, ItemsOfTheThreeFeedsShowThroughTheServer) {
  DataHome home;
  auto opened = store::Store::openInDataFolder(home.dataFolder());
  ASSERT_TRUE(opened.has_value());
  std::shared_ptr<store::Store> store = *opened;
  const platform::Date now = realNow();

  // The inbox: one good line, and a file with a broken line.
  const fs::path inbox = home.dataFolder() / "BrainInbox";
  fs::create_directories(inbox);
  // The stream is a temporary, so the file is written out and closed at the end of this statement,
  // before the inbox runs.
  std::ofstream(inbox / "notes.jsonl")
      << R"({"schema":"nuvaro.brain.source/1","origin":{"service":"notes-app","external_id":"e2e-1","version":1,"occurred_at":"2025-06-01T00:00:00Z"},"context":{"purpose":"other"},"summary":"e2e","confidentiality":"normal","claims":[{"kind":"decision","actor":"self","statement":"e2e受信箱の決まりを守る","topic":"e2e受信箱","durability":"standing","applies_to":"global"}]})";
  std::ofstream(inbox / "broken.jsonl") << "not a line\n";
  store::BrainInbox box(store, [](std::string_view) {});
  const auto inboxReport = box.run(true, [] { return true; }, now);
  ASSERT_TRUE(inboxReport);
  // The broken file costs one failed line and does not keep the good one from being added. It
  // turns up under Failed with an error report beside it.
  EXPECT_EQ(inboxReport->added, 1);
  EXPECT_EQ(inboxReport->failedLines, 1);
  EXPECT_TRUE(fs::exists(inbox / "Failed" / "broken.jsonl"));
  EXPECT_TRUE(fs::exists(inbox / "Failed" / "broken.jsonl.errors.json"));

  // A Claude Code log unchanged for two hours.
  const fs::path logs = home.path() / "claude-logs";
  fs::create_directories(logs / "project");
  const fs::path log = logs / "project" / "conversation-1.jsonl";
  std::ofstream(log) << R"({"type":"user","origin":{"kind":"human"},"message":{"content":"今後はコミット前に必ずテストを回して"}})" "\n";
  // File times count from 1970, so the 2001-based `now` is shifted back before 7200 seconds are
  // taken off. The cast drops the fraction of a second.
  const timespec twoHoursAgo{static_cast<time_t>(now + platform::kSecondsFrom1970To2001 - 7200), 0};
  const timespec times[2] = {twoHoursAgo, twoHoursAgo};
  // Has to follow the write above, which sets the modification time to the present. The array
  // holds the access time first and the modification time second.
  ASSERT_EQ(::utimensat(AT_FDCWD, log.c_str(), times, 0), 0);
  store::BrainConversations conversations(store, core::BrainInput::claudeCode, logs, [](std::string_view) {});
  EXPECT_EQ(conversations.run(now, standIn("e2eコミット前にテストを回す", "e2eテスト", 1)).sent, 1);

  // An enriched meeting of the generated store, with the completed job its
  // enrichment leaves in the host's queue.
  const std::string session = firstText(store, "SELECT id FROM sessions WHERE summary <> '' ORDER BY rowid LIMIT 1");
  ASSERT_FALSE(session.empty());
  // The session's id is bound as the job's target, which ties the row to the meeting imported
  // next.
  ASSERT_TRUE(store->write([&](platform::Connection& db) {
    return db.run("INSERT INTO jobs (id, type, target_id, status, updated_at) VALUES ('e2e-job', 'metadata_enrichment', ?, "
                  "'completed', 1750000000000)",
                  session);
  }));
  store::BrainMeeting meeting(store, [](std::string_view) {});
  EXPECT_TRUE(meeting.run(session, now, standIn("e2e会議の決まりを守る", "e2e会議", 1)).sent);

  // Each item is shown by the server.
  Client client(home.path());
  client.initialize();
  // The same texts as given to the feeds above, character for character, since the id is looked up
  // by exact equality.
  for (const std::string statement : {"e2e受信箱の決まりを守る", "e2eコミット前にテストを回す", "e2e会議の決まりを守る"}) {
    // The statement can be joined into the SQL because these fixed texts contain no quotes.
    const std::string id = firstText(store, "SELECT id FROM brain_items WHERE statement = '" + statement + "'");
    ASSERT_FALSE(id.empty()) << statement;
    const json detail = structuredContent(client.call("nuvaro_get_brain_item", {{"brain_item_id", id}}));
    // A reply without `items` counts as size 0 here, so the failure prints the whole reply.
    ASSERT_EQ(detail.value("items", json::array()).size(), 1u) << detail.dump();
    EXPECT_EQ(detail["items"][0]["item"]["statement"], statement);
  }
  // The task is a longer sentence that contains the statement. This goes by wording where the loop
  // above went by id, and the item has to appear in the answer's text.
  const json found = client.call("nuvaro_look_up_brain", {{"task", "e2eコミット前にテストを回すか確かめる"}});
  EXPECT_NE(resultText(found).find("e2eコミット前にテストを回す"), std::string::npos) << resultText(found);
  EXPECT_EQ(client.finish(), 0);
}

}  // namespace
}  // namespace nuvaro::mcp::e2e
