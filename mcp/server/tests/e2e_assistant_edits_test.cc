// The host's commitment changes and counterpart renames, written through the
// store library beside a running nuvaro-mcp, as the next tool calls see them.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "mcp/server/tests/e2e_client.h"
#include "store/schema/enriched_action_items.h"
#include "store/writer/commitment_writes.h"
#include "store/writer/store.h"

namespace nuvaro::mcp::e2e {
namespace {

constexpr platform::Date kEditTime = 820'000'000;  // 2026-12-27

// Makes one call and asks for no further page, so the set holds just what that reply lists.
// structured() fails the test if the tool reports an error.
std::set<std::string> openItemIDs(Client& client) {
  const json page = structured(client.call("nuvaro_list_action_items", {{"status", "open"}, {"owner", "any"}}));
  std::set<std::string> ids;
  for (const json& item : page.at("items")) ids.insert(item.at("action_item_id").get<std::string>());
  return ids;
}

TEST(E2EAssistantEditsTest, ACompletedOrDismissedCommitmentLeavesTheOpenListUntilItIsUndone) {
  DataHome home;
  Client client(home.path());
  client.initialize();
  const std::set<std::string> before = openItemIDs(client);
  // Two different ids are dereferenced below, so a smaller set has to stop the test here.
  ASSERT_GE(before.size(), 2u);
  auto store = store::Store::open(home.database());
  ASSERT_TRUE(store.has_value());

  const std::string completed = *before.begin();
  const std::string dismissed = *std::next(before.begin());
  std::vector<std::string> messages;
  for (const auto& [item, change] : {std::pair{completed, store::CommitmentChange::complete()},
                                     std::pair{dismissed, store::CommitmentChange::dismiss()}}) {
    // Items written by enrichment have their threads; one made otherwise gets one here.
    ASSERT_TRUE((*store)->write([&](platform::Connection& db) {
      return store::ensureCommitmentThread(db, item, 0);
    }).has_value());
    auto message = store::changeCommitment(**store, item, change, kEditTime);
    ASSERT_TRUE(message.has_value()) << item;
    // Kept in loop order: the front message belongs to the completion, the back one to the
    // dismissal.
    messages.push_back(*message);
  }
  // Asked of the same server process that answered before the edits, so an answer it had kept from
  // then would fail here.
  std::set<std::string> after = openItemIDs(client);
  EXPECT_FALSE(after.contains(completed));
  EXPECT_FALSE(after.contains(dismissed));

  auto undone = store::undoCommitmentChange(**store, messages.front(), kEditTime + 1);
  ASSERT_TRUE(undone.has_value());
  // The outer check covers a store error; this one covers the flag that the call returns on
  // success.
  EXPECT_TRUE(*undone);
  after = openItemIDs(client);
  EXPECT_TRUE(after.contains(completed));
  // Undoing one change must not bring back the item of the other.
  EXPECT_FALSE(after.contains(dismissed));
  EXPECT_EQ(client.finish(), 0);
}

TEST(E2EAssistantEditsTest, ARenamedCounterpartIsFoundUnderItsNewName) {
  DataHome home;
  Client client(home.path());
  client.initialize();
  const json sessions = structured(client.call("nuvaro_list_sessions"));
  std::string counterpart;
  for (const json& session : sessions.at("items")) {
    // The key is tested first because operator[] on a const json object must not be given a
    // missing key.
    if (session.contains("counterpart") && session["counterpart"].is_string()) {
      counterpart = session["counterpart"].get<std::string>();
      break;
    }
  }
  ASSERT_FALSE(counterpart.empty()) << "no generated session names a counterpart";
  auto store = store::Store::open(home.database());
  ASSERT_TRUE(store.has_value());
  // The padding is deliberate: the checks below expect the name without its outer spaces.
  auto renamed = store::renameCounterpart(**store, counterpart, "  Renamed Partners  ");
  ASSERT_TRUE(renamed.has_value());
  EXPECT_GT(*renamed, 0);

  const json found = structured(client.call("nuvaro_list_sessions", {{"counterpart", "Renamed Partners"}}));
  // With an empty list the loop below would check nothing and pass.
  ASSERT_FALSE(found.at("items").empty());
  for (const json& session : found["items"]) EXPECT_EQ(session.at("counterpart"), "Renamed Partners");
  EXPECT_TRUE(structured(client.call("nuvaro_list_sessions", {{"counterpart", counterpart}})).at("items").empty());
  EXPECT_EQ(client.finish(), 0);
}

}  // namespace
}  // namespace nuvaro::mcp::e2e
