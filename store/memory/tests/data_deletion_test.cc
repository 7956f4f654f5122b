#include "store/memory/data_deletion.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "core/notes/note_owner.h"
#include "platform/time/calendar.h"
#include "platform/uuid/uuid.h"
#include "store/memory/tests/memory_fixture.h"
#include "store/writer/attachment_files.h"
#include "store/writer/capture_writes.h"
#include "store/writer/note_writes.h"
#include "store/writer/session_edits.h"
#include "store/writer/speaker_writes.h"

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

  std::int64_t deleted(const core::DeletionTarget& target, const DeletionPace& pace = {}) {
    auto removed = deleteData(store_, target, pace);
    EXPECT_TRUE(removed.has_value());
    return removed.value_or(-1);
  }
  // Sessions "s00" … one every ten minutes, each with `segments` one-minute
  // segments, an event superseding the one of the session before, an
  // attachment with its file, a speaker whose sample is its first segment
  // and a question thread; and between two sessions a session-less segment
  // and a closed capture gap.
  void addSessions(int sessions, int segments = 3) {
    std::string sql;
    for (int i = 0; i < sessions; ++i) {
      const std::string id = sessionName(i);
      std::vector<std::tuple<std::string, std::int64_t, std::int64_t>> rows;
      for (int k = 0; k < segments; ++k) rows.emplace_back(id + "-" + std::to_string(k), i * 10 + k, i * 10 + k + 1);
      addSession(id, rows);
      const std::string at = std::to_string(kBase + (i * 10 + 5) * kMinute);
      sql += "INSERT INTO events (id, session_id, kind, text, said_at, supersedes) VALUES ('e" + id + "', '" + id +
             "', 'plan', 'x', " + at + ", " + (i == 0 ? std::string("NULL") : "'e" + sessionName(i - 1) + "'") +
             ");"
             "INSERT INTO attachments (id, session_id, file_name, content_type, byte_size, created_at, text_status) "
             "VALUES ('a" + id + "', '" + id + "', 'a.txt', 'text/plain', 1, 0, 'none');"
             "INSERT INTO session_speakers (session_id, speaker_key, auto_segment_id) VALUES ('" + id + "', 'S1', '" +
             id + "-0');"
             "INSERT INTO assistant_threads (id, kind, created_at, last_activity_at) VALUES ('t" + id +
             "', 'question', " + at + ", " + at + ");"
             "INSERT INTO assistant_thread_sessions (thread_id, session_id) VALUES ('t" + id + "', '" + id + "');"
             "INSERT INTO transcript_segments (id, started_at, ended_at, source, text) VALUES ('loose" + id + "', " +
             at + ", " + at + ", 'mic', 'x');"
             "INSERT INTO capture_gaps (id, started_at, ended_at, reason) VALUES ('g" + id + "', " + at + ", " + at +
             ", 'r');";
      fs::create_directories(attachments());
      std::ofstream(attachments() / ("a" + id)) << "x";
    }
    exec(sql);
  }
  static std::string sessionName(int i) { return (i < 10 ? "s0" : "s") + std::to_string(i); }
  // For each of the first `sessions` sessions: an action item citing its own
  // first segment, one of the next session citing its last segment, and the
  // jobs of the session and its attachment; then one item citing the
  // session-less segment after the third session, one citing a segment that
  // no longer exists, one whose evidence is not JSON and a job of no session,
  // the last three orphans before any deletion.
  void addItemsAndJobs(int sessions) {
    std::string sql;
    const auto item = [&](const std::string& id, const std::string& session, const std::string& segments) {
      sql += "INSERT INTO action_items (id, session_id, text, segment_ids) VALUES ('" + id + "', '" + session +
             "', 'x', '" + segments + "');";
    };
    const auto job = [&](const std::string& type, const std::string& target) {
      sql += "INSERT INTO jobs (id, type, target_id, status, updated_at) VALUES ('j" + type + target + "', '" + type +
             "', '" + target + "', 'completed', 0);";
    };
    for (int i = 0; i < sessions; ++i) {
      const std::string id = sessionName(i);
      item("own" + id, id, "[\"" + id + "-0\"]");
      if (i + 1 < sessions) item("cites" + id, sessionName(i + 1), "[\"" + id + "-2\"]");
      job("metadata_enrichment", id);
      job("attachment_text", "a" + id);
    }
    const std::string last = sessionName(sessions - 1);
    item("citesLoose", last, "[\"looses02\"]");
    item("gone", last, "[\"gone\"]");
    item("broken", last, "not json");
    job("supersede", "nowhere");
    exec(sql);
  }
  // Every kept row that a deletion decides about, one text per row.
  std::vector<std::string> contents() {
    std::vector<std::string> all;
    for (const char* sql : {
             "SELECT 'session ' || id || ' ' || started_at || '-' || ended_at FROM sessions",
             "SELECT 'segment ' || id FROM transcript_segments",
             "SELECT 'event ' || id || '>' || coalesce(supersedes, '') FROM events",
             "SELECT 'attachment ' || id FROM attachments",
             "SELECT 'speaker ' || session_id || coalesce(auto_segment_id, '') FROM session_speakers",
             "SELECT 'thread ' || id FROM assistant_threads",
             "SELECT 'gap ' || id FROM capture_gaps",
             "SELECT 'job ' || type || ' ' || target_id FROM jobs",
             "SELECT 'item ' || id FROM action_items",
             "SELECT 'indexed ' || COUNT(*) FROM transcript_fts_docsize",
         }) {
      for (std::string& row : texts(std::string(sql) + " ORDER BY 1")) all.push_back(std::move(row));
    }
    if (fs::exists(attachments())) {
      for (const auto& file : fs::directory_iterator(attachments())) all.push_back("file " + file.path().filename().string());
    }
    std::sort(all.begin(), all.end());
    return all;
  }
  std::vector<std::string> schema() {
    auto rows = texts("SELECT type || ' ' || name || ' ' || coalesce(sql, '') FROM sqlite_master ORDER BY name");
    rows.push_back("user_version " + std::to_string(count("PRAGMA user_version")));
    return rows;
  }
  // One session's worth of segments per transaction, with no pause.
  static constexpr DeletionPace kOneSessionEach{std::chrono::milliseconds(0), std::chrono::milliseconds(0), 1};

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

TEST_F(DataDeletionTest, EveryDeletionRemovesTheServersGraphCache) {
  // The cache is a copy of what the database held: every write that deletes
  // something the graph holds takes it along. Each case has sessions of its
  // own: `session` (two segments) and the one after it, `session` + "n".
  const auto utc = platform::Calendar::inTimeZone("UTC");
  ASSERT_TRUE(utc.has_value());
  const auto ok = [](const auto& done) { EXPECT_TRUE(done.has_value()); };
  struct Case {
    const char* name;
    std::function<void(const std::string& session, std::int64_t minute)> remove;
  };
  const Case cases[] = {
      {"session", [&](const std::string& session, std::int64_t) { deleted(core::DeletionTarget::session(session)); }},
      {"interval", [&](const std::string&, std::int64_t minute) { deleted(interval(minute, minute + 2)); }},
      {"retention",
       [&](const std::string&, std::int64_t minute) {
         deleted(core::DeletionTarget::before(kBaseDate + static_cast<double>(minute + 1) * 60.0));
       }},
      {"everything", [&](const std::string&, std::int64_t) { deleted(core::DeletionTarget::all()); }},
      {"an attachment",
       [&](const std::string& session, std::int64_t) {
         addAttachment(kAttachmentA, session);
         const auto id = platform::UUID::parse(kAttachmentA);
         ASSERT_TRUE(id.has_value());
         ok(deleteAttachment(*store_, std::span(&*id, 1), core::NoteOwner::session(session)));
       }},
      {"a note",
       [&](const std::string&, std::int64_t) {
         const platform::UUID id = platform::UUID::random();
         ok(createNote(*store_, id, "Acme review", "with Tanaka", kBaseDate, std::nullopt));
         ok(deleteNote(*store_, id));
       }},
      {"sessions merged",
       [&](const std::string& session, std::int64_t) {
         const std::string ids[] = {session, session + "n"};
         ok(mergeSessions(*store_, ids, false, *utc));
       }},
      {"a session split",
       [&](const std::string& session, std::int64_t) { ok(splitSession(*store_, session, session + "b", false)); }},
      {"a speaker's name cleared",
       [&](const std::string& session, std::int64_t) {
         ok(setSpeakerUserName(*store_, "remote-1", session, std::nullopt));
       }},
      {"a voice's name declined",
       [&](const std::string& session, std::int64_t) { ok(declineRememberedVoice(*store_, "remote-1", session)); }},
  };
  const fs::path cache = folder_.path() / std::string(kGraphCacheFileName);
  std::int64_t minute = 0;
  for (const auto& [name, remove] : cases) {
    SCOPED_TRACE(name);
    const std::string session = "s" + std::to_string(minute);
    addSession(session, {{session + "a", minute, minute + 1}, {session + "b", minute + 1, minute + 2}});
    addSession(session + "n", {{session + "c", minute + 3, minute + 4}});
    std::ofstream(cache) << "graph";
    remove(session, minute);
    EXPECT_FALSE(fs::exists(cache));
    minute += 10;
  }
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

// The same targets deleted in one transaction and in one transaction per
// session leave the same rows and files, and the schema as it was.
TEST_F(DataDeletionTest, DeletionInStepsLeavesWhatOneTransactionLeavesAndTheSchemaAsItWas) {
  struct Case {
    const char* name;
    core::DeletionTarget target;
    std::int64_t segments;
  };
  const Case cases[] = {
      // s00 to s06 and the loose segments before minute 65
      {"retention", core::DeletionTarget::before(kBaseDate + 65 * 60.0), 6 * 3 + 251 + 6},
      // s01 keeps 10-11 and 11-12, s03 keeps 90-91; s02, s04 and s05 go
      // whole; five loose segments
      {"interval", interval(12, 57), 1 + 3 * 3 + 250 + 5},
      {"session", core::DeletionTarget::session("s03"), 251},
      {"all", core::DeletionTarget::all(), 9 * 3 + 251 + 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> expected;
    for (const DeletionPace& pace : {DeletionPace{}, kOneSessionEach}) {
      exec("DELETE FROM events; DELETE FROM transcript_segments; DELETE FROM sessions; DELETE FROM capture_gaps; "
           "DELETE FROM assistant_threads; DELETE FROM jobs;");
      fs::remove_all(attachments());
      addSessions(10);
      // One session large enough that its deletion builds the look-up
      // indexes, with one segment after the interval, so that an interval's
      // step in the middle keeps the session and sweeps its item citing one
      // of its own removed segments.
      std::vector<std::tuple<std::string, std::int64_t, std::int64_t>> many;
      for (int k = 0; k < 250; ++k) many.emplace_back("big-" + std::to_string(k), 31, 32);
      many.emplace_back("late", 90, 91);
      exec("DELETE FROM sessions WHERE id = 's03'");
      addSession("s03", many);
      addItemsAndJobs(10);
      exec("INSERT INTO action_items (id, session_id, text, segment_ids) VALUES ('ownBig', 's03', 'x', '[\"big-0\"]')");
      const auto before = schema();

      EXPECT_EQ(deleted(c.target, pace), c.segments);

      EXPECT_EQ(schema(), before);
      EXPECT_EQ(count("SELECT COUNT(*) FROM pragma_foreign_key_check"), 0);
      if (expected.empty()) {
        expected = contents();
      } else {
        EXPECT_EQ(contents(), expected);
      }
    }
  }
}

// While a retention runs in steps, another connection's writes get through
// between two of its transactions, as the capture's do while it records.
TEST_F(DataDeletionTest, ASecondWriterCommitsBetweenTheStepsOfARetention) {
  constexpr int kSessions = 20;
  addSessions(kSessions);
  std::atomic<bool> finished = false;
  std::vector<std::int64_t> sessionsSeen;
  std::thread writer([&] {
    platform::ConnectionOptions options;
    options.busyTimeoutMilliseconds = 2000;
    auto db = platform::Connection::open(folder_.path() / "nuvaro.sqlite", platform::OpenMode::readWrite, options);
    ASSERT_TRUE(db.has_value());
    while (!finished) {
      auto seen = db->write([](platform::Connection& c) -> std::expected<std::int64_t, platform::SqlError> {
        auto sessions = c.prepare("SELECT COUNT(*) FROM sessions");
        if (!sessions) return std::unexpected(sessions.error());
        auto n = sessions->fetchOne([](platform::Statement& row) { return row.int64(0).value_or(-1); });
        if (!n) return std::unexpected(n.error());
        if (auto wrote = c.run("INSERT OR REPLACE INTO settings (key, value) VALUES ('second', ?)", std::to_string(**n));
            !wrote) {
          return std::unexpected(wrote.error());
        }
        return **n;
      });
      ASSERT_TRUE(seen.has_value()) << platform::describe(seen.error());
      sessionsSeen.push_back(*seen);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });

  EXPECT_EQ(deleted(core::DeletionTarget::before(kBaseDate + kSessions * 10 * 60.0),
                    DeletionPace{std::chrono::milliseconds(0), std::chrono::milliseconds(20), 1}),
            kSessions * 4);
  finished = true;
  writer.join();

  EXPECT_EQ(count("SELECT COUNT(*) FROM sessions"), 0);
  // Some of its commits saw a part of the old sessions gone and the rest still there.
  EXPECT_TRUE(std::any_of(sessionsSeen.begin(), sessionsSeen.end(),
                          [](std::int64_t n) { return n > 0 && n < kSessions; }));
}

// The log of a deletion in steps is copied into the database file and cut to
// nothing at its end, rather than left at the size it grew to.
TEST_F(DataDeletionTest, ADeletionInStepsEndsWithTheLogTruncated) {
  addSessions(6);
  const fs::path log = folder_.path() / "nuvaro.sqlite-wal";
  EXPECT_EQ(deleted(core::DeletionTarget::before(kBaseDate + 60 * 60.0), kOneSessionEach), 6 * 4);
  EXPECT_EQ(fs::file_size(log), 0u);
  EXPECT_EQ(deleted(interval(0, 60), kOneSessionEach), 0);
  EXPECT_EQ(fs::file_size(log), 0u);
}

// A retention cut short after some of its transactions leaves a store that an
// earlier cut-off would have left, those sessions' files gone; the next run
// finishes it.
TEST_F(DataDeletionTest, ARetentionCutShortLeavesAConsistentStoreThatTheNextRunFinishes) {
  addSessions(6);
  addItemsAndJobs(6);
  exec("CREATE TRIGGER refuse BEFORE DELETE ON sessions WHEN old.id = 's03' BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  const auto target = core::DeletionTarget::before(kBaseDate + 45 * 60.0);

  EXPECT_FALSE(deleteData(store_, target, kOneSessionEach).has_value());

  EXPECT_EQ(texts("SELECT id FROM sessions ORDER BY id"), (std::vector<std::string>{"s03", "s04", "s05"}));
  EXPECT_EQ(texts("SELECT id FROM transcript_segments WHERE session_id IS NULL ORDER BY id"),
            (std::vector<std::string>{"looses03", "looses04", "looses05"}));
  EXPECT_EQ(texts("SELECT id || '>' || coalesce(supersedes, '') FROM events ORDER BY id"),
            (std::vector<std::string>{"es03>", "es04>es03", "es05>es04"}));
  EXPECT_FALSE(fs::exists(attachments() / "as02"));
  EXPECT_TRUE(fs::exists(attachments() / "as03"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM pragma_foreign_key_check"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM transcript_fts_docsize"), count("SELECT COUNT(*) FROM transcript_segments"));
  // No item cites a deleted segment and no job names a deleted row: the first
  // step swept the orphans that were there before it, the later ones theirs.
  EXPECT_EQ(texts("SELECT id FROM action_items ORDER BY id"),
            (std::vector<std::string>{"citess03", "citess04", "owns03", "owns04", "owns05"}));
  EXPECT_EQ(texts("SELECT DISTINCT target_id FROM jobs ORDER BY target_id"),
            (std::vector<std::string>{"as03", "as04", "as05", "s03", "s04", "s05"}));

  exec("DROP TRIGGER refuse");
  EXPECT_EQ(deleted(target, kOneSessionEach), 2 * 3 + 1);  // s03, s04 and the loose segment before minute 45

  EXPECT_EQ(texts("SELECT id FROM sessions"), (std::vector<std::string>{"s05"}));
  EXPECT_EQ(texts("SELECT id FROM transcript_segments WHERE session_id IS NULL ORDER BY id"),
            (std::vector<std::string>{"looses04", "looses05"}));
  EXPECT_EQ(texts("SELECT id || '>' || coalesce(supersedes, '') FROM events"), (std::vector<std::string>{"es05>"}));
  EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(attachments()), {}),
            (std::vector<fs::path>{attachments() / "as05"}));
}

// An interval deletion cut short leaves no item citing a removed segment and
// no job of a removed row, though its later steps sweep only their own rows'
// orphans: among them the item of a session that keeps some segments, which
// cites one of its own removed segments.
TEST_F(DataDeletionTest, AnIntervalCutShortLeavesNoOrphansAndTheNextRunFinishesIt) {
  addSessions(6);
  addItemsAndJobs(6);
  exec("INSERT INTO transcript_segments (id, session_id, started_at, ended_at, source, text) VALUES ('s02-late', 's02', " +
       std::to_string(kBase + 70 * kMinute) + ", " + std::to_string(kBase + 71 * kMinute) +
       ", 'mic', 'x'); UPDATE sessions SET ended_at = " + std::to_string(kBase + 71 * kMinute) + " WHERE id = 's02';"
       "CREATE TRIGGER refuse BEFORE DELETE ON sessions WHEN old.id = 's03' BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  const auto target = interval(12, 57);

  EXPECT_FALSE(deleteData(store_, target, kOneSessionEach).has_value());

  EXPECT_EQ(texts("SELECT id FROM action_items ORDER BY id"),
            (std::vector<std::string>{"citess00", "citess03", "citess04", "owns00", "owns01", "owns03", "owns04",
                                      "owns05"}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM jobs WHERE (type = 'attachment_text' AND target_id NOT IN "
                  "(SELECT id FROM attachments)) OR (type <> 'attachment_text' AND target_id NOT IN "
                  "(SELECT id FROM sessions))"),
            0);
  EXPECT_EQ(texts("SELECT id FROM transcript_segments WHERE session_id = 's02'"),
            (std::vector<std::string>{"s02-late"}));
  EXPECT_TRUE(fs::exists(attachments() / "as03"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM pragma_foreign_key_check"), 0);

  exec("DROP TRIGGER refuse");
  EXPECT_EQ(deleted(target, kOneSessionEach), 3 * 3 + 3);  // s03 to s05 and the loose segments at 35, 45 and 55

  EXPECT_EQ(texts("SELECT id FROM sessions ORDER BY id"), (std::vector<std::string>{"s00", "s01", "s02"}));
  EXPECT_EQ(texts("SELECT id FROM action_items ORDER BY id"),
            (std::vector<std::string>{"citess00", "owns00", "owns01"}));
}

TEST_F(DataDeletionTest, FailingAllReleasesTheMemoryLockAndTouchesNothing) {
  addSession("s", {{"a", 0, 1}});
  addAttachment(kAttachmentA, "s");
  exec("CREATE TRIGGER refuse BEFORE DELETE ON sessions BEGIN SELECT RAISE(ABORT, 'refused'); END;");

  EXPECT_FALSE(deleteData(store_, core::DeletionTarget::all()).has_value());

  EXPECT_EQ(count("SELECT COUNT(*) FROM transcript_segments"), 1);
  EXPECT_TRUE(fs::exists(attachments() / std::string(kAttachmentA)));
  // Its marker went with the rolled-back transaction.
  for (const auto& item : fs::directory_iterator(folder_.path())) {
    EXPECT_FALSE(item.path().filename().string().starts_with(".deletion-")) << item.path();
  }
  // A memory write started afterwards gets the lock at once.
  ASSERT_TRUE(store_->brainLock().try_lock());
  store_->brainLock().unlock();
}

}  // namespace
}  // namespace nuvaro::store
