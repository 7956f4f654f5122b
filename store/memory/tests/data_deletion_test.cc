#include "store/memory/data_deletion.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "store/memory/tests/memory_fixture.h"

namespace nuvaro::store {
namespace {

namespace fs = std::filesystem;

// Stored milliseconds of 2026-01-01T00:00:00Z; rows are seeded in minutes after it.
constexpr std::int64_t kBase = 1'767'225'600'000;
constexpr std::int64_t kMinute = 60'000;
// The same instant as the core's seconds since 2001.
constexpr platform::Date kBaseDate = 788'918'400.0;

constexpr std::string_view kAttachmentA = "0A000000-0000-4000-8000-000000000001";
constexpr std::string_view kAttachmentB = "0B000000-0000-4000-8000-000000000002";

class DataDeletionTest : public testing::MemoryStoreTest {
 protected:
  void exec(const std::string& sql) {
    auto done = store_->write([&](platform::Connection& db) { return db.execute(sql); });
    ASSERT_TRUE(done.has_value()) << platform::describe(done.error()) << "\n" << sql;
  }
  std::vector<std::string> texts(const std::string& sql) {
    auto rows = store_->read([&](platform::Connection& db) -> std::expected<std::vector<std::string>, platform::SqlError> {
      auto statement = db.prepare(sql);
      if (!statement) return std::unexpected(statement.error());
      return statement->fetchAll([](platform::Statement& row) { return row.text(0); });
    });
    EXPECT_TRUE(rows.has_value());
    return rows.value_or(std::vector<std::string>{});
  }
  // A session spanning its segments, each given as (id, start minute, end minute).
  void addSession(const std::string& id, std::vector<std::tuple<std::string, std::int64_t, std::int64_t>> segments) {
    std::int64_t first = std::get<1>(segments.front()), last = std::get<2>(segments.front());
    std::string sql;
    for (const auto& [segment, start, end] : segments) {
      first = std::min(first, start);
      last = std::max(last, end);
      sql += "INSERT INTO transcript_segments (id, session_id, started_at, ended_at, source, text) VALUES ('" +
             segment + "', '" + id + "', " + std::to_string(kBase + start * kMinute) + ", " +
             std::to_string(kBase + end * kMinute) + ", 'mic', 'a line long enough to count for enrichment');";
    }
    exec("INSERT INTO sessions (id, started_at, ended_at) VALUES ('" + id + "', " +
         std::to_string(kBase + first * kMinute) + ", " + std::to_string(kBase + last * kMinute) + ");" + sql);
  }
  // An attachment row of `session` with its file in the attachment folder.
  void addAttachment(std::string_view id, const std::string& session) {
    exec("INSERT INTO attachments (id, session_id, file_name, content_type, byte_size, created_at, text_status) "
         "VALUES ('" + std::string(id) + "', '" + session + "', 'a.txt', 'text/plain', 1, 0, 'none')");
    fs::create_directories(attachments());
    std::ofstream(attachments() / std::string(id)) << "x";
  }
  fs::path attachments() const { return folder_.path() / "Attachments"; }

  std::int64_t deleted(const core::DeletionTarget& target) {
    auto removed = deleteData(store_, target);
    EXPECT_TRUE(removed.has_value());
    return removed.value_or(-1);
  }
  static core::DeletionTarget interval(std::int64_t startMinute, std::int64_t endMinute) {
    return core::DeletionTarget::interval({kBaseDate + startMinute * 60.0, kBaseDate + endMinute * 60.0});
  }
};

TEST_F(DataDeletionTest, IntervalRemovesOverlappingSegmentsAndNarrowsWhatRemains) {
  addSession("whole", {{"w1", 10, 11}, {"w2", 12, 13}});
  addSession("cut", {{"c0", 0, 1}, {"c1", 1, 5}, {"c2", 10, 12}, {"c3", 20, 25}});
  addSession("edges", {{"e1", 5, 10}, {"e2", 15, 16}});  // ends at the start, starts at the end
  exec("INSERT INTO transcript_segments (id, started_at, ended_at, source, text) VALUES ('loose', " +
       std::to_string(kBase + 11 * kMinute) + ", " + std::to_string(kBase + 14 * kMinute) + ", 'mic', 'x')");
  exec("UPDATE sessions SET title = 'old', summary = 'old' WHERE id = 'cut'");
  addAttachment(kAttachmentA, "whole");
  addAttachment(kAttachmentB, "cut");

  EXPECT_EQ(deleted(interval(10, 15)), 4);  // w1, w2, c2 and the session-less segment

  EXPECT_EQ(texts("SELECT id FROM transcript_segments ORDER BY id"),
            (std::vector<std::string>{"c0", "c1", "c3", "e1", "e2"}));
  EXPECT_EQ(texts("SELECT id || ':' || ((started_at - " + std::to_string(kBase) + ") / 60000) || '-' || ((ended_at - " +
                  std::to_string(kBase) + ") / 60000) || ':' || coalesce(title, 'none') FROM sessions ORDER BY id"),
            (std::vector<std::string>{"cut:0-25:none", "edges:5-16:none"}));
  // The narrowed session waits for enrichment again and keeps its attachment.
  EXPECT_EQ(count("SELECT COUNT(*) FROM jobs WHERE target_id = 'cut' AND type = 'metadata_enrichment'"), 1);
  EXPECT_EQ(texts("SELECT id FROM attachments"), (std::vector<std::string>{std::string(kAttachmentB)}));
  EXPECT_FALSE(fs::exists(attachments() / std::string(kAttachmentA)));
  EXPECT_TRUE(fs::exists(attachments() / std::string(kAttachmentB)));
}

TEST_F(DataDeletionTest, SessionTargetRemovesOneSessionAndItsFiles) {
  addSession("gone", {{"g1", 0, 1}, {"g2", 1, 2}});
  addSession("kept", {{"k1", 3, 4}});
  addAttachment(kAttachmentA, "gone");

  EXPECT_EQ(deleted(core::DeletionTarget::session("unknown")), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM sessions"), 2);
  EXPECT_EQ(deleted(core::DeletionTarget::session("gone")), 2);
  EXPECT_EQ(texts("SELECT id FROM sessions"), (std::vector<std::string>{"kept"}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM attachments"), 0);
  EXPECT_FALSE(fs::exists(attachments() / std::string(kAttachmentA)));
}

TEST_F(DataDeletionTest, BeforeRemovesWholeSessionsThatStartedEarlierAndOldUnlinkedThreads) {
  const std::string cutOff = std::to_string(kBase + 60 * kMinute);
  exec("INSERT INTO sessions (id, started_at, ended_at) VALUES ('early', " + std::to_string(kBase + 60 * kMinute - 1) +
       ", " + std::to_string(kBase + 90 * kMinute) + "), ('atCutOff', " + cutOff + ", " + cutOff + ");"
       "INSERT INTO transcript_segments (id, session_id, started_at, ended_at, source, text) VALUES "
       "('s1', 'early', " + std::to_string(kBase + 59 * kMinute) + ", " + std::to_string(kBase + 90 * kMinute) +
       ", 'mic', 'x'), ('s2', 'early', " + std::to_string(kBase + 80 * kMinute) + ", " +
       std::to_string(kBase + 90 * kMinute) + ", 'mic', 'x'), ('s3', 'atCutOff', " + cutOff + ", " + cutOff +
       ", 'mic', 'x'), ('looseOld', NULL, 0, 1, 'mic', 'x'), ('looseNew', NULL, " + cutOff + ", " + cutOff +
       ", 'mic', 'x');"
       "INSERT INTO capture_gaps (id, started_at, ended_at, reason) VALUES ('closed', 0, 1, 'r'), ('open', 0, NULL, 'r');"
       "INSERT INTO assistant_threads (id, kind, created_at, last_activity_at) VALUES "
       "('brief', 'brief', 0, 0), ('commitment', 'commitment', 0, 0), ('linked', 'question', 0, 0), "
       "('newBrief', 'brief', " + cutOff + ", 0);"
       "INSERT INTO assistant_thread_sessions (thread_id, session_id) VALUES ('linked', 'atCutOff');");

  EXPECT_EQ(deleted(core::DeletionTarget::before(kBaseDate + 3600)), 3);  // s1, s2 and looseOld

  EXPECT_EQ(texts("SELECT id FROM sessions"), (std::vector<std::string>{"atCutOff"}));
  EXPECT_EQ(texts("SELECT id FROM transcript_segments ORDER BY id"), (std::vector<std::string>{"looseNew", "s3"}));
  EXPECT_EQ(texts("SELECT id FROM capture_gaps"), (std::vector<std::string>{"open"}));
  EXPECT_EQ(texts("SELECT id FROM assistant_threads ORDER BY id"),
            (std::vector<std::string>{"commitment", "linked", "newBrief"}));
}

TEST_F(DataDeletionTest, SurvivingEventsSupersedeTheNearestSurvivingOlderEvent) {
  addSession("oldest", {{"o1", 0, 1}});
  addSession("middle", {{"m1", 10, 11}});
  addSession("newest", {{"n1", 20, 21}});
  exec("INSERT INTO events (id, session_id, kind, text, said_at) VALUES "
       "('e1', 'oldest', 'plan', 'a', 0), ('e2', 'middle', 'plan', 'b', 1), ('e3', 'newest', 'plan', 'c', 2);"
       "UPDATE events SET supersedes = 'e1' WHERE id = 'e2'; UPDATE events SET supersedes = 'e2' WHERE id = 'e3';");

  deleted(core::DeletionTarget::session("middle"));
  EXPECT_EQ(texts("SELECT id || '>' || coalesce(supersedes, 'none') FROM events ORDER BY id"),
            (std::vector<std::string>{"e1>none", "e3>e1"}));
  deleted(core::DeletionTarget::before(kBaseDate + 5 * 60.0));
  EXPECT_EQ(texts("SELECT id || '>' || coalesce(supersedes, 'none') FROM events ORDER BY id"),
            (std::vector<std::string>{"e3>none"}));
}

TEST_F(DataDeletionTest, AllKeepsSettingsAndOpenGapsAndRemovesFilesWithoutFollowingLinks) {
  addSession("s", {{"a", 0, 1}});
  addAttachment(kAttachmentA, "s");
  exec("INSERT INTO settings (key, value) VALUES ('k', 'v');"
       "INSERT INTO capture_gaps (id, started_at, ended_at, reason) VALUES ('closed', 0, 1, 'r'), ('open', 0, NULL, 'r');"
       "INSERT INTO brain_tombstones (kind, key, created_at) VALUES ('source', 'x', 0);");
  // The intake inbox has been swapped for a link to a folder outside the data folder.
  platform::testing::TemporaryFolder outside;
  std::ofstream(outside.path() / "precious") << "keep";
  fs::create_symlink(outside.path(), folder_.path() / "inbox");
  fs::create_directories(attachments() / ".preview" / "nested");
  fs::create_symlink(outside.path(), attachments() / ".preview" / "nested" / "link");
  fs::create_directories(folder_.path() / "BrainInbox");
  std::ofstream(folder_.path() / "BrainInbox" / "waiting.json") << "{}";
  fs::create_directories(folder_.path() / "brain-requests" / "results");
  std::ofstream(folder_.path() / "brain-requests" / "r.json") << "{}";
  std::ofstream(folder_.path() / "brain-requests" / "results" / "r.json") << "{}";

  EXPECT_EQ(deleted(core::DeletionTarget::all()), 1);

  EXPECT_EQ(texts("SELECT key FROM settings WHERE key = 'k'"), (std::vector<std::string>{"k"}));
  EXPECT_EQ(texts("SELECT id FROM capture_gaps"), (std::vector<std::string>{"open"}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM brain_tombstones"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM sessions"), 0);
  EXPECT_FALSE(fs::exists(attachments()));
  EXPECT_FALSE(fs::exists(fs::symlink_status(folder_.path() / "inbox")));
  EXPECT_TRUE(fs::exists(outside.path() / "precious"));
  EXPECT_TRUE(fs::is_empty(folder_.path() / "BrainInbox"));
  EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(folder_.path() / "brain-requests"), {}),
            (std::vector<fs::path>{folder_.path() / "brain-requests" / "results"}));
  EXPECT_TRUE(fs::is_empty(folder_.path() / "brain-requests" / "results"));
}

TEST_F(DataDeletionTest, FailingAllReleasesTheMemoryLockAndTouchesNothing) {
  addSession("s", {{"a", 0, 1}});
  addAttachment(kAttachmentA, "s");
  exec("CREATE TRIGGER refuse BEFORE DELETE ON sessions BEGIN SELECT RAISE(ABORT, 'refused'); END;");

  EXPECT_FALSE(deleteData(store_, core::DeletionTarget::all()).has_value());

  EXPECT_EQ(count("SELECT COUNT(*) FROM transcript_segments"), 1);
  EXPECT_TRUE(fs::exists(attachments() / std::string(kAttachmentA)));
  // A memory write started afterwards gets the lock at once.
  ASSERT_TRUE(store_->brainLock().try_lock());
  store_->brainLock().unlock();
}

}  // namespace
}  // namespace nuvaro::store
