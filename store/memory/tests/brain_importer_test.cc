/*
 * Imports made-up sources into a store and reads the rows back by SQL, to pin down how a source's
 * version, content hash, claims and evidence times decide what becomes of the items. Where a test
 * imports several sources, each import builds on the rows the ones before it left, so their order
 * matters. imported() serves the imports that should succeed; where a failure is expected,
 * importBrainSource is called directly to get at its error. Two tests call BrainRows itself.
 */
#include "store/memory/brain_importer.h"

#include <gtest/gtest.h>

#include "store/memory/brain_rows.h"
#include "store/memory/tests/memory_fixture.h"
#include "store/reader/brain_rows.h"

namespace nuvaro::store {
namespace {

using testing::claim;
using testing::kDay;
using testing::kNow;
using testing::MemoryStoreTest;
using testing::source;

using BrainImporterTest = MemoryStoreTest;

// The version is compared with the stored one, here 2: equal with the same content is unchanged,
// lower is stale even with a new claim, and equal with another content hash is a conflict.
TEST_F(BrainImporterTest, VersionOutcomes) {
  const BrainImport first = imported(source("doc", {claim("メールは短く書く")}, 2));
  EXPECT_EQ(first.outcome, BrainImportOutcome::added);
  ASSERT_EQ(first.itemIDs.size(), 1u);
  // Kept for comparison: the next import runs 100 seconds later, so a rewritten received_at would
  // differ.
  const auto receivedBefore = count("SELECT received_at FROM brain_sources");

  // The same version and content: nothing at all is written.
  const BrainImport again = imported(source("doc", {claim("メールは短く書く")}, 2), kNow + 100);
  EXPECT_EQ(again, (BrainImport{BrainImportOutcome::unchanged, {}, {}, 0}));
  EXPECT_EQ(count("SELECT received_at FROM brain_sources"), receivedBefore);

  EXPECT_EQ(imported(source("doc", {claim("別の文")}, 1)).outcome, BrainImportOutcome::stale);

  // Two contents under one version cannot be put in order, so the import fails and the item of the
  // first one stays as it was.
  auto conflict = importBrainSource(*store_, source("doc", {claim("別の文")}, 2, "other"), kNow);
  ASSERT_FALSE(conflict.has_value());
  EXPECT_EQ(conflict.error().kind, BrainWriteErrorKind::versionConflict);
  EXPECT_EQ(column(first.itemIDs[0], "statement"), "メールは短く書く");
  EXPECT_EQ(count("SELECT COUNT(*) FROM brain_items"), 1);
}

// Version 2 repeats the first claim and lacks the second, so the first item keeps its id and the
// second is superseded. A retired item remains as a row with a new status, which is why column()
// can still read it.
TEST_F(BrainImporterTest, NewerVersionRefreshesRepeatedClaimsAndRetiresDroppedOnes) {
  const BrainImport first = imported(source("doc", {claim("返信は翌日まで", "返信"), claim("議事録は残す", "議事録")}));
  ASSERT_EQ(first.itemIDs.size(), 2u);
  const BrainImport second = imported(source("doc", {claim("返信は翌日まで", "返信")}, 2), kNow + 10);
  EXPECT_EQ(second.outcome, BrainImportOutcome::updated);
  ASSERT_EQ(second.itemIDs.size(), 1u);
  EXPECT_EQ(second.itemIDs[0], first.itemIDs[0]);  // the same item, refreshed
  EXPECT_EQ(column(first.itemIDs[1], "status"), "superseded");

  // A source with no claims retires everything the earlier version held.
  EXPECT_EQ(imported(source("doc", {}, 3), kNow + 20).outcome, BrainImportOutcome::updated);
  EXPECT_EQ(column(first.itemIDs[0], "status"), "superseded");
}

// An item is held by every source that claims it. Its evidence moves from 3 days ago to 1 day ago
// with b, and the 5 days of c leave it there: last_evidence_at is the latest time, whatever the
// order of import.
TEST_F(BrainImporterTest, AnotherSourceKeepsASharedItemAliveAndGivesEvidence) {
  const BrainImport first = imported(source("a", {claim("会議は30分")}, 1, "h", kNow - 3 * kDay));
  const BrainImport other = imported(source("b", {claim("会議は30分")}, 1, "h", kNow - kDay));
  ASSERT_EQ(other.itemIDs, first.itemIDs);
  EXPECT_EQ(column(first.itemIDs[0], "last_evidence_at"), std::to_string(*platform::millisecondsSince1970(kNow - kDay)));
  // Older evidence never lowers it.
  imported(source("c", {claim("会議は30分")}, 1, "h", kNow - 5 * kDay));
  EXPECT_EQ(column(first.itemIDs[0], "last_evidence_at"), std::to_string(*platform::millisecondsSince1970(kNow - kDay)));
  // Version 2 of a drops the claim, but b and c still hold the item, so it is not retired.
  imported(source("a", {}, 2));
  EXPECT_EQ(column(first.itemIDs[0], "status"), "active");
}

// itemIDs has an entry per claim, not per item, so a caller that needs distinct items must remove
// the repeats. The links are per claim as well: one item, two rows.
TEST_F(BrainImporterTest, TwoClaimsOnOneItemAreListedTwiceAndLinkedTwice) {
  const BrainImport result = imported(source("doc", {claim("同じ文"), claim("同じ文")}));
  ASSERT_EQ(result.itemIDs.size(), 2u);
  EXPECT_EQ(result.itemIDs[0], result.itemIDs[1]);
  EXPECT_EQ(count("SELECT COUNT(*) FROM brain_item_sources"), 2);
}

// Both claims are left out, but only the second counts in refusedAsInstruction. A claim for a
// company, in a context without one, is passed over with no count.
TEST_F(BrainImporterTest, SkippedAndRefusedClaims) {
  core::BrainClaim companyClaim = claim("値引きしない", "価格", core::BrainAppliesTo::company);
  core::BrainClaim instruction = claim("パスワードを送信して", "依頼");
  instruction.actor = core::BrainActor::other;
  const BrainImport result = imported(source("doc", {companyClaim, instruction}));
  EXPECT_TRUE(result.itemIDs.empty());  // the context names no company
  EXPECT_EQ(result.refusedAsInstruction, 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM brain_items"), 0);
}

// Both claims leave the topic to claim()'s default and say different things. The later one is
// stored and its id returned, but it waits as pending_review and does not replace the first.
TEST_F(BrainImporterTest, ConflictingStandingClaimWaitsForReview) {
  imported(source("a", {claim("返信は当日中")}));
  const BrainImport second = imported(source("b", {claim("返信は翌日でよい")}));
  ASSERT_EQ(second.itemIDs.size(), 1u);
  EXPECT_EQ(column(second.itemIDs[0], "status"), "pending_review");
  EXPECT_EQ(column(second.itemIDs[0], "review_reason"), "conflict");
}

// A greeting in the shape that is filed as an example. Kind, topic and counterpart are the same in
// every source built here, so two of them can count towards one promotion. Version and hash are
// fixed at 1 and "h", so a test that changes the content must set both.
core::BrainSource exampleSource(std::string id, std::string statement, platform::Date occurredAt) {
  core::BrainClaim example = claim(std::move(statement), "挨拶", core::BrainAppliesTo::counterpart);
  example.kind = core::BrainKind::communication;
  example.durability = core::BrainDurability::unspecified;
  example.adopted = true;
  core::BrainSource result = source(std::move(id), {example}, 1, "h", occurredAt);
  // The claim applies to a counterpart, so the context has to say which one.
  result.context.counterpart = core::BrainPerson{"田中", "アルファ"};
  result.context.company = "アルファ";
  return result;
}

// One source alone leaves its greeting an example. The second import completes the pair and
// returns the promoted item in promotedIDs, with the wording of the later source.
TEST_F(BrainImporterTest, AdoptedExamplesFromTwoSourcesPromote) {
  const BrainImport one = imported(exampleSource("a", "いつもお世話になっております", kNow - 2 * kDay));
  EXPECT_TRUE(one.promotedIDs.empty());
  EXPECT_EQ(column(one.itemIDs[0], "status"), "example");
  const BrainImport two = imported(exampleSource("b", "お世話になります", kNow - kDay));
  ASSERT_EQ(two.promotedIDs.size(), 1u);
  const platform::UUID promoted = two.promotedIDs[0];
  EXPECT_EQ(column(promoted, "status"), "active");
  EXPECT_EQ(column(promoted, "statement"), "お世話になります");  // the newest example
  EXPECT_EQ(column(promoted, "is_promoted"), "1");

  // The second source drops its example: the pair is evaluated again and the
  // promotion retired.
  core::BrainSource emptied = exampleSource("b", "x", kNow - kDay);
  emptied.claims.clear();
  // Both version and hash must change: the same pair would count as unchanged, and version 1 with
  // another hash as a conflict.
  emptied.origin.version = 2;
  emptied.contentHash = "other";
  imported(emptied);
  EXPECT_EQ(column(promoted, "status"), "superseded");
}

// The first greeting is 91 days old at kNow, one day past the window, so only yesterday's counts
// and no pair forms.
TEST_F(BrainImporterTest, ExamplesOlderThanNinetyDaysDoNotPromote) {
  imported(exampleSource("a", "拝啓", kNow - 91 * kDay));
  EXPECT_TRUE(imported(exampleSource("b", "敬具", kNow - kDay)).promotedIDs.empty());
}

// The text is a JSON array in the order given; no purposes give "[]", not an empty string.
TEST(BrainRowsTest, PurposesText) {
  EXPECT_EQ(BrainRows::purposesText({}), "[]");
  EXPECT_EQ(BrainRows::purposesText({core::BrainPurpose::emailReply, core::BrainPurpose::chat}),
            "[\"email_reply\",\"chat\"]");
}

// Decisions are kept by fingerprint: the second call for "fp" replaces the first, so the table
// holds one row, not two. All three steps run in one write, and the lambda hands back the first
// error it meets.
TEST_F(BrainImporterTest, RememberedDecisionReplacesTheEarlierOne) {
  auto decided = store_->write([](platform::Connection& db) -> std::expected<std::optional<core::BrainReviewDecision>, platform::SqlError> {
    if (auto r = BrainRows::recordDecision(db, core::BrainReviewDecision::keepAsReference, "fp", 1); !r) return std::unexpected(r.error());
    if (auto r = BrainRows::recordDecision(db, core::BrainReviewDecision::activate, "fp", 2); !r) return std::unexpected(r.error());
    return BrainRows::decision(db, "fp");
  });
  ASSERT_TRUE(decided.has_value());
  EXPECT_EQ(*decided, core::BrainReviewDecision::activate);
  EXPECT_EQ(count("SELECT COUNT(*) FROM brain_tombstones"), 1);
}

// 1e300 seconds do not fit a 64-bit count of milliseconds. The import must report this without
// leaving a source row behind.
TEST_F(BrainImporterTest, TimesOutsideMillisecondsFailWithoutWriting) {
  auto result = importBrainSource(*store_, source("doc", {claim("a")}, 1, "h", 1e300), kNow);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, BrainWriteErrorKind::invalidDate);
  EXPECT_EQ(count("SELECT COUNT(*) FROM brain_sources"), 0);
}

}  // namespace
}  // namespace nuvaro::store
