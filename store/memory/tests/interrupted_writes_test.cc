// The host killed inside a deletion or a memory-request pass: after the next
// run the data folder holds what a run that finished (or never began) leaves.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "core/memory/brain_request.h"
#include "store/memory/brain_inbox.h"
#include "store/memory/brain_request_box.h"
#include "store/memory/data_deletion.h"
#include "store/memory/tests/memory_fixture.h"
#include "store/reader/brain_reads.h"
#include "store/writer/pause_points.h"

namespace nuvaro::store {
namespace {

namespace fs = std::filesystem;
using core::BrainRequest;
using testing::claim;
using testing::kDay;
using testing::source;

const platform::Date kNow = testing::realNow();

// The child's end of the pipe and the moment it stops at (set in the child only).
int stopSignal = -1;
PausePoint stopPoint = PausePoint::deletionCommitted;

void stopHere(PausePoint point) {
  if (point != stopPoint) return;
  (void)::write(stopSignal, "x", 1);
  for (;;) ::pause();
}

// Runs `work` in a child process that is killed with SIGKILL when it reaches
// `point`. False when it ended without reaching it.
bool killedAt(PausePoint point, const std::function<void()>& work) {
  int ends[2];
  if (::pipe(ends) != 0) return false;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(ends[0]);
    stopSignal = ends[1];
    stopPoint = point;
    work();
    ::_exit(0);
  }
  ::close(ends[1]);
  pollfd reached{ends[0], POLLIN, 0};
  char byte = 0;
  const bool stopped = ::poll(&reached, 1, 60'000) == 1 && ::read(ends[0], &byte, 1) == 1;
  ::close(ends[0]);
  if (stopped) ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  return stopped;
}

// Copies the closed data folder `from` to `to`, modification times kept
// (the request box takes a request's time as its receipt time).
void copyFolder(const fs::path& from, const fs::path& to) {
  fs::copy(from, to, fs::copy_options::recursive);
  for (const auto& item : fs::recursive_directory_iterator(from)) {
    if (item.is_regular_file()) fs::last_write_time(to / fs::relative(item.path(), from), fs::last_write_time(item.path()));
  }
}

class InterruptedWritesTest : public testing::MemoryStoreTest {
 protected:
  void SetUp() override {
    MemoryStoreTest::SetUp();
    root_ = folder_.path();
  }
  // Starts again on an empty store in `folder`.
  void startIn(const platform::testing::TemporaryFolder& folder) {
    root_ = folder.path();
    store_ = opened(root_);
    ASSERT_TRUE(store_);
  }

  static std::shared_ptr<Store> opened(const fs::path& folder) {
    auto store = Store::open(folder / "nuvaro.sqlite");
    return store ? *store : nullptr;
  }

  // The host's next run: the store opened, the inbox and the request box
  // run once each.
  static std::shared_ptr<Store> nextRun(const fs::path& folder) {
    auto store = opened(folder);
    if (!store) return store;
    BrainInbox(store, [](std::string_view) {}).run(true, [] { return true; }, kNow);
    BrainRequestBox(store, [](std::string_view) {}).process(BrainRequestGate::allowed, kNow);
    return store;
  }

  // What a run leaves: the rows that matter, ids of memory items (new
  // UUIDs in each run) left out, and every file of the data folder besides
  // the database with its contents, UUIDs in them replaced.
  static std::vector<std::string> leftBehind(const std::shared_ptr<Store>& store, const fs::path& folder) {
    std::vector<std::string> all;
    auto rows = store->read([&](platform::Connection& db) -> std::expected<void, platform::SqlError> {
      for (const char* sql : {
               "SELECT 'session ' || id FROM sessions",
               "SELECT 'attachment ' || id FROM attachments",
               "SELECT 'note ' || id FROM notes",
               "SELECT 'item ' || statement || ' ' || status || ' ' || updated_at FROM brain_items",
               "SELECT 'source ' || service || ' ' || external_id || ' ' || summary FROM brain_sources",
               "SELECT 'tombstone ' || kind || ' ' || key FROM brain_tombstones",
           }) {
        auto statement = db.prepare(sql);
        if (!statement) return std::unexpected(statement.error());
        auto texts = statement->fetchAll([](platform::Statement& row) { return row.text(0); });
        if (!texts) return std::unexpected(texts.error());
        all.insert(all.end(), texts->begin(), texts->end());
      }
      return {};
    });
    EXPECT_TRUE(rows.has_value());
    const std::regex uuid("[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}");
    for (const auto& item : fs::recursive_directory_iterator(folder)) {
      const std::string name = fs::relative(item.path(), folder).string();
      if (name.starts_with("nuvaro.sqlite")) continue;
      std::string text;
      if (item.is_regular_file()) {
        std::ifstream file(item.path(), std::ios::binary);
        text.assign(std::istreambuf_iterator<char>(file), {});
      }
      all.push_back("file " + name + " " + std::regex_replace(text, uuid, "UUID"));
    }
    std::sort(all.begin(), all.end());
    return all;
  }

  // Compares the folder after a run killed at `point` and its next run with
  // `expected`, the folder after the same work uninterrupted (or not done at
  // all) and its next run.
  void expectSameAfterNextRun(PausePoint point, const std::function<void(const std::shared_ptr<Store>&)>& work,
                              bool workDone) {
    platform::testing::TemporaryFolder copies;
    const fs::path killed = copies.path() / "killed";
    const fs::path expected = copies.path() / "expected";
    store_.reset();
    copyFolder(root_, killed);
    copyFolder(root_, expected);

    ASSERT_TRUE(killedAt(point, [&] {
      if (auto store = opened(killed)) {
        store->setPausePoint(&stopHere);
        work(store);
      }
    }));
    if (workDone) {
      auto store = opened(expected);
      ASSERT_TRUE(store);
      work(store);
    }
    const auto after = nextRun(killed);
    const auto reference = nextRun(expected);
    ASSERT_TRUE(after && reference);
    EXPECT_EQ(leftBehind(after, killed), leftBehind(reference, expected));
    for (const auto& item : fs::directory_iterator(killed)) {
      EXPECT_FALSE(item.path().filename().string().starts_with(".deletion-")) << "marker left: " << item.path();
    }
  }

  // A session with an attachment file, memory items, a memory-inbox file and
  // a memory request waiting: all that a deletion of everything is to remove.
  void addRecordedDataAndWaitingMemory() {
    auto done = store_->write([](platform::Connection& db) {
      return db.execute(
          "INSERT INTO sessions (id, started_at, ended_at) VALUES ('s', 0, 60000);"
          "INSERT INTO transcript_segments (id, session_id, started_at, ended_at, source, text) "
          "VALUES ('t', 's', 0, 60000, 'mic', 'a line');"
          "INSERT INTO attachments (id, session_id, file_name, content_type, byte_size, created_at, text_status) "
          "VALUES ('0A000000-0000-4000-8000-000000000001', 's', 'a.txt', 'text/plain', 1, 0, 'none');");
    });
    ASSERT_TRUE(done.has_value());
    fs::create_directories(root_ / "Attachments");
    std::ofstream(root_ / "Attachments" / "0A000000-0000-4000-8000-000000000001") << "x";
    imported(source("kept", {claim("返信は翌営業日までに")}, 1, "h", kNow - kDay));

    fs::create_directories(root_ / "BrainInbox");
    std::ofstream(root_ / "BrainInbox" / "a.jsonl")
        << R"({"schema":"nuvaro.brain.source/1","origin":{"service":"notes-app","external_id":"dropped","version":1,)"
           R"("occurred_at":"2026-05-30T00:00:00Z"},"context":{"purpose":"other"},"summary":"メモ",)"
           R"("confidentiality":"normal","claims":[{"kind":"decision","actor":"self","statement":"見積は税込で出す",)"
           R"("topic":"見積","durability":"standing","applies_to":"global"}]})"
        << "\n";
    putRequest(addRequest("議事録は当日中に送る"));
  }

  void putRequest(const std::string& document, const std::string& id = "0c000000-0000-4000-8000-000000000000") {
    ASSERT_TRUE(BrainRequestBox(store_).prepareFolders());
    std::ofstream(root_ / "brain-requests" / (id + ".json"), std::ios::binary) << document;
  }
  fs::path root_;

  static std::string addRequest(std::string statement) {
    BrainRequest::Add add;
    add.statement = std::move(statement);
    add.topic = "送付";
    return BrainRequest::adding(add).encode().value();
  }
};

TEST_F(InterruptedWritesTest, DeletingEverythingKilledAtAnyMomentLeavesWhatAFinishedOrUnbegunDeletionLeaves) {
  addRecordedDataAndWaitingMemory();
  const auto deleteAll = [](const std::shared_ptr<Store>& store) { (void)deleteData(store, core::DeletionTarget::all()); };
  // Killed after its commit: nothing it deleted comes back, its files go.
  expectSameAfterNextRun(PausePoint::deletionCommitted, deleteAll, true);
}

TEST_F(InterruptedWritesTest, DeletingEverythingKilledBeforeItsCommitRemovesNothing) {
  addRecordedDataAndWaitingMemory();
  const auto deleteAll = [](const std::shared_ptr<Store>& store) { (void)deleteData(store, core::DeletionTarget::all()); };
  expectSameAfterNextRun(PausePoint::deletionMarked, deleteAll, false);
}

TEST_F(InterruptedWritesTest, AttachmentFilesOfADeletionKilledAfterItsCommitGoAtTheNextOpening) {
  struct Case {
    const char* name;
    core::DeletionTarget target;
    PausePoint point;
    bool done;
  };
  const core::DeletionTarget session = core::DeletionTarget::session("s");
  const core::DeletionTarget before = core::DeletionTarget::before(kNow);
  for (const Case& c : {Case{"session, committed", session, PausePoint::deletionCommitted, true},
                        Case{"session, not committed", session, PausePoint::deletionMarked, false},
                        Case{"retention, committed", before, PausePoint::deletionCommitted, true},
                        Case{"retention, not committed", before, PausePoint::deletionMarked, false}}) {
    SCOPED_TRACE(c.name);
    const platform::testing::TemporaryFolder folder;
    startIn(folder);
    addRecordedDataAndWaitingMemory();
    expectSameAfterNextRun(c.point, [&](const std::shared_ptr<Store>& store) { (void)deleteData(store, c.target); },
                           c.done);
  }
}

// Each request, killed after its answer was kept and before its commit, after
// the commit, and after its request file went: the next pass leaves what one
// uninterrupted pass leaves, the answer included.
TEST_F(InterruptedWritesTest, ARequestKilledAtAnyMomentKeepsItsFirstAnswer) {
  struct Case {
    const char* name;
    std::function<std::string()> request;
  };
  const std::vector<Case> cases = {
      {"add", [] { return addRequest("議事録は当日中に送る"); }},
      {"forget",
       [this] {
         const platform::UUID id = imported(source("f", {claim("返信は翌営業日までに")}, 1, "h", kNow - kDay)).itemIDs.at(0);
         auto detail = brainEntryDetail(reader(), id, kNow);
         BrainRequest::Forget forget;
         forget.brainItemID = id;
         forget.expectedUpdatedAt = *platform::millisecondsSince1970((*detail)->entry.updatedAt);
         forget.expectedStatus = core::BrainEffectiveStatus::active;
         return BrainRequest::forgetting(forget).encode().value();
       }},
      {"resolve",
       [this] {
         imported(source("r1", {claim("見積は税込で出す", "見積")}, 1, "h", kNow - kDay));
         const platform::UUID id = imported(source("r2", {claim("見積は税抜で出す", "見積")}, 1, "h", kNow - kDay)).itemIDs.at(0);
         auto detail = brainEntryDetail(reader(), id, kNow);
         BrainRequest::Resolve resolve;
         resolve.brainItemID = id;
         resolve.decision = core::BrainReviewDecision::keepAsReference;
         resolve.expectedUpdatedAt = *platform::millisecondsSince1970((*detail)->entry.updatedAt);
         return BrainRequest::resolving(resolve).encode().value();
       }},
  };
  for (const Case& c : cases) {
    for (PausePoint point : {PausePoint::requestAnswerWritten, PausePoint::requestCommitted, PausePoint::requestRemoved}) {
      SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(static_cast<int>(point)));
      const platform::testing::TemporaryFolder folder;
      startIn(folder);
      putRequest(c.request());
      const auto pass = [](const std::shared_ptr<Store>& store) {
        BrainRequestBox(store, [](std::string_view) {}).process(BrainRequestGate::allowed, kNow);
      };
      expectSameAfterNextRun(point, pass, true);
    }
  }
}

// A marker whose writing was cut short was never followed by its commit:
// the next opening drops it and removes no file.
TEST_F(InterruptedWritesTest, AMarkerCutShortInItsWritingIsDroppedAndRemovesNothing) {
  addRecordedDataAndWaitingMemory();
  store_.reset();
  std::ofstream(root_ / ".deletion-0D000000-0000-4000-8000-000000000000.json") << R"({"kind":"attachm)";
  std::ofstream(root_ / ".deletion-0E000000-0000-4000-8000-000000000000.json") << R"({"kind":"everything")";
  store_ = nextRun(root_);
  ASSERT_TRUE(store_);
  EXPECT_FALSE(fs::exists(root_ / ".deletion-0D000000-0000-4000-8000-000000000000.json"));
  EXPECT_FALSE(fs::exists(root_ / ".deletion-0E000000-0000-4000-8000-000000000000.json"));
  EXPECT_TRUE(fs::exists(root_ / "Attachments" / "0A000000-0000-4000-8000-000000000001"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM sessions"), 1);
  // The waiting memory was taken in as usual.
  EXPECT_EQ(count("SELECT COUNT(*) FROM brain_items"), 3);
}

// A host that comes back hours after it was killed still gives the kept
// answer: the sweep of stale files leaves kept answers alone.
TEST_F(InterruptedWritesTest, AKeptAnswerOutlastsTheSweepOfStaleFiles) {
  putRequest(addRequest("議事録は当日中に送る"));
  store_.reset();
  ASSERT_TRUE(killedAt(PausePoint::requestCommitted, [&] {
    if (auto store = opened(root_)) {
      store->setPausePoint(&stopHere);
      BrainRequestBox(store, [](std::string_view) {}).process(BrainRequestGate::allowed, kNow);
    }
  }));
  store_ = opened(root_);
  ASSERT_TRUE(store_);
  std::vector<std::string> lines;
  BrainRequestBox(store_, [&](std::string_view line) { lines.emplace_back(line); })
      .process(BrainRequestGate::allowed, kNow + 3 * 3600);
  std::ifstream file(root_ / "brain-requests" / "results" / "0c000000-0000-4000-8000-000000000000.json");
  const std::string text((std::istreambuf_iterator<char>(file)), {});
  auto result = core::BrainRequestResult::decode(text);
  ASSERT_TRUE(result.has_value()) << text;
  EXPECT_EQ(result->outcome, core::BrainRequestResult::Outcome::applied);
  EXPECT_EQ(lines, (std::vector<std::string>{"brain request: 0C000000-0000-4000-8000-000000000000 applied -"}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM brain_items"), 1);
}

}  // namespace
}  // namespace nuvaro::store
