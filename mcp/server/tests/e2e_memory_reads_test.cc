// The three memory read tools through the running program, over the memory
// items the generator imported.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <set>
#include <string>
#include <vector>

#include "mcp/server/tests/e2e_client.h"

namespace nuvaro::mcp::e2e {
namespace {

// The rows of `sql` on the database, each row's columns as texts.
std::vector<std::vector<std::string>> rows(const DataHome& home, const std::string& sql) {
  // Opens a read-only connection of its own, so the expected values do not pass through the tools
  // being tested. A failed open or prepare gives no rows, which is why the tests assert the number
  // of rows first.
  sqlite3* db = nullptr;
  std::vector<std::vector<std::string>> result;
  if (sqlite3_open_v2(home.database().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return result;
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK) {
    // The loop ends at the first code other than SQLITE_ROW, so an error in mid-query ends the
    // rows just as the regular end does.
    while (sqlite3_step(statement) == SQLITE_ROW) {
      std::vector<std::string> row;
      for (int column = 0; column < sqlite3_column_count(statement); ++column) {
        // SQL NULL arrives as a null pointer, which std::string cannot be built from, so it
        // becomes an empty text. Integers arrive as decimal digits; the second test turns
        // `updated_at` back with stoll.
        const auto* text = sqlite3_column_text(statement, column);
        row.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
      }
      result.push_back(std::move(row));
    }
  }
  // Finalized before the close, because sqlite3_close refuses while a statement is still open.
  // After a failed prepare the pointer is null, and finalizing null does nothing.
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return result;
}

TEST(E2EMemoryReadsTest, ListPagesThroughEveryVisibleItem) {
  DataHome home;
  // What the listing has to show: items of any status but forgotten, as long as they are not
  // confidential.
  const auto expected =
      rows(home, "SELECT id FROM brain_items WHERE status <> 'forgotten' AND is_confidential = 0 ORDER BY id");
  ASSERT_GT(expected.size(), 100u);
  Client client(home.path());
  std::set<std::string> seen;
  json arguments = json::object();
  // The first request has no cursor, and each later one sends just the cursor of the page before.
  // The bound of 100 pages ends the loop even if the cursor does not become null; items not
  // reached by then make the comparison of the sets fail.
  for (int page = 0; page < 100; ++page) {
    const json reply = client.call("nuvaro_list_brain_items", arguments);
    const json object = structuredContent(reply);
    ASSERT_TRUE(object.contains("items")) << reply.dump();
    EXPECT_EQ(object["stop_reason"], nullptr);
    for (const json& item : object["items"]) {
      // insert() reports false for an id already present. The comparison of the sets below could
      // not notice an item listed on two pages.
      EXPECT_TRUE(seen.insert(item["brain_item_id"].get<std::string>()).second) << "listed twice";
      EXPECT_TRUE(item["updated_at"].is_number_integer());
    }
    if (object["next_cursor"].is_null()) break;
    arguments = {{"cursor", object["next_cursor"]}};
  }
  std::set<std::string> ids;
  for (const auto& row : expected) ids.insert(row[0]);
  EXPECT_EQ(seen, ids);
  EXPECT_EQ(client.finish(), 0);
}

TEST(E2EMemoryReadsTest, LookUpFindsTheCompanysItemAndTheDetailShowsIt) {
  DataHome home;
  // Picks an item outside any replacement: it supersedes nothing and nothing supersedes it. The
  // columns are used by position below: 0 is the id, 1 the company, 2 the statement and 3
  // `updated_at`.
  const auto chosen = rows(home,
                           "SELECT id, company, statement, updated_at FROM brain_items WHERE status = 'active' AND "
                           "applies_to = 'company' AND is_confidential = 0 AND supersedes IS NULL AND NOT EXISTS "
                           "(SELECT 1 FROM brain_items n WHERE n.supersedes = brain_items.id) ORDER BY rowid LIMIT 1");
  ASSERT_EQ(chosen.size(), 1u);
  const std::string& id = chosen[0][0];
  Client client(home.path());

  // The task starts with the item's own statement and the company is named exactly, so the chosen
  // item has to be among the results.
  const json found = structuredContent(client.call(
      "nuvaro_look_up_brain", {{"task", chosen[0][2] + "について返信を書く"}, {"company", chosen[0][1]}}));
  ASSERT_TRUE(found.contains("items")) << found.dump();
  std::vector<std::string> ids;
  for (const json& item : found["items"]) {
    ids.push_back(item["brain_item_id"]);
    EXPECT_EQ(item["is_policy"], true);
    EXPECT_EQ(item["said_by"], "self");
  }
  EXPECT_NE(std::find(ids.begin(), ids.end(), id), ids.end()) << found.dump();
  // The answer stays short: at most three items, and no cursor for more.
  EXPECT_LE(ids.size(), 3u);
  EXPECT_EQ(found["next_cursor"], nullptr);

  const json detail = structuredContent(client.call("nuvaro_get_brain_item", {{"brain_item_id", id}}));
  ASSERT_EQ(detail["items"].size(), 1u) << detail.dump();
  const json& record = detail["items"][0];
  EXPECT_EQ(record["item"]["statement"], chosen[0][2]);
  EXPECT_EQ(record["item"]["updated_at"], std::stoll(chosen[0][3]));
  EXPECT_EQ(record["is_activatable"], false);
  EXPECT_TRUE(record["forget_effects"].contains("also_forgotten"));

  // A well-formed id that belongs to no item is answered with a stop reason and an empty list.
  const json missing =
      structuredContent(client.call("nuvaro_get_brain_item", {{"brain_item_id", "00000000-0000-4000-8000-000000000000"}}));
  EXPECT_EQ(missing["stop_reason"], "not_found");
  EXPECT_TRUE(missing["items"].empty());

  // The two refusals differ: a company that is not known gives unknown_subject, while a project
  // named without its company gives scope_required, here with no candidates to choose from.
  const json unknown = structuredContent(client.call("nuvaro_look_up_brain", {{"task", "返信"}, {"company", "存在しない会社"}}));
  EXPECT_EQ(unknown["stop_reason"], "unknown_subject");
  const json scope = structuredContent(client.call("nuvaro_look_up_brain", {{"task", "返信"}, {"project", "刷新案件"}}));
  EXPECT_EQ(scope["stop_reason"], "scope_required");
  EXPECT_EQ(scope["candidates"], json::array());
  EXPECT_EQ(client.finish(), 0);
}

}  // namespace
}  // namespace nuvaro::mcp::e2e
