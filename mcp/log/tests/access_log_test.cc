/*
 * Runs the access log against real files in a temporary folder that each test gets for itself:
 * appending, reading recent entries and pruning. Expected contents are built with the log's own
 * encoder, so these tests fix where lines land, in what order and with which permissions, rather
 * than their JSON form. Several tests plant a link, a FIFO, a folder or damaged text at a day
 * file's name to fix how the log reacts. Times are written at +09:00 and used with the Tokyo
 * calendar, so the dates in the test texts match the file names.
 */
#include "mcp/log/access_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/files/files.h"
#include "platform/time/iso8601.h"

namespace nuvaro::mcp {
namespace {

namespace fs = std::filesystem;
using platform::Calendar;
using platform::Date;

Date at(std::string_view text) { return *platform::parseInternetDateTime(text); }

// The times passed in have whole seconds, so an entry read back from its line compares equal to
// the one written.
MCPAccessLog::Entry entryAt(std::string_view time, std::string tool = "nuvaro_search") {
  return {.at = at(time),
          .client = "test-client",
          .tool = std::move(tool),
          .argumentNames = {"terms"},
          .itemCount = 1,
          .outcome = MCPAccessLog::Outcome::ok};
}

class AccessLogTest : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the six X in place and creates the folder, so the pattern has to be a
    // writable string, and it holds the final path afterwards.
    std::string pattern = (fs::temp_directory_path() / "nuvaro-access-log-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
  }
  void TearDown() override {
    // The overload with an error code does not throw for a file system error, so a failed clean-up
    // does not fail the test.
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  // A failed read turns into a marker text, so a comparison fails with a visible cause instead of
  // dereferencing an empty result.
  static std::string content(const fs::path& file) {
    auto read = platform::readFileNoFollow(file, 1 << 20);
    return read ? *read : "<unreadable>";
  }
  // ASSERT_TRUE needs a function returning void, and it leaves only this helper: the calling test
  // carries on after a failure.
  static void put(const fs::path& file, std::string_view bytes) {
    ASSERT_TRUE(platform::writeFileAtomically(file, bytes));
  }
  static mode_t permissions(const fs::path& path) {
    // lstat describes the entry itself and not what a link points to. The mask 07777 drops the
    // file type bits, so the result compares directly with values such as 0600.
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0);
    return status.st_mode & 07777;
  }
  static std::string line(const MCPAccessLog::Entry& entry) { return *MCPAccessLog::encodeLine(entry) + "\n"; }

  fs::path root_;
  Calendar tokyo_ = *Calendar::inTimeZone("Asia/Tokyo");
};

TEST_F(AccessLogTest, FirstAppendCreatesTheFoldersAndLaterAppendsAddLines) {
  // Neither "Application Support" nor "Nuvaro" exists yet, so the first append has three folder
  // levels to make.
  const fs::path dataFolder = root_ / "Application Support" / "Nuvaro";
  const MCPAccessLog log(dataFolder);
  EXPECT_EQ(log.folder(), dataFolder / "mcp-access");
  EXPECT_FALSE(fs::exists(dataFolder));  // construction touches nothing

  // In UTC these two fall on different days, 2026-12-20T15:30 and 2026-12-21T14:59. Sharing one
  // file shows that the calendar picks the day, not the UTC text in the line.
  const auto first = entryAt("2026-12-21T00:30:00+09:00");
  const auto second = entryAt("2026-12-21T23:59:00+09:00", "nuvaro_count");
  ASSERT_TRUE(log.append(first, tokyo_));
  ASSERT_TRUE(log.append(second, tokyo_));

  const fs::path file = log.folder() / "2026-12-21.jsonl";
  EXPECT_EQ(permissions(dataFolder), 0700u);
  EXPECT_EQ(permissions(log.folder()), 0700u);
  EXPECT_EQ(permissions(file), 0600u);
  EXPECT_EQ(content(file), line(first) + line(second));
  EXPECT_NE(content(file).find(R"("at":"2026-12-20T15:30:00Z")"), std::string::npos);

  // The next local day starts a new file.
  ASSERT_TRUE(log.append(entryAt("2026-12-22T00:00:00+09:00"), tokyo_));
  // Midnight belongs to the new day: in UTC this entry is at 15:00 on the 21st, the same UTC day
  // as the second entry.
  EXPECT_TRUE(fs::is_regular_file(log.folder() / "2026-12-22.jsonl"));
}

TEST_F(AccessLogTest, AppendNeverFollowsALinkAtTheDayFile) {
  const MCPAccessLog log(root_);
  ASSERT_TRUE(platform::createFolder(log.folder()));
  const fs::path target = root_ / "elsewhere.txt";
  put(target, "untouched");
  // The target exists and can be written, so an append that followed the link would succeed and
  // change its text. The checks below cover both the error and the text.
  fs::create_symlink(target, log.folder() / "2026-12-21.jsonl");

  auto appended = log.append(entryAt("2026-12-21T09:00:00+09:00"), tokyo_);
  ASSERT_FALSE(appended);
  EXPECT_EQ(appended.error().kind, MCPAccessLog::AppendError::Kind::writeFailure);
  EXPECT_EQ(failureName(appended.error()), "WriteFailure");
  EXPECT_EQ(content(target), "untouched");
}

TEST_F(AccessLogTest, AppendDoesNotHangOnAFifo) {
  const MCPAccessLog log(root_);
  ASSERT_TRUE(platform::createFolder(log.folder()));
  // Opening a FIFO for writing normally blocks until some process opens it for reading, and none
  // does here. A blocking open would stall the whole test run.
  ASSERT_EQ(::mkfifo((log.folder() / "2026-12-21.jsonl").c_str(), 0600), 0);
  auto appended = log.append(entryAt("2026-12-21T09:00:00+09:00"), tokyo_);
  ASSERT_FALSE(appended);
  EXPECT_EQ(appended.error().kind, MCPAccessLog::AppendError::Kind::writeFailure);
}

TEST_F(AccessLogTest, AppendReportsAFolderThatCannotBeMade) {
  put(root_ / "Nuvaro", "a file where the data folder should be");
  auto appended = MCPAccessLog(root_ / "Nuvaro").append(entryAt("2026-12-21T09:00:00+09:00"), tokyo_);
  ASSERT_FALSE(appended);
  EXPECT_EQ(appended.error().kind, MCPAccessLog::AppendError::Kind::folderCreation);
}

TEST_F(AccessLogTest, RecentEntriesAreTodayAndYesterdayNewestFirst) {
  const MCPAccessLog log(root_);
  // A log folder that does not exist yet counts as an empty log, not as a read error.
  EXPECT_EQ(log.recentEntries(10, at("2026-12-21T12:00:00+09:00"), tokyo_)->size(), 0u);  // no files yet

  ASSERT_TRUE(platform::createFolder(log.folder()));
  const auto today1 = entryAt("2026-12-21T08:00:00+09:00");
  const auto today2 = entryAt("2026-12-21T09:00:00+09:00");
  put(log.folder() / "2026-12-21.jsonl", line(today1) + line(today2));

  std::string yesterday;
  for (int hour = 10; hour < 15; ++hour) {
    yesterday += line(entryAt("2026-12-20T" + std::to_string(hour) + ":00:00+09:00"));
  }
  std::string unknownOutcome = line(entryAt("2026-12-20T23:00:00+09:00"));
  // The four characters replaced are ok with its two quotes, so the line stays valid JSON and only
  // its outcome is unknown.
  unknownOutcome.replace(unknownOutcome.find(R"("ok")"), 4, R"("maybe")");
  // Yesterday's file holds five good lines, the one with the unknown outcome, an empty line, and a
  // fragment without a line end, as a broken-off append would leave it.
  put(log.folder() / "2026-12-20.jsonl", yesterday + unknownOutcome + "\n{\"argument_na");
  put(log.folder() / "2026-12-19.jsonl", line(entryAt("2026-12-19T23:00:00+09:00")));

  const Date now = at("2026-12-21T12:00:00+09:00");
  auto three = log.recentEntries(3, now, tokyo_);
  ASSERT_TRUE(three);
  // After today's two entries comes 14:00 of yesterday, the last good line there: the 23:00 line
  // is skipped and does not use up one of the three places.
  EXPECT_EQ(*three, (std::vector{today2, today1, entryAt("2026-12-20T14:00:00+09:00")}));

  auto all = log.recentEntries(100, now, tokyo_);
  ASSERT_TRUE(all);
  // Two from today and five from yesterday.
  EXPECT_EQ(all->size(), 7u);  // the bad and partial lines and the older day are left out
  EXPECT_EQ(log.recentEntries(0, now, tokyo_)->size(), 0u);
}

TEST_F(AccessLogTest, RecentEntriesFailOnUnreadableDayFiles) {
  const MCPAccessLog log(root_);
  ASSERT_TRUE(platform::createFolder(log.folder()));
  const Date now = at("2026-12-21T12:00:00+09:00");

  // FF FE is not valid UTF-8. Bytes that are no text fail the whole read, whereas a bad line
  // within readable text is just left out.
  put(log.folder() / "2026-12-20.jsonl", "\xff\xfe not text\n");
  auto notText = log.recentEntries(10, now, tokyo_);
  ASSERT_FALSE(notText);
  EXPECT_EQ(notText.error().kind, MCPAccessLog::ReadError::Kind::notText);

  // Yesterday's file is still damaged, so the error expected below also shows that the failure of
  // today's file is the one reported.
  fs::create_directory(log.folder() / "2026-12-21.jsonl");
  auto folder = log.recentEntries(10, now, tokyo_);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().kind, MCPAccessLog::ReadError::Kind::unreadable);
}

TEST_F(AccessLogTest, PruneRemovesWholeDaysUpToTheCutoff) {
  const MCPAccessLog log(root_);
  EXPECT_TRUE(log.prune(at("2026-12-21T00:00:00+09:00"), tokyo_));  // no folder: nothing to do

  ASSERT_TRUE(platform::createFolder(log.folder()));
  const fs::path target = root_ / "target.jsonl";
  put(target, "kept");
  for (const char* name : {"2026-12-21.jsonl", "2026-12-20.jsonl", "2025-01-01.jsonl", "notes.txt", "2026-1-05.jsonl"}) {
    put(log.folder() / name, "x\n");
  }
  fs::create_directory(log.folder() / "2026-12-19.jsonl");
  fs::create_symlink(target, log.folder() / "2026-12-18.jsonl");

  // The cut-off is the first instant of the 21st, so the files of days that have ended by then go:
  // the 20th and 2025-01-01. The link named for the 18th goes too, but its target stays. The
  // folder named for the 19th and the names that are not strict day names are left alone.
  ASSERT_TRUE(log.prune(at("2026-12-21T00:00:00+09:00"), tokyo_));
  EXPECT_EQ(*platform::folderEntries(log.folder()),
            (std::vector<std::string>{"2026-1-05.jsonl", "2026-12-19.jsonl", "2026-12-21.jsonl", "notes.txt"}));
  EXPECT_EQ(content(target), "kept");

  // A cut-off inside a day keeps that day.
  ASSERT_TRUE(log.prune(at("2026-12-21T23:59:59+09:00"), tokyo_));
  EXPECT_TRUE(fs::exists(log.folder() / "2026-12-21.jsonl"));
}

}  // namespace
}  // namespace nuvaro::mcp
