/*
 * Drops files into an inbox inside the test's own folder, runs BrainInbox over them, and checks
 * the report, the database and what is left on disk. A file whose lines are all taken is gone
 * after the run; one with a failure is moved to Failed, next to a JSON file of its errors. Each
 * run() builds a new BrainInbox, so what one run leaves to the next lies in the store and in the
 * folder. Tests about age or order set file times against kNow, which is also the default time of
 * a run.
 */
#include "store/memory/brain_inbox.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "store/memory/tests/memory_fixture.h"

namespace nuvaro::store {
namespace {

namespace fs = std::filesystem;
using testing::kDay;
using testing::kNow;

// One source as a single JSON line without its line break, which the caller adds. The arguments
// are pasted in unescaped, so they must hold no quote or backslash. The version is fixed at 1, so
// a second line with the same id and text brings nothing new.
std::string line(const std::string& externalID, const std::string& service = "notes-app",
                 const std::string& statement = "返信は翌日までに出す") {
  return R"({"schema":"nuvaro.brain.source/1","origin":{"service":")" + service + R"(","external_id":")" + externalID +
         R"(","version":1,"occurred_at":"2026-05-30T00:00:00Z"},"context":{"purpose":"other"},"summary":"メモ","confidentiality":"normal",)"
         R"("claims":[{"kind":"decision","actor":"self","statement":")" + statement +
         R"(","topic":"返信","durability":"standing","applies_to":"global"}]})";
}

class BrainInboxTest : public testing::MemoryStoreTest {
 protected:
  fs::path inbox() const { return folder_.path() / "BrainInbox"; }
  fs::path failed() const { return inbox() / "Failed"; }

  // Without `modified` the file keeps the time of the real clock, which can lie on either side of
  // kNow.
  void drop(const std::string& name, const std::string& content, std::optional<platform::Date> modified = std::nullopt) {
    fs::create_directories(inbox());
    std::ofstream(inbox() / name, std::ios::binary) << content;
    if (modified) setTime(inbox() / name, *modified);
  }
  static void setTime(const fs::path& path, platform::Date date) {
    // The cast drops fractions of a second, so tests shift times by whole seconds.
    const timespec time{static_cast<time_t>(date + platform::kSecondsFrom1970To2001), 0};
    const timespec times[2] = {time, time};
    // A failed ASSERT returns from setTime only; the test that called it goes on.
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  }
  static std::string read(const fs::path& path) {
    std::ifstream stream(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(stream), {});
  }
  // directory_iterator gives no fixed order, so the names are sorted before they are compared. It
  // throws if the folder is missing.
  static std::vector<std::string> names(const fs::path& folder) {
    std::vector<std::string> found;
    for (const auto& item : fs::directory_iterator(folder)) found.push_back(item.path().filename().string());
    std::sort(found.begin(), found.end());
    return found;
  }

  // An empty result means that nothing was taken in, because the run was disabled, the callback
  // said no or the folder could not be used; a run that merely found nothing new still gives a
  // report.
  std::optional<BrainInboxReport> run(bool enabled = true, platform::Date now = kNow) {
    BrainInbox box(store_, [this](std::string_view text) { logged_.emplace_back(text); });
    return box.run(enabled, [] { return true; }, now);
  }

  std::vector<std::string> logged_;
};

// The 4 added are a and b from good.jsonl and c and d from mixed.jsonl: good lines count even when
// their file fails. Lines of white space are not failures, so blank.jsonl, which has nothing else,
// is removed like a file that was taken in.
TEST_F(BrainInboxTest, ImportsLinesAndFilesFailuresWithTheirErrors) {
  drop("good.jsonl", line("a") + "\n\n  \t\r\n" + line("b") + "\n");
  drop("mixed.jsonl", line("c") + "\n" + line("d") + "\n{not json\n" + line("e", "codex") + "\n" + line("f", "nuvaro-manual"));
  drop("blank.jsonl", "\n \n");
  drop("notes.txt", line("g"));
  drop(".writing.jsonl", line("h"));  // still being written by its producer

  const auto report = run();
  ASSERT_TRUE(report);
  EXPECT_EQ(*report, (BrainInboxReport{.added = 4, .failedLines = 3}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM brain_sources"), 4);
  EXPECT_EQ(names(inbox()), (std::vector<std::string>{".writing.jsonl", "Failed", "notes.txt"}));
  EXPECT_EQ(names(failed()), (std::vector<std::string>{"mixed.jsonl", "mixed.jsonl.errors.json"}));
  // Lines are counted from 1, and only the failed ones are listed, so a producer can find them in
  // the moved file beside it.
  EXPECT_EQ(read(failed() / "mixed.jsonl.errors.json"),
            R"([{"line":3,"reason":"malformed"},{"line":4,"reason":"invalid_origin"},{"line":5,"reason":"invalid_origin"}])");
  struct stat status {};
  ASSERT_EQ(::stat((failed() / "mixed.jsonl.errors.json").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  // drop() made the folder with the default mode, so under a usual umask the 0700 comes from the
  // run.
  ASSERT_EQ(::stat(inbox().c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0700u);
  EXPECT_EQ(logged_, (std::vector<std::string>{
                         "brain inbox: added 4 updated 0 unchanged 0 stale 0 refused 0 failed lines 3 failed files 0"}));

  // The same lines again are unchanged.
  drop("again.jsonl", line("a"));
  EXPECT_EQ(run(), (BrainInboxReport{.unchanged = 1}));
}

TEST_F(BrainInboxTest, WholeFileFailures) {
  std::string exact = line("a") + "\n";
  // Padded with spaces to exactly the limit; they form a blank last line, so one source is added.
  // over.jsonl is one byte longer and fails whole, though its first line is good.
  exact += std::string(static_cast<std::size_t>(BrainInbox::maxFileBytes) - exact.size(), ' ');
  drop("exact.jsonl", exact);
  drop("over.jsonl", exact + " ");
  fs::create_directories(inbox());
  const fs::path target = folder_.path() / "target.jsonl";
  std::ofstream(target) << line("t");
  fs::create_symlink(target, inbox() / "link.jsonl");
  // A plain open of a FIFO for reading blocks until a writer comes, so a run that treated it as a
  // normal file would hang here.
  ASSERT_EQ(::mkfifo((inbox() / "fifo.jsonl").c_str(), 0600), 0);

  EXPECT_EQ(run(), (BrainInboxReport{.added = 1, .failedFiles = 3}));
  EXPECT_EQ(names(failed()), (std::vector<std::string>{"fifo.jsonl", "fifo.jsonl.errors.json", "link.jsonl",
                                                       "link.jsonl.errors.json", "over.jsonl", "over.jsonl.errors.json"}));
  EXPECT_EQ(read(failed() / "over.jsonl.errors.json"), R"([{"line":0,"reason":"too_large"}])");
  EXPECT_EQ(read(failed() / "link.jsonl.errors.json"), R"([{"line":0,"reason":"not_regular_file"}])");
  EXPECT_TRUE(fs::is_symlink(failed() / "link.jsonl"));  // the link itself moved, its target untouched
  EXPECT_EQ(read(target), line("t"));
}

// The second and third a.jsonl get a number before the extension, and each error file takes the
// name of the moved file, so pairs stay together and no earlier failure is overwritten.
TEST_F(BrainInboxTest, FailedNamesAreNeverReused) {
  for (int i = 0; i < 3; ++i) {
    drop("a.jsonl", "broken");
    run();
  }
  EXPECT_EQ(names(failed()), (std::vector<std::string>{"a-1.jsonl", "a-1.jsonl.errors.json", "a-2.jsonl",
                                                       "a-2.jsonl.errors.json", "a.jsonl", "a.jsonl.errors.json"}));
}

TEST_F(BrainInboxTest, FiftyOldestFilesPerRun) {
  // Times run against the numbers: f0 is the newest at kNow - 941 and f59 the oldest at kNow -
  // 1000. Taking the 50 oldest leaves f0 to f9, while an order by name would start with f0.
  for (int i = 0; i < 60; ++i) drop("f" + std::to_string(i) + ".jsonl", line("x" + std::to_string(i)), kNow - 1000 + (59 - i));
  EXPECT_EQ(run()->added, 50);
  EXPECT_EQ(names(inbox()).size(), 11u);  // ten left and "Failed"
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(fs::exists(inbox() / ("f" + std::to_string(i) + ".jsonl"))) << i;
  EXPECT_EQ(run()->added, 10);
}

TEST_F(BrainInboxTest, FailedFilesAreSweptAfterFourteenDays) {
  drop("old.jsonl", "broken");
  drop("older.jsonl", "broken");
  run();
  // Both files of this pair are put one second before kNow, so at kNow plus the lifetime they are
  // a second past it and go. The other pair, filed at kNow, is exactly at the limit then and goes
  // a second later.
  setTime(failed() / "older.jsonl", kNow - 1);
  setTime(failed() / "older.jsonl.errors.json", kNow - 1);
  // Disabled runs sweep too; at exactly fourteen days a file stays.
  EXPECT_EQ(run(false, kNow + BrainInbox::failedLifetimeSeconds), std::nullopt);
  EXPECT_EQ(names(failed()), (std::vector<std::string>{"old.jsonl", "old.jsonl.errors.json"}));
  run(false, kNow + BrainInbox::failedLifetimeSeconds + 1);
  EXPECT_TRUE(names(failed()).empty());
}

TEST_F(BrainInboxTest, NothingIsImportedByChoiceOrThroughALink) {
  drop("a.jsonl", line("a"));
  // Built by hand because run() passes a callback that returns true. This one says no although the
  // run is enabled, and the file stays for a later run. Its log lines are dropped, so logged_
  // holds only those of the run below.
  BrainInbox box(store_, [](std::string_view) {});
  EXPECT_EQ(box.run(true, [] { return false; }, kNow), std::nullopt);
  EXPECT_TRUE(fs::exists(inbox() / "a.jsonl"));

  // The inbox becomes a link to a folder with a good file in it. A run that followed it would take
  // in and remove files of another folder, so it must stop and leave them there.
  fs::rename(inbox(), folder_.path() / "elsewhere");
  fs::create_directory_symlink(folder_.path() / "elsewhere", inbox());
  EXPECT_EQ(run(), std::nullopt);
  EXPECT_EQ(logged_, std::vector<std::string>{"brain inbox: the folder could not be made"});
  EXPECT_TRUE(fs::exists(folder_.path() / "elsewhere" / "a.jsonl"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM brain_sources"), 0);
}

}  // namespace
}  // namespace nuvaro::store
