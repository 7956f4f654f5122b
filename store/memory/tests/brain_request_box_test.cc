/*
 * Drives BrainRequestBox through real files: a test drops a request into the brain-requests
 * folder, calls process with a gate and a time, then reads the JSON result from the results
 * folder. The fixture builds the box over the test store and collects its log lines, while helpers
 * encode requests, set file times and decode results. Item requests carry the update time and
 * status the sender last saw, so tests read an item's details before asking to forget or resolve
 * it. Steps within a test build on one another, because each request acts on the store the earlier
 * ones left.
 */
#include "store/memory/brain_request_box.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>

#include "store/memory/brain_item_writes.h"
#include "store/memory/tests/memory_fixture.h"
#include "store/reader/brain_reads.h"

namespace nuvaro::store {
namespace {

using core::BrainRequest;
using core::BrainRequestResult;
using testing::claim;
using testing::kDay;
using testing::source;

// The requests written by put() get their modification times from the system clock, and process()
// measures file age against the time passed in. A fixed date here could make fresh files look more
// than an hour old.
const platform::Date kNow = testing::realNow();

core::BrainSource recent(std::string id, std::vector<core::BrainClaim> claims) {
  return source(std::move(id), std::move(claims), 1, "h", kNow - kDay);
}
using Reason = BrainRequestResult::Reason;

// The box is held in an optional because it is built in SetUp, after the base fixture's own SetUp
// has run. The folders must exist before put() is called, since an ofstream does not create
// missing directories.
class BrainRequestBoxTest : public testing::MemoryStoreTest {
 protected:
  void SetUp() override {
    MemoryStoreTest::SetUp();
    box_.emplace(store_, [this](std::string_view line) { lines_.emplace_back(line); });
    ASSERT_TRUE(box_->prepareFolders());
  }
  std::filesystem::path requests() const { return folder_ / "brain-requests"; }
  void put(const std::string& name, const std::string& bytes) {
    // The temporary stream closes at the end of this statement, so the bytes are in the file
    // before a following process() call reads it.
    std::ofstream(requests() / name, std::ios::binary) << bytes;
  }
  // Sets the modification time of `path` to `unixSeconds`, a whole second.
  static void modifiedAt(const std::filesystem::path& path, double unixSeconds) {
    struct timeval times[2];
    times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(unixSeconds);
    times[0].tv_usec = times[1].tv_usec = 0;
    ASSERT_EQ(::utimes(path.c_str(), times), 0);
  }
  static std::string addRequest(std::string statement = "見積は税込で出す", std::string topic = "見積") {
    BrainRequest::Add add;
    add.statement = std::move(statement);
    add.topic = std::move(topic);
    return BrainRequest::adding(add).encode().value();
  }
  // Gives nullopt both when no result file exists and when its text does not decode, so a failed
  // check does not tell the two apart.
  std::optional<BrainRequestResult> result(const std::string& stem) {
    std::ifstream file(requests() / "results" / (stem + ".json"));
    if (!file) return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(file)), {});
    auto decoded = BrainRequestResult::decode(text);
    if (!decoded) return std::nullopt;
    return *decoded;
  }
  // The result of one request `document` applied now.
  BrainRequestResult applied(const std::string& document) {
    // A new id for each call keeps one request from being taken for a repeat of an earlier one.
    const std::string stem = platform::UUID::random().text();
    put(stem + ".json", document);
    box_->process(BrainRequestGate::allowed, kNow);
    // Result files have lower-case names, hence lowered(). A missing result is reported as
    // storeError, so a test that expects another reason or an applied outcome still fails.
    return result(lowered(stem)).value_or(BrainRequestResult::refused(Reason::storeError));
  }
  static std::string lowered(std::string text) {
    // The cast is needed because tolower is undefined for negative char values other than EOF.
    for (char& character : text) character = static_cast<char>(std::tolower(static_cast<unsigned char>(character)));
    return text;
  }

  std::optional<BrainRequestBox> box_;
  std::vector<std::string> lines_;
};

TEST_F(BrainRequestBoxTest, AppliesInNameOrderAndNamesResultsInLowerCase) {
  const std::string first = "0A000000-0000-4000-8000-000000000000";
  const std::string second = "0b000000-0000-4000-8000-000000000000";
  // The later name is written first, so the order of creation cannot produce the expected order.
  put(second + ".json", addRequest("二つ目の方針", "二"));
  put(first + ".json", addRequest());
  const auto appliedIDs = box_->process(BrainRequestGate::allowed, kNow);
  ASSERT_EQ(appliedIDs.size(), 2u);
  EXPECT_EQ(appliedIDs[0].text(), first);
  const auto firstResult = result(lowered(first));
  ASSERT_TRUE(firstResult);
  EXPECT_EQ(firstResult->status, core::BrainEffectiveStatus::active);
  EXPECT_TRUE(firstResult->brainItemID);
  EXPECT_FALSE(std::filesystem::exists(requests() / (first + ".json")));
  // The log keeps the id in upper case, unlike the result's file name, and has "-" where a refusal
  // has its reason.
  EXPECT_EQ(lines_.at(0), "brain request: " + first + " applied -");
  struct stat status {};
  ASSERT_EQ(::stat((requests() / "results" / (lowered(first) + ".json")).c_str(), &status), 0);
  // The mask drops the file type bits; what is left must be read and write for the owner alone.
  EXPECT_EQ(status.st_mode & 0777, 0600u);
}

TEST_F(BrainRequestBoxTest, FilesThatAreNoRequestsAreRemovedWithoutAResult) {
  const std::string id = "0c000000-0000-4000-8000-000000000000";
  put("notes.txt", "x");
  put("not-a-uuid.json", addRequest());
  put(id + ".json", "");
  std::filesystem::create_directory(requests() / "folder");
  put("folder/inside", "x");
  const std::string linked = "0d000000-0000-4000-8000-000000000000";
  // The leading dot matters: a young dot file is left in place, whereas a plain name such as
  // notes.txt is removed at once.
  put(".target", addRequest());
  std::filesystem::create_symlink(requests() / ".target", requests() / (linked + ".json"));
  const std::string large = "0e000000-0000-4000-8000-000000000000";
  // The size limit is inclusive: one byte over it is removed unread, and exactly the limit is
  // read.
  put(large + ".json", std::string(BrainRequestBox::maxRequestBytes + 1, ' '));
  const std::string fits = "0f000000-0000-4000-8000-000000000000";
  put(fits + ".json", std::string(BrainRequestBox::maxRequestBytes, ' '));

  EXPECT_TRUE(box_->process(BrainRequestGate::allowed, kNow).empty());
  for (const std::string name : {"notes.txt", "not-a-uuid.json", "folder"}) {
    // symlink_status looks at the entry itself; a plain exists() would follow a link and answer
    // for its target.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(requests() / name))) << name;
  }
  for (const std::string& stem : {id, linked, large}) {
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(requests() / (stem + ".json")))) << stem;
    EXPECT_FALSE(result(stem)) << stem;
  }
  EXPECT_TRUE(std::filesystem::exists(requests() / ".target"));  // the link's target is never touched
  ASSERT_TRUE(result(fits));                                     // read, then refused as no request
  EXPECT_EQ(result(fits)->reason, Reason::malformed);
  // Comparing the whole list also shows that the files removed without a result log nothing.
  EXPECT_EQ(lines_, std::vector<std::string>{"brain request: " + platform::UUID::parse(fits)->text() +
                                             " refused malformed"});
  EXPECT_TRUE(std::filesystem::is_directory(requests() / "results"));
}

TEST_F(BrainRequestBoxTest, TheGateRefusesEvenFilesThatAreNoJSON) {
  const std::string id = "10000000-0000-4000-8000-000000000000";
  put(id + ".json", "not json");
  EXPECT_TRUE(box_->process(BrainRequestGate::brainWriteOff, kNow).empty());
  // With the gate open, unreadable contents give malformed; here the gate's reason must win. A
  // refusal still writes a result although process() returns no id.
  EXPECT_EQ(result(id)->reason, Reason::brainWriteOff);
}

TEST_F(BrainRequestBoxTest, TheSweepRemovesFilesOlderThanAnHour) {
  // File times are set in whole seconds, so the current time is floored to make the ages below
  // exact.
  const double unixNow = std::floor(kNow + platform::kSecondsFrom1970To2001);
  auto age = [&](const std::filesystem::path& path, double seconds) { modifiedAt(path, unixNow - seconds); };
  put(".kept.tmp", "x");
  put(".old.tmp", "x");
  put("results/uncollected.json", "x");
  // An age of exactly 3600 seconds is kept and 3601 is removed.
  age(requests() / ".kept.tmp", 3600);
  age(requests() / ".old.tmp", 3601);
  age(requests() / "results/uncollected.json", 3601);
  // Passes the floored time, not kNow: with a fraction of 0.5 the kept file would be 3600.5
  // seconds old and past the limit.
  box_->process(BrainRequestGate::allowed, unixNow - platform::kSecondsFrom1970To2001);
  EXPECT_TRUE(std::filesystem::exists(requests() / ".kept.tmp"));
  EXPECT_FALSE(std::filesystem::exists(requests() / ".old.tmp"));
  EXPECT_FALSE(std::filesystem::exists(requests() / "results/uncollected.json"));

  // Unlike the sweep, this ignores age, but it leaves the results folder itself.
  box_->removeAllRequestFiles();
  EXPECT_FALSE(std::filesystem::exists(requests() / ".kept.tmp"));
  EXPECT_TRUE(std::filesystem::is_directory(requests() / "results"));
}

TEST_F(BrainRequestBoxTest, ApplierResultsForEveryPath) {
  // The receipt time (the file's modification time, to the second) is part
  // of the added source. An add stored, then the same request id received
  // in the same second is unchanged: malformed; received a second later it
  // has other contents, which the importer refuses: a store error.
  const std::string stem = "20000000-0000-4000-8000-000000000000";
  const double received = std::floor(kNow + platform::kSecondsFrom1970To2001);
  auto receive = [&](double unixSeconds) {
    put(stem + ".json", addRequest());
    // Must follow put(), because writing the file sets its modification time to the current time.
    modifiedAt(requests() / (stem + ".json"), unixSeconds);
    box_->process(BrainRequestGate::allowed, kNow);
    return result(stem).value();  // throws, failing the test, when no result was written
  };
  EXPECT_EQ(receive(received).outcome, BrainRequestResult::Outcome::applied);
  EXPECT_EQ(receive(received).reason, Reason::malformed);
  EXPECT_EQ(receive(received + 1).reason, Reason::storeError);

  // A resolve action that carries no resolve details can be encoded, but is refused when applied.
  BrainRequest resolveWithout;
  resolveWithout.schema = BrainRequest::currentSchema;
  resolveWithout.action = BrainRequest::Action::resolve;
  EXPECT_EQ(applied(resolveWithout.encode().value()).reason, Reason::malformed);

  // Forgetting the item that replaced another names the restored one.
  const platform::UUID old = imported(recent("a", {claim("返信は当日中")}), kNow).itemIDs.at(0);
  core::BrainClaim replacing = claim("返信は翌日でよい");
  replacing.supersedes = true;
  const platform::UUID newer = imported(recent("b", {replacing}), kNow).itemIDs.at(0);
  auto detail = brainEntryDetail(reader(), newer, kNow);
  BrainRequest::Forget forget;
  forget.brainItemID = newer;
  forget.expectedUpdatedAt = *platform::millisecondsSince1970((*detail)->entry.updatedAt);
  forget.expectedStatus = core::BrainEffectiveStatus::active;
  BrainRequest::Forget stale = forget;
  // One millisecond off is enough to be refused as changed. This goes first because the refusal
  // leaves the item as it was, so the exact request can still succeed.
  stale.expectedUpdatedAt += 1;
  EXPECT_EQ(applied(BrainRequest::forgetting(stale).encode().value()).reason, Reason::changed);
  const BrainRequestResult forgotten = applied(BrainRequest::forgetting(forget).encode().value());
  EXPECT_EQ(forgotten.outcome, BrainRequestResult::Outcome::applied);
  EXPECT_EQ(forgotten.restoredID, old);
  EXPECT_EQ(forgotten.alsoForgotten, 0);
  // The same request sent again finds no item, since the first one removed it.
  EXPECT_EQ(applied(BrainRequest::forgetting(forget).encode().value()).reason, Reason::notFound);

  // The forgotten statement cannot be added again.
  EXPECT_EQ(applied(addRequest("返信は翌日でよい", "返信")).reason, Reason::forgotten);
}

TEST_F(BrainRequestBoxTest, ExpectedUpdateTimesCompareExactlyBeyondDoublePrecision) {
  const platform::UUID id = imported(recent("a", {claim("週報は金曜")}), kNow).itemIDs.at(0);
  constexpr std::int64_t huge = (std::int64_t{1} << 53) + 1;  // no double holds it
  // Written straight into the row to give the item an update time that an import at kNow would
  // not.
  ASSERT_TRUE(store_->write([&](platform::Connection& db) {
    return db.run("UPDATE brain_items SET updated_at = ? WHERE id = ?", huge, id.text());
  }));
  BrainRequest::Forget forget;
  forget.brainItemID = id;
  forget.expectedStatus = core::BrainEffectiveStatus::active;
  // huge is 9007199254740993, which rounds to 9007199254740992 as a double. That is this value, so
  // a comparison in doubles would wrongly accept it.
  forget.expectedUpdatedAt = huge - 1;
  EXPECT_EQ(applied(BrainRequest::forgetting(forget).encode().value()).reason, Reason::changed);
  forget.expectedUpdatedAt = huge;
  EXPECT_EQ(applied(BrainRequest::forgetting(forget).encode().value()).outcome, BrainRequestResult::Outcome::applied);
}

TEST_F(BrainRequestBoxTest, ConfidentialItemsNeedTheirCompanyAndToolsActivateOnlySomeReasons) {
  core::BrainSource confidential = recent("c", {claim("値引きは5%まで", "価格", core::BrainAppliesTo::company)});
  confidential.context.company = "株式会社アルファ";
  confidential.confidentiality = core::BrainConfidentiality::customerConfidential;
  imported(confidential, kNow);
  // Same topic and company as the first claim but another percentage, which puts the new item in
  // review as a conflict.
  core::BrainClaim conflicting = claim("値引きは10%まで", "価格", core::BrainAppliesTo::company);
  core::BrainSource second = recent("d", {conflicting});
  second.context.company = "株式会社アルファ";
  second.confidentiality = core::BrainConfidentiality::customerConfidential;
  const platform::UUID pending = imported(second, kNow).itemIDs.at(0);
  auto detail = brainEntryDetail(reader(), pending, kNow);
  ASSERT_EQ((*detail)->entry.reviewReason, core::BrainReviewReason::conflict);
  auto targets = brainReplacementTargets(reader(), pending, kNow);

  BrainRequest::Resolve resolve;
  resolve.brainItemID = pending;
  resolve.decision = core::BrainReviewDecision::activate;
  resolve.expectedUpdatedAt = *platform::millisecondsSince1970((*detail)->entry.updatedAt);
  resolve.replacing = {targets->at(0).id, targets->at(0).id};  // one target named twice counts once
  // Without a company the confidential item is answered as notFound, so the reply does not reveal
  // that it exists.
  EXPECT_EQ(applied(BrainRequest::resolving(resolve).encode().value()).reason, Reason::notFound);
  // The spelling differs from the stored 株式会社アルファ and must still match. The other fields are
  // reused, as the refusal did not change the item's update time.
  resolve.company = "アルファ社";
  const BrainRequestResult result = applied(BrainRequest::resolving(resolve).encode().value());
  EXPECT_EQ(result.outcome, BrainRequestResult::Outcome::applied);
  EXPECT_EQ(result.status, core::BrainEffectiveStatus::active);
}

}  // namespace
}  // namespace nuvaro::store
