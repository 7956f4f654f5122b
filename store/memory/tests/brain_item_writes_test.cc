/*
 * Runs the item writes against a store on disk: claims enter through the importer helper or
 * writeBrainItem, forgetBrainItem and resolveBrainItem then change them, and the outcome is read
 * back from raw columns, tombstone counts and the reader's views. A caller may pass the update
 * time and status it last saw, and a mismatch refuses the write. Tombstones carry a decision
 * forward, so a forgotten statement is stopped when it is imported or written again.
 * BrainResolveTest adds a conflict setup whose items must be imported oldest rule first, then the
 * pending one.
 */
#include "store/memory/brain_item_writes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "store/memory/tests/memory_fixture.h"
#include "store/reader/brain_reads.h"
#include "store/reader/brain_rows.h"

namespace nuvaro::store {
namespace {

using core::BrainEffectiveStatus;
using testing::claim;
using testing::kDay;
using testing::kNow;
using testing::source;

class BrainItemWritesTest : public testing::MemoryStoreTest {
 protected:
  // A null column reads as "0", so the helper gives 0 instead of throwing on an empty optional.
  std::int64_t updatedAt(const platform::UUID& id) { return std::stoll(column(id, "updated_at").value_or("0")); }
};

// Both sources make the same claim in the same scope, so the two items share one fingerprint
// although one is in force and the other awaits review. Forgetting either must reach both.
TEST_F(BrainItemWritesTest, ForgetBlanksEveryItemOfTheFingerprintAndKeepsItOut) {
  const platform::UUID active = imported(source("a", {claim("週報は金曜")})).itemIDs.at(0);
  core::BrainClaim pendingClaim = claim("週報は金曜");
  pendingClaim.durability = core::BrainDurability::unspecified;  // global: pending review
  const platform::UUID pending = imported(source("b", {pendingClaim})).itemIDs.at(0);
  // Were both claims merged into one row, the loop below would check that row twice and show
  // nothing about a second item.
  ASSERT_NE(active, pending);

  auto forgotten = forgetBrainItem(*store_, active, BrainExpectation{updatedAt(active), BrainEffectiveStatus::active},
                                   kNow);
  ASSERT_TRUE(forgotten.has_value());
  EXPECT_TRUE(*forgotten);
  for (const platform::UUID& id : {active, pending}) {
    EXPECT_EQ(column(id, "status"), "forgotten");
    EXPECT_EQ(column(id, "statement"), "");
    // Only the statement is blanked; the topic stays readable on the forgotten row.
    EXPECT_EQ(column(id, "topic"), "返信");
  }
  // Each of the two cited sources gets its own tombstone, while the shared fingerprint needs just
  // one.
  EXPECT_EQ(count("SELECT COUNT(*) FROM brain_tombstones WHERE kind = 'source'"), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM brain_tombstones WHERE kind = 'fingerprint'"), 1);

  // Neither the same source again nor another source brings it back; another scope does.
  EXPECT_TRUE(imported(source("a", {claim("週報は金曜")}, 2)).itemIDs.empty());
  // Source c was not cited by a forgotten item, so the fingerprint tombstone is what keeps it out,
  // not a source tombstone.
  EXPECT_TRUE(imported(source("c", {claim("週報は金曜")})).itemIDs.empty());
  core::BrainSource elsewhere = source("d", {claim("週報は金曜", "返信", core::BrainAppliesTo::company)});
  elsewhere.context.company = "アルファ";
  EXPECT_EQ(imported(elsewhere).itemIDs.size(), 1u);
}

// Whether any column of any table holds `text`.
bool anyTableHolds(Store& store, const std::string& text) {
  // Goes through the schema instead of a fixed table list, so a table added later is searched
  // without a change here. The search stops at the first hit.
  auto found = store.read([&](platform::Connection& db) -> std::expected<bool, platform::SqlError> {
    auto tables = db.prepare("SELECT name FROM sqlite_master WHERE type = 'table'");
    if (!tables) return std::unexpected(tables.error());
    auto names = tables->fetchAll([](platform::Statement& row) { return row.text(0); });
    if (!names) return std::unexpected(names.error());
    for (const std::string& table : *names) {
      auto columns = db.prepare("SELECT name FROM pragma_table_info(?)", table);
      if (!columns) return std::unexpected(columns.error());
      auto columnNames = columns->fetchAll([](platform::Statement& row) { return row.text(0); });
      if (!columnNames) return std::unexpected(columnNames.error());
      for (const std::string& column : *columnNames) {
        // Table and column names cannot be bound as parameters, so they are spliced in within
        // double quotes and only the text is bound. Casting both sides to BLOB makes instr compare
        // bytes whatever type the column holds. A NULL value gives NULL, which is not greater than
        // 0 and so is no hit.
        auto hit = db.prepare("SELECT EXISTS (SELECT 1 FROM \"" + table + "\" WHERE instr(CAST(\"" + column +
                                  "\" AS BLOB), CAST(? AS BLOB)) > 0)",
                              text);
        if (!hit) return std::unexpected(hit.error());
        auto yes = hit->fetchOne([](platform::Statement& row) { return row.boolean(0); });
        if (!yes) return std::unexpected(yes.error());
        if (yes->value_or(false)) return true;
      }
    }
    return false;
  });
  EXPECT_TRUE(found.has_value());
  // A failed search counts as a hit, so a caller expecting the text to be gone cannot pass because
  // of a read error.
  return found.value_or(true);
}

// Covers three origins of a statement: one written directly, one that is the sole claim of a
// source whose summary repeats it, and one of two claims from a shared source. The first two must
// vanish with their copies; the third must go without taking the shared summary along.
TEST_F(BrainItemWritesTest, AForgottenStatementLeavesTheTablesAndTheFile) {
  core::BrainRequest::Add add;
  add.statement = "合言葉はオレンジ色の傘";
  add.topic = "合言葉";
  auto written = writeBrainItem(store_, add, false, kNow);
  ASSERT_TRUE(written.has_value());

  core::BrainSource solo = source("solo", {claim("金庫の番号は左に三回")});
  solo.summary = "金庫の番号は左に三回";  // an inbox line whose one claim is the statement
  const platform::UUID soloItem = imported(solo).itemIDs.at(0);

  core::BrainSource shared = source("shared", {claim("会議室は三階を使う", "会議室"), claim("議事録は当日中", "議事録")});
  shared.summary = "施設と議事録の取り決め";
  const BrainImport sharedItems = imported(shared);
  ASSERT_EQ(sharedItems.itemIDs.size(), 2u);

  // Shows that the search finds a stored statement, without which the later "not found" checks
  // would mean little.
  ASSERT_TRUE(anyTableHolds(*store_, add.statement));
  // With no expectation given, the items are forgotten whatever their update time and status.
  for (const platform::UUID& id : {written->itemID, soloItem, sharedItems.itemIDs[0]}) {
    ASSERT_TRUE(forgetBrainItem(*store_, id, std::nullopt, kNow).value_or(false));
  }
  const std::vector<std::string> gone = {add.statement, "金庫の番号は左に三回", "会議室は三階を使う"};
  for (const std::string& text : gone) EXPECT_FALSE(anyTableHolds(*store_, text)) << text;
  // The source the other item in force still cites keeps its summary.
  EXPECT_TRUE(anyTableHolds(*store_, shared.summary));
  EXPECT_EQ(column(sharedItems.itemIDs[1], "statement"), "議事録は当日中");

  const std::filesystem::path file = folder_ / "nuvaro.sqlite";
  store_.reset();  // the last connection checkpoints the log into the file
  // A remaining -wal file could hold pages that are not in the main file yet, and searching the
  // main file alone would then miss them.
  ASSERT_FALSE(std::filesystem::exists(file.string() + "-wal"));
  std::ifstream in(file, std::ios::binary);
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The kept summary has to be found in the raw bytes first; that shows the file was read and
  // holds searchable text.
  ASSERT_NE(bytes.find(shared.summary), std::string::npos);
  // SQLite can leave the bytes of a deleted or rewritten value in free space inside the file, out
  // of reach of any query, so the tables alone do not settle this.
  for (const std::string& text : gone) EXPECT_EQ(bytes.find(text), std::string::npos) << text;
}

// The update time and the status are both compared. The first case is off by one in time with the
// right status, the second has the right time and the wrong status, and either is enough to
// refuse.
TEST_F(BrainItemWritesTest, ForgetRefusesAChangedExpectation) {
  const platform::UUID id = imported(source("a", {claim("朝会は9時")})).itemIDs.at(0);
  const std::int64_t seen = updatedAt(id);
  struct Case {
    BrainExpectation expectation;
  };
  for (const Case& c : {Case{{seen + 1, BrainEffectiveStatus::active}},
                        Case{{seen, BrainEffectiveStatus::pendingReview}}}) {
    auto result = forgetBrainItem(*store_, id, c.expectation, kNow);
    // A refusal is a successful call that returns false; the error side is not used for it. The
    // unknown id below behaves the same way.
    ASSERT_TRUE(result.has_value());
    EXPECT_FALSE(*result);
  }
  EXPECT_EQ(column(id, "status"), "active");
  auto missing = forgetBrainItem(*store_, platform::UUID::random(), std::nullopt, kNow);
  ASSERT_TRUE(missing.has_value());
  EXPECT_FALSE(*missing);
  // Without an expectation an already forgotten item is forgotten again.
  ASSERT_TRUE(forgetBrainItem(*store_, id, std::nullopt, kNow).value_or(false));
  EXPECT_TRUE(forgetBrainItem(*store_, id, std::nullopt, kNow + 5).value_or(false));
  // The repeated forget is a real write: it moves updated_at on to its own time.
  EXPECT_EQ(updatedAt(id), *platform::millisecondsSince1970(kNow + 5));
}

// The old item shows as superseded because the newer one links to it. Once the newer one is
// forgotten the link no longer counts, and the old item is in force again without being resolved
// itself.
TEST_F(BrainItemWritesTest, ForgettingTheReplacingItemRestoresTheReplacedOne) {
  const platform::UUID old = imported(source("a", {claim("返信は当日中")})).itemIDs.at(0);
  core::BrainClaim replacing = claim("返信は翌日でよい");
  replacing.supersedes = true;
  const platform::UUID newer = imported(source("b", {replacing})).itemIDs.at(0);
  auto detail = brainEntryDetail(reader(), newer, kNow);
  ASSERT_TRUE(detail.has_value() && detail->has_value());
  EXPECT_EQ((*detail)->replacedItemID(), old);
  // The arrow unwraps the read result and value() the item, which may be absent.
  EXPECT_EQ(brainItem(reader(), old, kNow)->value().status, BrainEffectiveStatus::superseded);
  ASSERT_TRUE(forgetBrainItem(*store_, newer, std::nullopt, kNow).value_or(false));
  EXPECT_EQ(brainItem(reader(), old, kNow)->value().status, BrainEffectiveStatus::active);
}

class BrainResolveTest : public BrainItemWritesTest {
 protected:
  // A pending item (conflict with `targets` active items of the same topic,
  // newest evidence first; the later ones are put in force by hand, since
  // the importer would hold them for review).
  platform::UUID pendingItem(int targets) {
    // Evidence dates step back a day each time: with three targets, t0 is dated one day before
    // kNow and t2 three days before, so t0 has the newest evidence.
    for (int index = 0; index < targets; ++index) {
      imported(source("t" + std::to_string(index), {claim("方針" + std::to_string(index))}, 1, "h",
                      kNow - (index + 1) * kDay));
      // The update has no WHERE clause and touches every item. That works because only targets
      // exist at this point; the pending item must be imported after the loop.
      EXPECT_TRUE(store_->write([](platform::Connection& db) {
        return db.run("UPDATE brain_items SET status = 'active', review_reason = NULL");
      }));
    }
    const platform::UUID id = imported(source("p", {claim("新しい方針")})).itemIDs.at(0);
    // With 0 targets nothing conflicts and the item goes straight into force. EXPECT is used since
    // ASSERT needs a function returning void.
    EXPECT_EQ(column(id, "status"), targets > 0 ? "pending_review" : "active");
    return id;
  }
  // Reads the update time when called, so build it after the last change to the row.
  BrainExpectation expectation(const platform::UUID& id) {
    return {updatedAt(id), BrainEffectiveStatus::pendingReview};
  }
};

TEST_F(BrainResolveTest, KeepAsReference) {
  const platform::UUID id = pendingItem(1);
  // The target set may stay empty although an active item conflicts: keeping an item as reference
  // replaces nothing.
  ASSERT_TRUE(resolveBrainItem(*store_, id, core::BrainReviewDecision::keepAsReference, expectation(id), {}, kNow));
  EXPECT_EQ(column(id, "status"), "reference");
  EXPECT_EQ(column(id, "review_reason"), std::nullopt);
  EXPECT_EQ(count("SELECT COUNT(*) FROM brain_tombstones WHERE kind = 'kept_reference'"), 1);
}

// Activation requires the caller to name exactly the items that will be replaced. An item has one
// supersedes link, so the first target is retired through the link and the others by their own
// status column.
TEST_F(BrainResolveTest, ActivateReplacesTheFirstTargetAndRetiresTheOthers) {
  const platform::UUID id = pendingItem(3);
  auto targets = brainReplacementTargets(reader(), id, kNow);
  ASSERT_TRUE(targets.has_value());
  ASSERT_EQ(targets->size(), 3u);
  std::set<platform::UUID> ids;
  for (const auto& target : *targets) ids.insert(target.id);

  std::set<platform::UUID> tooFew = ids;
  // The set is ordered by id, so which target is dropped varies; leaving out any one must be
  // refused as changed.
  tooFew.erase(tooFew.begin());
  auto refused = resolveBrainItem(*store_, id, core::BrainReviewDecision::activate, expectation(id), tooFew, kNow);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, BrainWriteErrorKind::changed);
  EXPECT_EQ(column(id, "status"), "pending_review");

  ASSERT_TRUE(resolveBrainItem(*store_, id, core::BrainReviewDecision::activate, expectation(id), ids, kNow + 1));
  EXPECT_EQ(column(id, "status"), "active");
  EXPECT_EQ(column(id, "supersedes"), (*targets)[0].id.text());
  EXPECT_EQ(column((*targets)[0].id, "status"), "active");  // shown superseded through the link
  EXPECT_EQ(column((*targets)[1].id, "status"), "superseded");
  EXPECT_EQ(column((*targets)[2].id, "status"), "superseded");
  // The first target keeps its stored status, yet its update time moves with the activation
  // because its shown status has changed.
  EXPECT_EQ(updatedAt((*targets)[0].id), updatedAt(id));
  EXPECT_EQ(count("SELECT COUNT(*) FROM brain_tombstones WHERE kind = 'activated'"), 1);
}

// Goes through three refusals: an outdated update time, a review that has lapsed after 91 days so
// that the expected pending status no longer holds, and an item that may not be activated at all.
// The closing count shows that none left a tombstone.
TEST_F(BrainResolveTest, RefusalsWriteNothing) {
  const platform::UUID id = pendingItem(1);
  const std::set<platform::UUID> none;
  auto stale = resolveBrainItem(*store_, id, core::BrainReviewDecision::keepAsReference,
                                {updatedAt(id) + 1, BrainEffectiveStatus::pendingReview}, none, kNow);
  ASSERT_FALSE(stale.has_value());
  EXPECT_EQ(stale.error().kind, BrainWriteErrorKind::changed);
  auto expired = resolveBrainItem(*store_, id, core::BrainReviewDecision::keepAsReference, expectation(id), none,
                                  kNow + 91 * kDay);
  ASSERT_FALSE(expired.has_value());
  EXPECT_EQ(expired.error().kind, BrainWriteErrorKind::changed);

  core::BrainSource confidential = source("c", {claim("秘密の方針", "機密")});
  confidential.confidentiality = core::BrainConfidentiality::customerConfidential;
  const platform::UUID notActivatable = imported(confidential).itemIDs.at(0);
  // A global claim from a customer-confidential source is held under this reason, and activating
  // it gives notActivatable, not changed: reloading the item would not help the caller.
  EXPECT_EQ(column(notActivatable, "review_reason"), "confidential_to_global");
  auto refused = resolveBrainItem(*store_, notActivatable, core::BrainReviewDecision::activate,
                                  expectation(notActivatable), none, kNow);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, BrainWriteErrorKind::notActivatable);
  EXPECT_EQ(count("SELECT COUNT(*) FROM brain_tombstones"), 0);
}

TEST_F(BrainItemWritesTest, WriteBrainItemOfAForgottenStatementStoresNothing) {
  core::BrainRequest::Add add;
  add.statement = "資料は前日に送る";
  add.topic = "資料";
  auto written = writeBrainItem(store_, add, false, kNow);
  ASSERT_TRUE(written.has_value());
  EXPECT_EQ(written->status, BrainEffectiveStatus::active);
  ASSERT_TRUE(forgetBrainItem(*store_, written->itemID, std::nullopt, kNow).value_or(false));
  // The same request now ends in an error of kind forgotten, so the caller can tell this from a
  // failed write.
  auto again = writeBrainItem(store_, add, false, kNow);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().kind, BrainItemWriteError::Kind::forgotten);
}

}  // namespace
}  // namespace nuvaro::store

namespace nuvaro::store {
namespace {

TEST_F(BrainItemWritesTest, WriteBrainItemActivatesAPendingItemWhenAsked) {
  const platform::UUID earlier = imported(testing::source("a", {testing::claim("議事録は当日中")})).itemIDs.at(0);
  core::BrainRequest::Add add;
  add.statement = "議事録は翌日でよい";
  // This is the topic claim() fills in by default, so the new statement conflicts with the earlier
  // item.
  add.topic = "返信";
  // Passing true asks for activation in the same call. The earlier item is then replaced, which
  // the supersedes link below shows.
  auto written = writeBrainItem(store_, add, true, testing::kNow);
  ASSERT_TRUE(written.has_value());
  EXPECT_EQ(written->status, core::BrainEffectiveStatus::active);
  EXPECT_FALSE(written->activationFailed);
  EXPECT_EQ(column(written->itemID, "supersedes"), earlier.text());
}

TEST_F(BrainItemWritesTest, RemovingInboxFilesKeepsTheFolder) {
  removeAllInboxFiles(*store_);  // no inbox: nothing happens
  const auto inbox = folder_ / "BrainInbox";
  std::filesystem::create_directories(inbox / "Failed");
  std::ofstream(inbox / "a.jsonl") << "x";
  std::ofstream(inbox / "Failed" / "b.jsonl") << "x";
  // Removes the files and the Failed subfolder with its content, but leaves the inbox folder
  // itself in place.
  removeAllInboxFiles(*store_);
  EXPECT_TRUE(std::filesystem::is_directory(inbox));
  EXPECT_TRUE(std::filesystem::is_empty(inbox));
}

}  // namespace
}  // namespace nuvaro::store
