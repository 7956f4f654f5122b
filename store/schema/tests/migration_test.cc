/*
 * Builds SQLite files at chosen points of the store's migration history, fills them with rows that
 * fit that point, and checks what the remaining migrations do to schema and data. A version here
 * is the number of migrations applied, so the same number picks how far a file is migrated, which
 * rows are seeded and which results are expected. The main test walks through all versions and
 * compares each migrated file with one built from nothing. The other tests cover single steps:
 * skipping applied migrations, keeping row numbers through a table rebuild, and leaving the file
 * as it was when a migration fails.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/sql/connection.h"
#include "platform/sql/migrator.h"
#include "store/schema/migration_identifiers.h"
#include "store/schema/store_migrator.h"
#include "store/schema/tests/schema_reading.h"
#include "platform/testing/temporary_folder.h"

namespace nuvaro::store {
namespace {

using platform::Connection;
using platform::OpenMode;
using testing::countOf;
using testing::expectOk;
using testing::namesOf;

// Also the version of a fully migrated file, since versions count applied migrations.
constexpr std::size_t kAll = kStoreMigrationIdentifiers.size();

class MigrationTest : public ::testing::Test {
 protected:
  // Creates the file on first use and opens the existing one after that, so a test that repeats a
  // name gets back the rows it stored earlier.
  Connection open(const std::string& name = "nuvaro.sqlite") {
    auto db = Connection::open(folder_ / name, OpenMode::readWriteCreate);
    EXPECT_TRUE(db.has_value()) << (db ? "" : platform::describe(db.error()));
    return std::move(*db);
  }
  // Applies only the first `count` migrations; 0 gives a file without any store tables. The
  // connection is returned open, ready for seeding.
  Connection atVersion(std::size_t count, const std::string& name = "nuvaro.sqlite") {
    Connection db = open(name);
    expectOk(makeStoreMigrator(count).migrate(db));
    return db;
  }
  // Yields a placeholder such as "<3 rows>" unless exactly one row comes back, so a wrong row
  // count shows up in the failure message instead of an index past the end.
  std::string single(Connection& db, const std::string& sql) {
    auto values = namesOf(db, sql);
    return values.size() == 1 ? values[0] : "<" + std::to_string(values.size()) + " rows>";
  }

  // Outlives the connections, which are locals of the test bodies, and is new for each test, so
  // file names may repeat between tests.
  platform::testing::TemporaryFolder folder_;
};

// Rows a file at `version` (migrations applied) can hold, written with the
// columns that existed then.
void seedVersion(Connection& db, std::size_t version) {
  if (version == 0) return;
  // There is no sessions table yet, so these segments name no session, and the statements further
  // down could not run.
  if (version == 1) {
    expectOk(db.execute(
        "INSERT INTO transcript_segments (id, started_at, ended_at, source, text, speaker_role, speaker_display_name)"
        " VALUES ('g1', 0, 1, 'mic', 'hello world one', 'self', 'Me'),"
        " ('g2', 1, 2, 'system', 'hello world two', 'remote', 'Bob');"));
    return;
  }
  // The three sessions differ in their summary: real text, an empty string and NULL. The start
  // times 1000 and 2000 come back later as the dates of commitment threads.
  expectOk(db.execute(
      "INSERT INTO sessions (id, started_at, title, summary, counterpart) VALUES"
      " ('s1', 1000, 'Old title', 'Old summary', 'Sato'), ('s2', 2000, NULL, '', NULL), ('s3', 3000, NULL, NULL, NULL);"
      "INSERT INTO capture_gaps (id, started_at, reason) VALUES ('gap1', 0, 'paused');"));
  // From version 7 on, names belong in session_speakers, so segments are seeded without one.
  const bool namesInSegments = version < 7;
  auto segment = [&](const char* id, const char* session, const char* role, const char* name, const char* text) {
    expectOk(db.run(
        "INSERT INTO transcript_segments (id, session_id, started_at, ended_at, source, text, speaker_role, "
        "speaker_display_name) VALUES (?, ?, 0, 1, 'mic', ?, ?, ?)",
        id, session, text, role,
        namesInSegments && name != nullptr ? std::optional<std::string>(name) : std::nullopt));
  };
  // The roles and names are picked for the move in migration 7: two different names on the far
  // side of s1 (Bob, then Alice under "unknown") and one remote speaker in s2 without a name.
  segment("g1", "s1", "self", "Me", "hello world one");
  segment("g2", "s1", "remote", "Bob", "hello world two");
  segment("g3", "s1", "unknown", "Alice", "hello world three");
  segment("g4", "s2", "remote", nullptr, "hello world four");
  if (version >= 3) expectOk(db.execute("INSERT INTO settings VALUES ('capture_mic_enabled', '1');"));
  if (version >= 4) {
    // One open item in s1, and one open and one done in s2, so that the reset of s1 and the choice
    // of open items can be told apart.
    expectOk(db.execute(
        "INSERT INTO jobs (id, type, target_id, status, updated_at) VALUES ('j1', 'embedding', 's2', 'pending', 0);"
        "INSERT INTO session_topics VALUES ('s1', 'budget'), ('s2', 'travel');"
        "INSERT INTO action_items (id, session_id, text, status) VALUES"
        " ('a1', 's1', 'send the deck', 'open'), ('a2', 's2', 'book a room', 'open'), ('a3', 's2', 'call back', 'done');"));
  }
  if (version >= 5) expectOk(db.execute("INSERT INTO summary_sentences VALUES ('s1', 'Old summary', '[\"g1\"]');"));
  if (version >= 6) {
    expectOk(db.execute(
        "INSERT INTO events (id, session_id, kind, text, said_at) VALUES ('e1', 's2', 'plan', 'trip', 0);"
        "INSERT INTO event_segments VALUES ('e1', 'g4');"
        "INSERT INTO event_entities VALUES ('e1', 'company', 'Acme');"));
  }
  if (version >= 7) {
    expectOk(db.execute(
        "INSERT INTO session_speakers (session_id, speaker_key, user_name, is_user_set) VALUES ('s2', 'remote-1', 'Kim', 1);"
        "INSERT INTO embeddings VALUES ('s2', 4, 4, 'model', x'0000803f');"));
  }
  if (version >= 8) {
    expectOk(db.execute(
        "INSERT INTO automation_runs (id, automation_id, automation_trigger, status, queued_at) VALUES"
        " ('r1', 'auto', 'ended', 'completed', 0);"
        "INSERT INTO automation_run_sessions VALUES ('r1', 's2', 'auto', 'ended');"));
  }
  // For files at version 14 or later this note is written after the notes migration has run, so it
  // never becomes a chunk.
  if (version >= 9) expectOk(db.execute("UPDATE sessions SET note = 'Bring the contract' WHERE id = 's2';"));
  if (version >= 13) {
    expectOk(db.execute(
        "INSERT INTO assistant_threads (id, kind, brief_day, created_at, last_activity_at) VALUES ('t1', 'brief', '2026-01-02', 0, 0);"
        "INSERT INTO assistant_messages (id, thread_id, role, body, created_at) VALUES ('m1', 't1', 'nuvaro', '{}', 0);"));
  }
  if (version >= 14) {
    // This chunk belongs to a note and has no session_id, which keeps it out of the session chunk
    // check.
    expectOk(db.execute(
        "INSERT INTO notes (id, title, body, created_at, updated_at) VALUES ('N1', 'Plan', 'Body', 0, 0);"
        "INSERT INTO note_chunks (id, note_id, chunk_index, text) VALUES ('C1', 'N1', 0, 'Plan\n\nBody');"));
  }
  if (version >= 16) {
    expectOk(db.execute(
        "INSERT INTO folders (id, name, created_at, updated_at) VALUES ('F1', 'Work', 0, 0);"
        "UPDATE notes SET folder_id = 'F1';"
        "INSERT INTO note_links VALUES ('N1', 's2', 5);"));
  }
  if (version >= 17) expectOk(db.execute("INSERT INTO link_suggestions VALUES ('N1', 's3', 'open', NULL);"));
  if (version >= 20) {
    // The source and the item go in before the row that links them.
    expectOk(db.execute(
        "INSERT INTO brain_sources VALUES ('src1', 'meetings', 's2', 1, 'abc', 0, 0, 'normal', 'chat', NULL, NULL, NULL,"
        " NULL, 'sum', 0);"
        "INSERT INTO brain_items (id, kind, actor, status, statement, reason, topic, applies_to, last_evidence_at,"
        " fingerprint, is_confidential, created_at, updated_at) VALUES"
        " ('b1', 'decision', 'self', 'active', 's', 'r', 't', 'global', 0, 'fp', 0, 0, 0);"
        "INSERT INTO brain_item_sources (item_id, source_id, claim_index) VALUES ('b1', 'src1', 0);"
        "INSERT INTO brain_tombstones VALUES ('fingerprint', 'fp0', 0);"));
  }
  if (version >= 22) expectOk(db.execute("INSERT INTO segment_translations VALUES ('g4', 'four', 'local', 0);"));
}

// A file left at every earlier version, with rows, reaches the same schema as
// a new file, keeps its rows and has its data moved as each step says.
TEST_F(MigrationTest, EveryEarlierVersionMigratesForwardWithItsData) {
  Connection fresh = atVersion(kAll, "fresh.sqlite");
  const testing::SchemaSnapshot expected = testing::snapshotOf(fresh);

  // Both ends count: 0 starts from an empty file, and kAll checks that migrating a current file
  // changes nothing.
  for (std::size_t version = 0; version <= kAll; ++version) {
    SCOPED_TRACE("file at version " + std::to_string(version));
    const std::string name = "v" + std::to_string(version) + ".sqlite";
    {
      // The block ends this connection before the file is opened again, so the migration works
      // from what was stored on disk.
      Connection db = atVersion(version, name);
      seedVersion(db, version);
    }
    Connection db = open(name);
    expectOk(makeStoreMigrator().migrate(db));
    EXPECT_EQ(testing::snapshotOf(db), expected);
    EXPECT_EQ(countOf(db, "SELECT count(*) FROM " + std::string(platform::kMigrationRegistryTable)),
              static_cast<std::int64_t>(kAll));
    EXPECT_EQ(single(db, "PRAGMA integrity_check"), "ok");
    EXPECT_EQ(countOf(db, "SELECT count(*) FROM pragma_foreign_key_check"), 0);
    if (version == 0) continue;

    const std::int64_t segments = version == 1 ? 2 : 4;
    EXPECT_EQ(countOf(db, "SELECT count(*) FROM transcript_segments"), segments);
    // Every seeded segment contains this phrase, so the full-text index must find as many rows as
    // the table holds.
    EXPECT_EQ(countOf(db, "SELECT count(*) FROM transcript_fts WHERE transcript_fts MATCH '\"hello world\"'"), segments);
    EXPECT_EQ(countOf(db, "SELECT count(*) FROM transcript_segments WHERE speaker_display_name IS NOT NULL"), 0);
    if (version == 1) {
      // The names Me and Bob had no session to be filed under, so they yield no speaker rows.
      EXPECT_EQ(countOf(db, "SELECT count(*) FROM session_speakers"), 0);
      continue;
    }

    // Speaker names moved out of the segments (migration 7).
    if (version < 7) {
      // Bob (remote) and Alice (unknown) both fall under the key "remote", where the later
      // segment's name, Alice, stays. The nameless speaker of s2 gets no row.
      EXPECT_EQ(namesOf(db, "SELECT session_id || '/' || speaker_key || '/' || user_name || '/' || is_user_set "
                            "FROM session_speakers ORDER BY speaker_key"),
                (std::vector<std::string>{"s1/remote/Alice/1", "s1/self/Me/1"}));
    } else {
      EXPECT_EQ(namesOf(db, "SELECT speaker_key FROM session_speakers"), std::vector<std::string>{"remote-1"});
    }

    // Earlier enrichment results reset (migration 5); '' and NULL summaries kept.
    if (version < 5) {
      // Only s1 had a real summary, so it is the session whose title, summary and counterpart are
      // cleared.
      EXPECT_EQ(countOf(db, "SELECT count(*) FROM sessions WHERE id = 's1' AND title IS NULL AND summary IS NULL "
                            "AND counterpart IS NULL"), 1);
    } else {
      EXPECT_EQ(single(db, "SELECT summary FROM sessions WHERE id = 's1'"), "Old summary");
    }
    EXPECT_EQ(countOf(db, "SELECT count(*) FROM sessions WHERE id = 's2' AND summary = ''"), 1);
    if (version >= 4) {
      // At version 4 the reset also takes the topic and action item of s1, leaving s2 with a2 and
      // a3. From version 5 on the reset has already run before seeding, so all rows stay.
      const std::vector<std::string> topicSessions =
          version < 5 ? std::vector<std::string>{"s2"} : std::vector<std::string>{"s1", "s2"};
      EXPECT_EQ(namesOf(db, "SELECT session_id FROM session_topics ORDER BY session_id"), topicSessions);
      EXPECT_EQ(countOf(db, "SELECT count(*) FROM action_items"), version < 5 ? 2 : 3);
      // The seed never sets these columns, so this checks the values that older rows are given.
      EXPECT_EQ(countOf(db, "SELECT count(*) FROM action_items WHERE segment_ids = '[]' AND owner = 'me' AND "
                            "due_text = '' AND revision = 0"), version < 13 ? (version < 5 ? 2 : 3) : 3);
    }

    // Commitment threads for the items still open (migration 13), dated and
    // marked read at their conversation's start.
    const std::vector<std::string> commitmentThreads =
        namesOf(db, "SELECT a.id || '@' || t.created_at || '/' || t.last_activity_at || '/' || t.read_at "
                    "FROM assistant_threads t JOIN action_items a ON a.id = t.action_item_id "
                    "WHERE t.kind = 'commitment' ORDER BY a.id");
    // Items seeded at version 13 or later arrive after the step that creates threads and get none.
    // Before that, a3 is done and gets none either, and a1 is already gone at version 4. For a2
    // all three times are 2000, the start of s2.
    if (version >= 4 && version < 13) {
      const std::vector<std::string> expectedThreads =
          version < 5 ? std::vector<std::string>{"a2@2000/2000/2000"}
                      : std::vector<std::string>{"a1@1000/1000/1000", "a2@2000/2000/2000"};
      EXPECT_EQ(commitmentThreads, expectedThreads);
      EXPECT_EQ(countOf(db, "SELECT count(*) FROM assistant_threads WHERE length(id) = 36 AND id = upper(id)"),
                static_cast<std::int64_t>(commitmentThreads.size()));
    } else {
      EXPECT_TRUE(commitmentThreads.empty());
    }

    // Session notes turned into chunks (migration 14).
    const std::vector<std::string> sessionChunks =
        namesOf(db, "SELECT session_id || '/' || chunk_index || '/' || text FROM note_chunks WHERE session_id IS NOT NULL");
    // Only versions 9 to 13 hold a session note that migration 14 still has to turn into a chunk.
    if (version >= 9 && version < 14) {
      EXPECT_EQ(sessionChunks, std::vector<std::string>{"s2/0/Bring the contract"});
      EXPECT_EQ(countOf(db, "SELECT count(*) FROM note_chunks_fts WHERE note_chunks_fts MATCH '\"contract\"'"), 1);
    } else {
      EXPECT_TRUE(sessionChunks.empty());
    }

    // Rows of every other table survive unchanged in number.
    struct Kept {
      // First version at which seedVersion fills the table. At version 3, for example, settings
      // must hold 1 row and jobs 0.
      std::size_t since;
      const char* table;
      std::int64_t rows;
    };
    const Kept kept[] = {
        {2, "sessions", 3},          {2, "capture_gaps", 1},          {3, "settings", 1},
        {4, "jobs", 1},              {5, "summary_sentences", 1},     {6, "events", 1},
        {6, "event_segments", 1},    {6, "event_entities", 1},        {7, "embeddings", 1},
        {8, "automation_runs", 1},   {8, "automation_run_sessions", 1}, {13, "assistant_messages", 1},
        {14, "notes", 1},            {16, "folders", 1},              {16, "note_links", 1},
        {17, "link_suggestions", 1}, {20, "brain_sources", 1},        {20, "brain_items", 1},
        {20, "brain_item_sources", 1}, {20, "brain_tombstones", 1},   {22, "segment_translations", 1},
    };
    for (const Kept& k : kept) {
      EXPECT_EQ(countOf(db, std::string("SELECT count(*) FROM ") + k.table), version >= k.since ? k.rows : 0) << k.table;
    }
  }
}

TEST_F(MigrationTest, OnlyTheMissingMigrationsRun) {
  Connection db = atVersion(5);
  EXPECT_EQ(countOf(db, "SELECT count(*) FROM " + std::string(platform::kMigrationRegistryTable)), 5);
  // Migration 5's reset must not run again: a summary written after it stays.
  expectOk(db.execute("INSERT INTO sessions (id, started_at, summary) VALUES ('s1', 0, 'Fresh');"
                      "INSERT INTO action_items (id, session_id, text) VALUES ('a1', 's1', 'x');"));
  expectOk(makeStoreMigrator().migrate(db));
  EXPECT_EQ(single(db, "SELECT summary FROM sessions"), "Fresh");
  // The item was inserted without a status and still gets a thread, so the column's default counts
  // as open.
  EXPECT_EQ(countOf(db, "SELECT count(*) FROM assistant_threads WHERE action_item_id = 'a1'"), 1);
}

TEST_F(MigrationTest, SegmentRebuildKeepsSequenceNumbersAndTheIndex) {
  Connection db = atVersion(1);
  // The gaps in seq are deliberate: a rebuild that renumbered the rows would give 1 and 2 instead
  // of 7 and 42.
  expectOk(db.execute(
      "INSERT INTO transcript_segments (seq, id, started_at, ended_at, source, text) VALUES"
      " (7, 'g7', 0, 1, 'mic', '見積もりを送ります'), (42, 'g42', 0, 1, 'mic', 'deadline on Friday');"));
  expectOk(makeStoreMigrator(2).migrate(db));
  EXPECT_EQ(namesOf(db, "SELECT seq || '=' || id FROM transcript_segments ORDER BY seq"),
            (std::vector<std::string>{"7=g7", "42=g42"}));
  // The query returns the rowid itself, not a count, which ties the index entry to the segment's
  // seq. The phrase is the start of a Japanese text without spaces, so it must match inside an
  // unbroken run.
  EXPECT_EQ(countOf(db, "SELECT rowid FROM transcript_fts WHERE transcript_fts MATCH '\"見積もり\"'"), 7);
  EXPECT_EQ(countOf(db, "SELECT rowid FROM transcript_fts WHERE transcript_fts MATCH '\"friday\"'"), 42);
  // A command to the full-text index rather than a row to store; it fails if the index is
  // inconsistent.
  expectOk(db.execute("INSERT INTO transcript_fts (transcript_fts) VALUES ('integrity-check');"));
}

TEST_F(MigrationTest, ForeignKeyViolationFailsTheMigrationAndKeepsTheFileWhereItWas) {
  // A segment naming a session that was never stored cannot get its reference.
  Connection db = atVersion(1);
  // Accepted at version 1, where session_id is not yet checked against a sessions table.
  expectOk(db.execute("INSERT INTO transcript_segments (id, session_id, started_at, ended_at, source, text)"
                      " VALUES ('g1', 'ghost', 0, 1, 'mic', 'x');"));
  EXPECT_FALSE(makeStoreMigrator().migrate(db).has_value());
  EXPECT_EQ(namesOf(db, "SELECT identifier FROM " + std::string(platform::kMigrationRegistryTable)),
            std::vector<std::string>{"v1-transcript-segments"});
  // Migration 2 must be undone as a whole: no sessions table, no registry entry, and the segment
  // still in place.
  EXPECT_EQ(countOf(db, "SELECT count(*) FROM sqlite_master WHERE name = 'sessions'"), 0);
  EXPECT_EQ(countOf(db, "SELECT count(*) FROM transcript_segments"), 1);
  // Enforcement has to be on after the failure too, or later writes on this connection would go
  // unchecked.
  EXPECT_TRUE(testing::valueOrFail(db.foreignKeysEnabled()));
}

TEST_F(MigrationTest, ASessionNoteThatIsNotTextFailsTheNotesMigration) {
  Connection db = atVersion(13);
  // SQLite keeps a blob as a blob even in a text column, so the value reaches migration 14
  // unconverted.
  expectOk(db.execute("INSERT INTO sessions (id, started_at, note) VALUES ('s1', 0, x'00ff');"));
  EXPECT_FALSE(makeStoreMigrator().migrate(db).has_value());
  // The 13 earlier migrations stay recorded, and the missing notes table shows that the failed
  // step left nothing behind.
  EXPECT_EQ(countOf(db, "SELECT count(*) FROM " + std::string(platform::kMigrationRegistryTable)), 13);
  EXPECT_EQ(countOf(db, "SELECT count(*) FROM sqlite_master WHERE name = 'notes'"), 0);
}

}  // namespace
}  // namespace nuvaro::store
