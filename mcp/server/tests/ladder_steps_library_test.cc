// The note, memory, connection and workflow tools on a generated store: the
// steps of one call, run with shared reads, give at every step what a run
// of their own gives.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "mcp/server/tests/e2e_client.h"
#include "mcp/server/tests/server_fixtures.h"
#include "mcp/server/tool_runner.h"

namespace nuvaro::mcp {
namespace {

using json = nlohmann::json;
using testing::kNow;
using testing::tokyo;

// The budgets and limits of the server's size ladder.
constexpr int kSteps[][2] = {{5000, 50}, {2500, 50}, {1000, 50}, {1000, 25},
                             {1000, 12}, {1000, 6},  {1000, 3},  {1000, 1}};

// Every runner made here reads the one generated store in `home_`, which nothing in the test
// writes to, so two outputs can differ only by how the steps were run.
class LibraryLadderStepsTest : public ::testing::Test {
 protected:
  // Opens a new reader on each call, so runners share no reads with one another. The fixed `kNow`
  // keeps results that depend on the time comparable between them.
  MCPToolRunner runner() const {
    auto reader = store::StoreReader::open(home_.database());
    EXPECT_TRUE(reader.has_value());
    return MCPToolRunner{std::move(*reader), kNow, tokyo(), home_.dataFolder() / "Attachments"};
  }

  // The first column of the first row `sql` gives on the generated store;
  // "" when it gives none.
  std::string value(const std::string& sql) const {
    sqlite3* db = nullptr;
    std::string found;
    if (sqlite3_open_v2(home_.database().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_stmt* statement = nullptr;
      // The order matters: a statement is stepped only once prepared, and a NULL column gives a
      // null pointer, which a `std::string` must not be built from.
      if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
          sqlite3_step(statement) == SQLITE_ROW && sqlite3_column_text(statement, 0) != nullptr) {
        // Copied at once, as the column's bytes belong to the statement and go with it when it is
        // finalized.
        found = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
      }
      // Finalizing a null statement does nothing, so a failed prepare needs no branch of its own.
      sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    // An empty value fails the test and prints its query, since a call made with an empty id or
    // term would compare little. `ASSERT` cannot stand here, as it returns no value.
    EXPECT_FALSE(found.empty()) << sql;
    return found;
  }

  e2e::DataHome home_;
};

TEST_F(LibraryLadderStepsTest, SharedStepsGiveWhatSeparateRunsGive) {
  const std::string note = value(
      "SELECT n.id FROM notes n WHERE EXISTS (SELECT 1 FROM note_links l WHERE l.note_id = n.id) ORDER BY "
      "n.updated_at DESC LIMIT 1");
  // The longest body gives the shrinking character budgets the most to cut.
  const std::string longNote = value("SELECT id FROM notes ORDER BY length(body) DESC LIMIT 1");
  // The session with the most linked notes gives the item limits the most to cut.
  const std::string linkedSession =
      value("SELECT session_id FROM note_links GROUP BY session_id ORDER BY COUNT(*) DESC LIMIT 1");
  const std::string attachment = value(
      "SELECT a.id FROM attachments a WHERE EXISTS (SELECT 1 FROM note_chunks c WHERE c.attachment_id = a.id) ORDER BY "
      "a.created_at DESC LIMIT 1");
  // Taken from stored text, so the term is sure to occur in a chunk. `substr` counts characters
  // rather than bytes, so a Japanese character is not split.
  const std::string term = value("SELECT word FROM (SELECT substr(text, 1, 2) AS word FROM note_chunks "
                                 "WHERE length(text) > 20 LIMIT 1)");
  // Ties in the count are settled by name, so the same store gives the same company each time.
  const std::string company = value(
      "SELECT company FROM brain_items WHERE company IS NOT NULL AND company <> '' GROUP BY company ORDER BY COUNT(*) "
      "DESC, company LIMIT 1");
  const std::string brainItem = value("SELECT id FROM brain_items ORDER BY updated_at DESC LIMIT 1");
  const std::string counterpart = value(
      "SELECT counterpart FROM sessions WHERE counterpart IS NOT NULL GROUP BY counterpart ORDER BY COUNT(*) DESC, "
      "counterpart LIMIT 1");
  // The counterpart's node, as the connections tool names it.
  auto named = runner().run(MCPToolName::getConnections, {{"name", counterpart}}, 5000, 50);
  ASSERT_TRUE(named.has_value());
  const json page = json::parse(named->object.written().text());
  // Stops here if the name led to no single node object, before an id is read from it.
  ASSERT_TRUE(page.at("node").is_object());
  const std::string counterpartID = page.at("node").at("id").get<std::string>();

  const std::vector<std::pair<MCPToolName, json>> calls{
      {MCPToolName::searchNotes, {{"terms", {term}}}},
      {MCPToolName::searchNotes, {{"terms", {term}}, {"limit", 7}}},
      {MCPToolName::listNotes, json::object()},
      {MCPToolName::getNote, {{"note_id", note}}},
      {MCPToolName::getNote, {{"note_id", longNote}}},
      {MCPToolName::getNote, {{"session_id", linkedSession}}},
      {MCPToolName::getAttachmentText, {{"attachment_id", attachment}}},
      {MCPToolName::lookUpBrain, {{"task", company + "への見積を確かめる"}, {"company", company}}},
      {MCPToolName::lookUpBrain,
       {{"task", company + "への見積を確かめる"}, {"company", company}, {"include_references", true}}},
      {MCPToolName::listBrainItems, json::object()},
      {MCPToolName::listBrainItems, {{"company", company}}},
      {MCPToolName::getBrainItem, {{"brain_item_id", brainItem}}},
      {MCPToolName::getConnections, {{"name", counterpart}}},
      {MCPToolName::getConnections, {{"id", counterpartID}}},
      {MCPToolName::getConnectionTimeline, {{"id", counterpartID}}},
      {MCPToolName::listWorkflowResults, json::object()},
      {MCPToolName::listWorkflowResults, {{"period", "2026-01-01..2026-12-31"}}},
  };
  for (const auto& [tool, arguments] : calls) {
    SCOPED_TRACE(std::string(rawValue(tool)) + " " + arguments.dump());
    // Lives through all the steps of one call, so later steps can use what earlier ones read;
    // `alone` below is made anew for each step.
    const MCPToolRunner shared = runner();
    std::optional<std::string> previous;
    for (const auto& [budget, limit] : kSteps) {
      const MCPToolRunner alone = runner();
      auto expected = alone.run(tool, arguments, budget, limit);
      auto actual = shared.runStep(tool, arguments, budget, limit);
      ASSERT_TRUE(expected.has_value());
      ASSERT_TRUE(actual.has_value());
      // Compared as the texts the client would get.
      const std::string expectedText = expected->object.written().text();
      // A step may say it repeats the last one instead of giving its page. That claim is tested
      // against the separate runs: this step's expected text must equal the one before. At the
      // first step `previous` is empty and equals no text, so a repeat claimed there fails.
      if (actual->repeatsLastStep) {
        EXPECT_EQ(expectedText, previous);
      } else {
        EXPECT_EQ(actual->object.written().text(), expectedText);
        EXPECT_EQ(actual->itemCount, expected->itemCount);
      }
      // Set after either branch and from the separate run, so in a row of repeats each step is
      // held against the one just before it.
      previous = expectedText;
    }
  }
}

}  // namespace
}  // namespace nuvaro::mcp
