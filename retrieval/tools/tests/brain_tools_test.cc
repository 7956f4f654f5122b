// The memory read tools over items written by the store's importer.
#include "retrieval/tools/brain_tools.h"

#include <gtest/gtest.h>

#include "retrieval/tools/tests/tool_fixtures.h"
#include "store/memory/brain_importer.h"

namespace nuvaro::retrieval {
namespace {

using core::BrainAppliesTo;

// Fills the store through the importer instead of writing rows directly, so an item's state, such
// as pending or replaced, comes from the import itself. The order in which a test adds its claims
// therefore matters. The clock is the one the tools use, so import and reading agree on the time.
class BrainToolsTest : public testing::ToolTest {
 protected:
  platform::Date now() const { return tools().now; }

  // Imports one source of one standing claim by the user.
  platform::UUID add(std::string id, std::string statement, std::string topic,
                     BrainAppliesTo appliesTo = BrainAppliesTo::global, std::optional<std::string> company = {},
                     bool confidential = false, bool supersedes = false) {
    core::BrainClaim claim;
    claim.statement = std::move(statement);
    claim.topic = std::move(topic);
    claim.durability = core::BrainDurability::standing;
    claim.appliesTo = appliesTo;
    claim.supersedes = supersedes;
    core::BrainSource source;
    // The id serves as part of the origin and as the content hash, so calls with different ids
    // import different sources.
    source.origin = {"codex", id, 1, now() - 3600, false};
    source.context.company = std::move(company);
    source.confidentiality =
        confidential ? core::BrainConfidentiality::customerConfidential : core::BrainConfidentiality::normal;
    source.claims = {claim};
    source.summary = "s";
    source.contentHash = id;
    auto imported = store::importBrainSource(*store_, source, now());
    EXPECT_TRUE(imported.has_value() && !imported->itemIDs.empty());
    // A failed import has already been recorded above, and the nil id lets the test carry on. An
    // import that succeeds without items throws at at(0).
    return imported ? imported->itemIDs.at(0) : platform::UUID();
  }
};

TEST_F(BrainToolsTest, ListPagesFollowTheItemLimitAndReachEveryItem) {
  for (int index = 0; index < 7; ++index) add("s" + std::to_string(index), "方針" + std::to_string(index), "t");
  std::set<platform::UUID> seen;
  BrainItemListArguments arguments;
  // Seven items at three a page need at least three pages. The bound of 10 ends the loop if a
  // cursor keeps coming back, and the failed insert of a repeated id would show a page that
  // overlaps an earlier one.
  for (int page = 0; page < 10; ++page) {
    auto result = listBrainItems(tools(5000, 3), arguments);
    ASSERT_TRUE(result.has_value());
    EXPECT_LE(result->items.size(), 3u);
    for (const BrainItemRecord& record : result->items) EXPECT_TRUE(seen.insert(record.brainItemID).second);
    if (!result->nextCursor) break;
    arguments.cursor = result->nextCursor;
  }
  EXPECT_EQ(seen.size(), 7u);
  // A malformed cursor is refused, not treated as a request for the first page.
  arguments.cursor = "not a cursor";
  EXPECT_EQ(listBrainItems(tools(), arguments).error().kind, ToolError::Kind::cursor);
}

TEST_F(BrainToolsTest, ConfidentialItemsNeedTheirCompany) {
  add("a", "値引きは5%まで", "価格", BrainAppliesTo::company, "株式会社アルファ", true);
  BrainItemListArguments arguments;
  // Without the company the list is empty but still a success, so the caller is not told that
  // something was held back. The name given next differs in form from the stored one and is still
  // recognised.
  EXPECT_TRUE(listBrainItems(tools(), arguments)->items.empty());
  arguments.company = "アルファ社";
  EXPECT_EQ(listBrainItems(tools(), arguments)->items.size(), 1u);
}

TEST_F(BrainToolsTest, DetailOfAPendingItemWithAWithheldTargetIsNotActivatable) {
  const platform::UUID target = add("a", "見積は当日", "見積", BrainAppliesTo::company, "アルファ", true);
  // Same topic and company as the first claim, and not marked as superseding it, so this import
  // ends up pending with the reason "conflict". It must come second for that.
  const platform::UUID pending = add("b", "見積は翌日", "見積", BrainAppliesTo::company, "アルファ");
  auto hidden = getBrainItem(tools(), pending, std::nullopt);
  ASSERT_TRUE(hidden.has_value());
  ASSERT_EQ(hidden->items.size(), 1u);
  EXPECT_EQ(hidden->items[0].item.reviewReason, "conflict");
  // The pending item itself is readable, but its target is confidential and no company was given.
  // The target is left out, and the item cannot be activated while the caller cannot see what it
  // would replace.
  EXPECT_TRUE(hidden->items[0].replacementTargets.empty());
  EXPECT_FALSE(hidden->items[0].isActivatable);

  auto shown = getBrainItem(tools(), pending, std::string("アルファ"));
  ASSERT_TRUE(shown.has_value());
  ASSERT_EQ(shown->items.at(0).replacementTargets.size(), 1u);
  EXPECT_EQ(shown->items[0].replacementTargets[0].brainItemID, target);
  EXPECT_TRUE(shown->items[0].isActivatable);

  // An unknown id is a successful answer with a stop reason, not an error.
  auto missing = getBrainItem(tools(), platform::UUID::random(), std::nullopt);
  EXPECT_EQ(missing->stopReason, "not_found");
  EXPECT_TRUE(missing->items.empty());
}

TEST_F(BrainToolsTest, DetailOfAnItemThatReplacedAnotherNamesWhatForgettingRestores) {
  add("a", "返信は当日中", "返信");
  // The last argument marks this claim as superseding, so it takes the first one's place at once
  // instead of waiting for a decision.
  const platform::UUID newer = add("b", "返信は翌日でよい", "返信", BrainAppliesTo::global, {}, false, true);
  auto detail = getBrainItem(tools(), newer, std::nullopt);
  ASSERT_TRUE(detail.has_value());
  EXPECT_EQ(detail->items.at(0).forgetEffects.restores, "返信は当日中");
  EXPECT_EQ(detail->items[0].replaced, std::vector<std::string>{"返信は当日中"});
}

TEST_F(BrainToolsTest, LookUpStopsRanksAndShrinks) {
  add("a", "見積は税込で出す", "見積");
  add("b", "見積は三日以内に出す", "期限");
  add("c", "見積は上長と決める", "承認");
  BrainLookupArguments arguments;
  // The task shares wording with all three statements, so each one is ranked.
  arguments.task = "見積を出す。税込で、三日以内に、上長と決める";
  auto full = lookUpBrain(tools(), arguments);
  ASSERT_TRUE(full.has_value());
  EXPECT_EQ(full->items.size(), 3u);
  EXPECT_FALSE(full->nextCursor);
  for (const BrainRecord& record : full->items) EXPECT_TRUE(record.isPolicy);

  // A smaller step of the size ladder keeps the best-ranked items.
  auto shrunk = lookUpBrain(tools(1000, 1), arguments);
  ASSERT_TRUE(shrunk.has_value());
  ASSERT_EQ(shrunk->items.size(), 1u);
  EXPECT_EQ(shrunk->items[0].brainItemID, full->items[0].brainItemID);

  arguments.includeReferences = true;
  auto withReferences = lookUpBrain(tools(), arguments);
  ASSERT_TRUE(withReferences.has_value());
  // References that were asked for but not found give an empty list, which differs from the unset
  // value.
  ASSERT_TRUE(withReferences->references);
  EXPECT_TRUE(withReferences->references->empty());

  // The same arguments object is changed step by step, so earlier settings stay in force. With the
  // project added, the answer changes from no_match to scope_required, and the empty task at the
  // end is an error even though the project is still set.
  arguments.task = "議事録を書く";
  EXPECT_EQ(lookUpBrain(tools(), arguments)->stopReason, "no_match");
  arguments.project = "刷新";
  auto scope = lookUpBrain(tools(), arguments);
  EXPECT_EQ(scope->stopReason, "scope_required");
  EXPECT_EQ(scope->candidates, std::vector<BrainNameCandidate>{});
  arguments.task = "";
  EXPECT_EQ(lookUpBrain(tools(), arguments).error().kind, ToolError::Kind::arguments);
}

}  // namespace
}  // namespace nuvaro::retrieval
