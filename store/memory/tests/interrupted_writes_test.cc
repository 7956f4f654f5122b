// The host killed inside a deletion or a memory-request pass: after the next
// run the data folder holds what a run that finished (or never began) leaves.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/fs.h>
#endif

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "core/memory/brain_request.h"
#include "core/notes/note_owner.h"
#include "store/memory/brain_inbox.h"
#include "store/memory/brain_request_box.h"
#include "store/memory/data_deletion.h"
#include "store/memory/tests/memory_fixture.h"
#include "store/reader/brain_reads.h"
#include "store/writer/attachment_intake.h"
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
    for (const auto& item : fs::recursive_directory_iterator(folder)) {
      const std::string name = fs::relative(item.path(), folder).string();
      if (name.starts_with("nuvaro.sqlite") || name.starts_with(".deletion-")) continue;
      std::string text;
      if (item.is_regular_file()) {
        std::ifstream file(item.path(), std::ios::binary);
        text.assign(std::istreambuf_iterator<char>(file), {});
      }
      all.push_back("file " + name + " " + text);
    }
    // New UUIDs differ from run to run; the fixed ones the tests chose
    // ("0A000000-0000-4000-8000-…") are kept.
    const std::regex uuid(
        "(?!0[0-9A-F]000000-0000-4000-8000-)[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}");
    for (std::string& text : all) text = std::regex_replace(text, uuid, "UUID");
    std::sort(all.begin(), all.end());
    return all;
  }

  static std::vector<std::string> settingRows(const std::shared_ptr<Store>& store) {
    auto rows = store->read([](platform::Connection& db) -> std::expected<std::vector<std::string>, platform::SqlError> {
      auto statement = db.prepare("SELECT key || '=' || value FROM settings ORDER BY 1");
      if (!statement) return std::unexpected(statement.error());
      return statement->fetchAll([](platform::Statement& row) { return row.text(0); });
    });
    EXPECT_TRUE(rows.has_value());
    return rows.value_or(std::vector<std::string>{});
  }

  static void expectNoMarker(const fs::path& folder) {
    for (const auto& item : fs::directory_iterator(folder)) {
      EXPECT_FALSE(item.path().filename().string().starts_with(".deletion-")) << "marker left: " << item.path();
    }
  }

  // A write of the host after a run, made with the store open or, when the
  // store is none, while the host is not running.
  struct LaterWrite {
    const char* name;
    bool beforeOpening;
    bool touchesAttachments;
    std::function<void(const fs::path& folder, const std::shared_ptr<Store>& store)> write;
  };

  // Compares the folder after a run killed at `point`, `later` and the next
  // pass of the inbox and of the request box with `expected`, the folder
  // after the same work uninterrupted (or not done at all), `later` and the
  // same passes. `afterKill` is called on the killed folder first, `atEnd`
  // on it last (by default: no marker is left).
  void expectSameAfterLaterWrite(PausePoint point, const std::function<void(const std::shared_ptr<Store>&)>& work,
                                 bool workDone, const LaterWrite& later,
                                 const std::function<void(const fs::path&)>& afterKill = {},
                                 const std::function<void(const fs::path&)>& atEnd = expectNoMarker) {
    platform::testing::TemporaryFolder copies;
    const fs::path killed = copies.path() / "killed";
    const fs::path expected = copies.path() / "expected";
    if (!store_) store_ = opened(root_);
    const auto settingsBefore = settingRows(store_);
    store_.reset();
    copyFolder(root_, killed);
    copyFolder(root_, expected);

    ASSERT_TRUE(killedAt(point, [&] {
      if (auto store = opened(killed)) {
        store->setPausePoint(&stopHere);
        work(store);
      }
    }));
    if (afterKill) afterKill(killed);
    if (workDone) {
      auto store = opened(expected);
      ASSERT_TRUE(store);
      work(store);
    }
    const auto run = [&](const fs::path& folder) {
      if (later.beforeOpening) later.write(folder, nullptr);
      auto store = opened(folder);
      if (!store) return store;
      if (!later.beforeOpening) later.write(folder, store);
      BrainInbox(store, [](std::string_view) {}).run(true, [] { return true; }, kNow);
      BrainRequestBox(store, [](std::string_view) {}).process(BrainRequestGate::allowed, kNow);
      return store;
    };
    const auto after = run(killed);
    const auto reference = run(expected);
    ASSERT_TRUE(after && reference);
    EXPECT_EQ(leftBehind(after, killed), leftBehind(reference, expected));
    // Nothing of the deletion's own is left.
    EXPECT_EQ(settingRows(after), settingsBefore);
    atEnd(killed);
  }

  // The same with no later write.
  void expectSameAfterNextRun(PausePoint point, const std::function<void(const std::shared_ptr<Store>&)>& work,
                              bool workDone) {
    expectSameAfterLaterWrite(point, work, workDone, {"nothing", false, false, [](const fs::path&, const auto&) {}});
  }

  // Besides what addRecordedDataAndWaitingMemory adds (session "s" with its
  // attachment), a later session "b-new" with an attachment row and its file.
  void addTwoSessionsAndWaitingMemory() {
    addRecordedDataAndWaitingMemory();
    addSessionWithAttachment("b-new", 3600000, "0A000000-0000-4000-8000-000000000002");
  }

  // Session `id` of one minute from `startedAt` (milliseconds) with one
  // segment and an attachment row with its file.
  void addSessionWithAttachment(const std::string& id, std::int64_t startedAt, const std::string& attachmentID) {
    auto done = store_->write([&](platform::Connection& db) -> std::expected<void, platform::SqlError> {
      const std::int64_t endedAt = startedAt + 60000;
      if (auto added = db.run("INSERT INTO sessions (id, started_at, ended_at) VALUES (?, ?, ?)", id, startedAt, endedAt);
          !added) {
        return added;
      }
      if (auto added = db.run("INSERT INTO transcript_segments (id, session_id, started_at, ended_at, source, text) "
                              "VALUES (?, ?, ?, ?, 'mic', 'a line')",
                              "t-" + id, id, startedAt, endedAt);
          !added) {
        return added;
      }
      return db.run("INSERT INTO attachments (id, session_id, file_name, content_type, byte_size, created_at, "
                    "text_status) VALUES (?, ?, 'a.txt', 'text/plain', 1, 0, 'none')",
                    attachmentID, id);
    });
    ASSERT_TRUE(done.has_value());
    fs::create_directories(root_ / "Attachments");
    std::ofstream(root_ / "Attachments" / attachmentID) << "x";
  }

  // A memory-inbox file as a producer drops it: written under a dot-name,
  // then renamed into place (over a file of that name, if any).
  static void dropInboxFile(const fs::path& folder, const std::string& name, const std::string& externalID,
                            const std::string& statement) {
    fs::create_directories(folder / "BrainInbox");
    const fs::path temporary = folder / "BrainInbox" / ("." + name);
    std::ofstream(temporary)
        << R"({"schema":"nuvaro.brain.source/1","origin":{"service":"notes-app","external_id":")" << externalID
        << R"(","version":1,"occurred_at":"2026-05-30T00:00:00Z"},"context":{"purpose":"other"},"summary":"メモ",)"
           R"("confidentiality":"normal","claims":[{"kind":"decision","actor":"self","statement":")"
        << statement << R"(","topic":"見積","durability":"standing","applies_to":"global"}]})"
        << "\n";
    fs::rename(temporary, folder / "BrainInbox" / name);
  }

  // A request file as the server drops it while the host may be down.
  static void dropRequest(const fs::path& folder, const std::string& id, const std::string& document) {
    fs::create_directories(folder / "brain-requests" / "results");
    fs::permissions(folder / "brain-requests", fs::perms::owner_all);
    fs::permissions(folder / "brain-requests" / "results", fs::perms::owner_all);
    std::ofstream(folder / "brain-requests" / (id + ".json"), std::ios::binary) << document;
  }

  // Writes the host may make after a run cut short.
  static std::vector<LaterWrite> laterWrites() {
    const auto deleteSession = [](std::string id) {
      return [id](const fs::path&, const std::shared_ptr<Store>& store) {
        EXPECT_TRUE(deleteData(store, core::DeletionTarget::session(id)).has_value());
      };
    };
    const auto dropMemoryFile = [](const fs::path& folder, const std::shared_ptr<Store>&) {
      dropInboxFile(folder, "b.jsonl", "later", "後から来た");
    };
    const auto dropRequestFile = [](const fs::path& folder, const std::shared_ptr<Store>&) {
      dropRequest(folder, "0d000000-0000-4000-8000-000000000000", addRequest("後から来た依頼"));
    };
    return {
        {"session s deleted", false, true, deleteSession("s")},
        {"session b-new deleted", false, true, deleteSession("b-new")},
        {"an attachment added",
         false,
         true,
         [](const fs::path&, const std::shared_ptr<Store>& store) {
           auto owner = store->write([](platform::Connection& db) {
             return db.execute("INSERT INTO sessions (id, started_at, ended_at) VALUES ('c-late', 7200000, 7260000)");
           });
           ASSERT_TRUE(owner.has_value());
           EXPECT_TRUE(
               addAttachmentFromData(*store, "late", "late.txt", core::NoteOwner::session("c-late"), kNow).has_value());
         }},
        {"a memory-inbox file dropped", false, false, dropMemoryFile},
        {"a request file dropped", false, false, dropRequestFile},
        {"a memory-inbox file dropped before the opening", true, false, dropMemoryFile},
        {"a request file dropped before the opening", true, false, dropRequestFile},
        {"the memory-inbox file replaced under its name before the opening",
         true,
         false,
         [](const fs::path& folder, const std::shared_ptr<Store>&) { dropInboxFile(folder, "a.jsonl", "later", "後から来た"); }},
        {"everything deleted again, then a memory-inbox file dropped",
         false,
         true,
         [](const fs::path& folder, const std::shared_ptr<Store>& store) {
           EXPECT_TRUE(deleteData(store, core::DeletionTarget::all()).has_value());
           dropInboxFile(folder, "b.jsonl", "later", "後から来た");
         }},
    };
  }

  // The deletions whose files go after their commit, each removing at least one attachment.
  static std::vector<std::pair<const char*, core::DeletionTarget>> deletions() {
    const auto at = [](double secondsSince1970) { return secondsSince1970 - platform::kSecondsFrom1970To2001; };
    return {
        {"everything", core::DeletionTarget::all()},
        {"session b-new", core::DeletionTarget::session("b-new")},
        {"an interval over b-new", core::DeletionTarget::interval({at(3500), at(3700)})},
        {"before b-new", core::DeletionTarget::before(at(1800))},
    };
  }

  // A session with an attachment file, memory items, a memory-inbox file and
  // a memory request waiting: all that a deletion of everything is to remove.
  void addRecordedDataAndWaitingMemory() {
    addSessionWithAttachment("s", 0, "0A000000-0000-4000-8000-000000000001");
    imported(source("kept", {claim("返信は翌営業日までに")}, 1, "h", kNow - kDay));

    dropInboxFile(root_, "a.jsonl", "dropped", "見積は税込で出す");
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

// A deletion killed at each moment, then one later write of the host and a
// pass of the inbox and of the request box: the rows and files are those of
// the deletion run whole (or not at all, when killed before its commit)
// followed by the same write and passes. A file a row names, or one that
// came after the commit, is never removed.
TEST_F(InterruptedWritesTest, NoLaterWriteOrPassAfterADeletionKilledAtAnyMomentLosesAFile) {
  addTwoSessionsAndWaitingMemory();
  for (const auto& [deletionName, target] : deletions()) {
    for (PausePoint point : {PausePoint::deletionMarked, PausePoint::deletionCommitted, PausePoint::deletionFinished}) {
      for (const LaterWrite& later : laterWrites()) {
        // The other deletions' markers name attachments only.
        if (target != core::DeletionTarget::all() && !later.touchesAttachments) continue;
        SCOPED_TRACE(std::string(deletionName) + " killed at " + std::to_string(static_cast<int>(point)) + ", then " +
                     later.name);
        const auto work = [&](const std::shared_ptr<Store>& store) { (void)deleteData(store, target); };
        expectSameAfterLaterWrite(point, work, point != PausePoint::deletionMarked, later);
      }
    }
  }
}

// A marker that cannot be removed when its deletion is finished stays in
// the folder; no later opening or pass removes anything more through it.
TEST_F(InterruptedWritesTest, AMarkerThatCouldNotBeRemovedRemovesNothingMore) {
#ifdef __linux__
  const auto setImmutable = [](const fs::path& file, bool on) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    return done;
  };
  const auto markersIn = [](const fs::path& folder) {
    std::vector<fs::path> found;
    for (const auto& item : fs::directory_iterator(folder)) {
      if (item.path().filename().string().starts_with(".deletion-")) found.push_back(item.path());
    }
    return found;
  };
  addTwoSessionsAndWaitingMemory();
  for (const LaterWrite& later : laterWrites()) {
    SCOPED_TRACE(later.name);
    std::optional<fs::path> stuck;
    const auto work = [](const std::shared_ptr<Store>& store) { (void)deleteData(store, core::DeletionTarget::all()); };
    // The next run after the kill finishes the deletion but cannot remove its marker.
    const auto makeStuck = [&](const fs::path& killed) {
      const auto found = markersIn(killed);
      ASSERT_EQ(found.size(), 1u);
      if (!setImmutable(found.front(), true)) return;
      stuck = found.front();
      (void)nextRun(killed);
    };
    // Once it can be removed, the next opening removes it.
    const auto unstick = [&](const fs::path& killed) {
      if (!stuck) return;
      EXPECT_TRUE(fs::exists(*stuck));
      EXPECT_TRUE(setImmutable(*stuck, false));
      EXPECT_TRUE(opened(killed));
      expectNoMarker(killed);
    };
    expectSameAfterLaterWrite(PausePoint::deletionCommitted, work, true, later, makeStuck, unstick);
    if (!stuck) GTEST_SKIP() << "a file cannot be made immutable here";
  }
#else
  GTEST_SKIP() << "immutable files are a Linux facility here";
#endif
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
