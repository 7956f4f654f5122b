// The memory-changing tools through the running program with the test as
// the host application: it runs the store's request box over the same data
// folder, so each change travels request file → box → store → result file
// → answer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "mcp/server/tests/e2e_client.h"
#include "store/memory/brain_importer.h"
#include "store/memory/brain_request_box.h"
#include "store/reader/brain_reads.h"
#include "store/reader/brain_rows.h"

namespace nuvaro::mcp::e2e {
namespace {

// Seeds four claims straight into the store, then sends add, resolve and forget through the client
// while a background thread runs the request box on the same store. The claims form two pairs that
// share a topic: in the first one item replaces the other, in the second the later item waits as a
// conflict. After each applied change the test reads the store directly, so an answer is checked
// against what was written. The seeding comes before the host and the client start, and the client
// finishes before the request folder is examined. Times are the system clock shifted from the 1970
// epoch to the 2001 epoch.
platform::Date realNow() {
  const auto since1970 = std::chrono::system_clock::now().time_since_epoch();
  return std::chrono::duration<double>(since1970).count() - platform::kSecondsFrom1970To2001;
}

// Builds an import of a single standing claim, dated 3600 seconds back so that it lies an hour in
// the past when it is imported.
core::BrainSource source(std::string id, std::string statement, std::string topic, bool supersedes = false) {
  core::BrainSource result;
  result.origin = {"codex", std::move(id), 1, realNow() - 3600, false};
  result.summary = "e2e";
  // Read back from the origin because `id` has already been moved from. Sources with different ids
  // therefore also carry different hashes.
  result.contentHash = result.origin.externalID;
  core::BrainClaim claim;
  claim.statement = std::move(statement);
  claim.topic = std::move(topic);
  claim.durability = core::BrainDurability::standing;
  claim.supersedes = supersedes;
  result.claims = {claim};
  return result;
}

// The request box run every few milliseconds on its own thread.
class Host {
 public:
  // One pass of the box, then a pause of 5 ms, until the destructor sets the flag. The gate is
  // fixed at allowed for the whole test.
  explicit Host(std::shared_ptr<store::Store> store)
      : box_(std::move(store)), thread_([this] {
          while (!stop_) {
            box_.process(store::BrainRequestGate::allowed, realNow());
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
          }
        }) {}
  ~Host() {
    // The flag has to be set before the join, which would otherwise wait for a loop that does not
    // end. Without the join, destroying a running std::thread would terminate the process.
    stop_ = true;
    thread_.join();
  }

 private:
  store::BrainRequestBox box_;
  std::atomic<bool> stop_ = false;
  // Declared last: members are initialized in declaration order, and the thread uses `box_` and
  // `stop_` as soon as it starts.
  std::thread thread_;
};

TEST(E2EMemoryHostTest, AddResolveAndForgetAreAppliedByTheRequestBox) {
  DataHome home;
  auto opened = store::Store::openInDataFolder(home.dataFolder());
  ASSERT_TRUE(opened.has_value());
  std::shared_ptr<store::Store> store = *opened;
  const platform::Date now = realNow();
  // Imports one source and hands back the id of its first item. EXPECT is used because ASSERT
  // returns nothing, which a lambda with a result does not allow; a failed import is recorded and
  // gives a default UUID.
  auto first = [&](const core::BrainSource& brainSource) {
    auto imported = store::importBrainSource(*store, brainSource, now);
    EXPECT_TRUE(imported.has_value() && !imported->itemIDs.empty());
    return imported ? imported->itemIDs.at(0) : platform::UUID();
  };
  // The order of the imports matters. `replacing` is marked as superseding and follows `restored`
  // on the same topic, so it takes that item's place. `pending` follows `target` without the mark,
  // so it is held for a decision as a conflict.
  const platform::UUID restored = first(source("e2e-a", "連絡は朝九時までに返す", "e2e連絡"));
  const platform::UUID replacing = first(source("e2e-b", "連絡は昼までに返す", "e2e連絡", true));
  const platform::UUID target = first(source("e2e-c", "議事録は当日中に送る", "e2e議事録"));
  const platform::UUID pending = first(source("e2e-d", "議事録は翌日に送る", "e2e議事録"));

  // Declared before the client and so destroyed after it: the box keeps running for as long as the
  // client exists.
  Host host(store);
  Client client(home.path());
  const store::StoreReader reader(store);

  const json added = structuredContent(client.call("nuvaro_add_brain_item",
                                         {{"kind", "decision"}, {"statement", "見積は税込で出す"}, {"topic", "e2e見積"}}));
  ASSERT_EQ(added["outcome"], "applied") << added.dump();
  EXPECT_EQ(added["status"], "active");
  const auto addedID = platform::UUID::parse(added["brain_item_id"].get<std::string>());
  ASSERT_TRUE(addedID);
  auto addedItem = store::brainItem(reader, *addedID, realNow());
  ASSERT_TRUE(addedItem.has_value() && addedItem->has_value());
  EXPECT_EQ((*addedItem)->statement, "見積は税込で出す");
  EXPECT_EQ((*addedItem)->sources.at(0).service, "nuvaro-mcp");

  // The detail is read first because the decision has to send back the `updated_at` it was based
  // on.
  const json detail = structuredContent(client.call("nuvaro_get_brain_item", {{"brain_item_id", pending.text()}}));
  ASSERT_EQ(detail["items"].size(), 1u) << detail.dump();
  const json& pendingRecord = detail["items"][0];
  EXPECT_EQ(pendingRecord["item"]["review_reason"], "conflict");
  EXPECT_EQ(pendingRecord["is_activatable"], true);
  ASSERT_EQ(pendingRecord["replacement_targets"].size(), 1u);
  EXPECT_EQ(pendingRecord["replacement_targets"][0]["brain_item_id"], target.text());
  const json resolved = structuredContent(client.call("nuvaro_resolve_brain_item",
                                            {{"decision", "activate"},
                                             {"brain_item_id", pending.text()},
                                             {"expected_updated_at", pendingRecord["item"]["updated_at"]},
                                             {"replacing", {target.text()}}}));
  ASSERT_EQ(resolved["outcome"], "applied") << resolved.dump();
  // The replacement has two sides, and both are checked in the store: the pending item is active
  // and the one it conflicted with is superseded.
  EXPECT_EQ(store::brainItem(reader, pending, realNow())->value().status, core::BrainEffectiveStatus::active);
  EXPECT_EQ(store::brainItem(reader, target, realNow())->value().status, core::BrainEffectiveStatus::superseded);

  const json active = structuredContent(client.call("nuvaro_get_brain_item", {{"brain_item_id", replacing.text()}}));
  ASSERT_EQ(active["items"].size(), 1u) << active.dump();
  // The detail announces before the forget which statement would come back, here the one that
  // `replacing` took over from.
  EXPECT_EQ(active["items"][0]["forget_effects"]["restores"], "連絡は朝九時までに返す");
  const json forgotten = structuredContent(client.call("nuvaro_forget_brain_item",
                                             {{"brain_item_id", replacing.text()},
                                              {"expected_updated_at", active["items"][0]["item"]["updated_at"]},
                                              {"expected_status", "active"}}));
  ASSERT_EQ(forgotten["outcome"], "applied") << forgotten.dump();
  EXPECT_EQ(forgotten["restored"], "連絡は朝九時までに返す");
  EXPECT_EQ(store::brainItem(reader, restored, realNow())->value().status, core::BrainEffectiveStatus::active);
  EXPECT_EQ(store::brainItem(reader, replacing, realNow())->value().status, core::BrainEffectiveStatus::forgotten);

  // A second forget of the same item no longer finds it.
  const json again = structuredContent(client.call("nuvaro_forget_brain_item",
                                         {{"brain_item_id", replacing.text()},
                                          {"expected_updated_at", active["items"][0]["item"]["updated_at"]},
                                          {"expected_status", "active"}}));
  // The request repeats the `updated_at` from before the first forget, yet the reason is not_found
  // and not a changed item.
  EXPECT_EQ(again["outcome"], "refused");
  EXPECT_EQ(again["reason"], "not_found");
  EXPECT_EQ(client.finish(), 0);
  // Every request was collected; nothing is left in the folder.
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(home.dataFolder() / "brain-requests")) {
    // The results folder lives among the request files, so it is left out here and checked
    // separately below.
    if (entry.path().filename() != "results") left.push_back(entry.path().filename().string());
  }
  EXPECT_TRUE(left.empty());
  EXPECT_TRUE(std::filesystem::is_empty(home.dataFolder() / "brain-requests" / "results"));
}

}  // namespace
}  // namespace nuvaro::mcp::e2e
