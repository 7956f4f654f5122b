/*
 * Builds a database file through the store migrator and checks the resulting schema in two ways.
 * Some tests compare what SQLite reports about tables, indexes, triggers, references and checks
 * with the expected lists; others insert and delete rows to watch constraints, cascades and
 * full-text triggers at work. Each test gets its own migrated connection from the fixture. A
 * schema change has to be made in the migrations and in the expected lists alike, or the
 * comparisons fail.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "platform/sql/connection.h"
#include "platform/sql/migrator.h"
#include "store/schema/migration_identifiers.h"
#include "store/schema/store_migrator.h"
#include "store/schema/tests/expected_schema.h"
#include "store/schema/tests/schema_reading.h"
#include "platform/testing/temporary_folder.h"

namespace nuvaro::store {
namespace {

using platform::Connection;
using platform::OpenMode;
using testing::countOf;
using testing::expectOk;
using testing::namesOf;

// Supplies connections to one file in a temporary folder, either as opened or after all store
// migrations have run.
class SchemaTest : public ::testing::Test {
 protected:
  Connection open() {
    auto db = Connection::open(folder_ / "nuvaro.sqlite", OpenMode::readWriteCreate);
    EXPECT_TRUE(db.has_value()) << (db ? "" : platform::describe(db.error()));
    return std::move(*db);
  }
  Connection migrated() {
    Connection db = open();
    expectOk(makeStoreMigrator().migrate(db));
    return db;
  }

  // Outlives the connections, which are locals of the test bodies and are closed before the
  // fixture is destroyed.
  platform::testing::TemporaryFolder folder_;
};

TEST_F(SchemaTest, FreshDatabaseHasExactlyTheDescribedTables) {
  Connection db = migrated();

  // The migrator creates its registry table itself, so it is missing from the expected tables and
  // is added by hand. Sorting then matches the name order in which tableNames returns its list.
  std::vector<std::string> expectedNames{std::string(platform::kMigrationRegistryTable)};
  for (const auto& table : testing::expectedTables()) expectedNames.push_back(table.name);
  std::sort(expectedNames.begin(), expectedNames.end());
  EXPECT_EQ(testing::tableNames(db), expectedNames);

  // Compared table by table, with the name in the message, so a mismatch points at the table
  // concerned.
  for (const auto& table : testing::expectedTables()) {
    EXPECT_EQ(testing::columnsOf(db, table.name), table.columns) << table.name;
  }
  // One required TEXT column without a default, which is the whole primary key.
  EXPECT_EQ(testing::columnsOf(db, std::string(platform::kMigrationRegistryTable)),
            (std::vector<testing::ExpectedColumn>{{"identifier", "TEXT", true, std::nullopt, 1}}));
}

TEST_F(SchemaTest, FreshDatabaseHasExactlyTheDescribedIndexesAndTriggers) {
  Connection db = migrated();

  // Gives the expected lists the name order that the reading queries use, so they can be written
  // down in any order.
  auto byName = [](const auto& a, const auto& b) { return a.name < b.name; };
  std::vector<testing::ExpectedIndex> indexes = testing::indexesOf(db);
  // Indexes belonging to the migrator's registry or to the full-text shadow tables are not part of
  // the described schema. Whatever remains has to match exactly, so a new index on a store table
  // fails here until it is listed.
  std::erase_if(indexes, [](const testing::ExpectedIndex& index) {
    return index.table == platform::kMigrationRegistryTable || index.table.ends_with("_fts_idx") ||
           index.table.ends_with("_fts_config");
  });
  EXPECT_EQ(indexes, testing::sortedBy(testing::expectedIndexes(), byName));
  EXPECT_EQ(testing::triggersOf(db), testing::sortedBy(testing::expectedTriggers(), byName));
}

TEST_F(SchemaTest, FreshDatabaseHasExactlyTheDescribedReferencesAndChecks) {
  Connection db = migrated();

  // Ordered by table and then by column, as foreignKeysOf does in SQL; std::tie looks at the
  // column when the tables are equal.
  EXPECT_EQ(testing::foreignKeysOf(db),
            testing::sortedBy(testing::expectedForeignKeys(), [](const auto& a, const auto& b) {
              return std::tie(a.table, a.column) < std::tie(b.table, b.column);
            }));
  EXPECT_EQ(testing::checksOf(db), testing::sortedBy(testing::expectedChecks(), [](const auto& a, const auto& b) {
              return a.table < b.table;
            }));
}

TEST_F(SchemaTest, FreshDatabaseHasTheTwoTrigramFullTextTablesAndTheRegistry) {
  Connection db = migrated();

  for (const auto& table : testing::expectedFullTextTables()) {
    auto sql = db.prepare("SELECT sql FROM sqlite_master WHERE name = ?", table.name);
    ASSERT_TRUE(sql);
    auto text = testing::valueOrFail(sql->fetchOne([](platform::Statement& row) { return row.text(0); }));
    // Stops before the dereference below if the full-text table does not exist.
    ASSERT_TRUE(text.has_value()) << table.name;
    const std::string collapsed = testing::collapsedSpaces(*text);
    // After collapsing, exactly one space must stand inside each parenthesis, so the migration's
    // text needs a blank or line break there. The whole declaration is compared, including the
    // order of its options.
    EXPECT_NE(collapsed.find("USING fts5 ( " + table.declaration + " )"), std::string::npos) << collapsed;
    // External content: the index keeps no copy of the text.
    for (const char* shadow : {"_config", "_data", "_docsize", "_idx"}) {
      EXPECT_EQ(countOf(db, "SELECT count(*) FROM sqlite_master WHERE name = '" + table.name + shadow + "'"), 1);
    }
    // FTS5 creates a _content table when it stores the text itself, so its absence shows that the
    // text is read from the base table.
    EXPECT_EQ(countOf(db, "SELECT count(*) FROM sqlite_master WHERE name = '" + table.name + "_content'"), 0);
  }

  // Both lists are sorted as text, where "v10" comes before "v2". This compares which migrations
  // are recorded and not the order in which they ran.
  std::vector<std::string> recorded =
      namesOf(db, "SELECT identifier FROM " + std::string(platform::kMigrationRegistryTable) + " ORDER BY identifier");
  std::vector<std::string> listed(kStoreMigrationIdentifiers.begin(), kStoreMigrationIdentifiers.end());
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(recorded, listed);
  // Pins the newest migration by name; adding one means changing this line too.
  EXPECT_EQ(kLastStoreMigrationIdentifier, "v22-segment-translations");
}

TEST_F(SchemaTest, MigratingAgainChangesNothing) {
  Connection db = migrated();
  // The snapshot includes the names of virtual and shadow tables, so an object created twice or
  // rebuilt differently would show up. Row contents are not compared.
  const auto before = testing::snapshotOf(db);
  expectOk(makeStoreMigrator().migrate(db));
  EXPECT_EQ(testing::snapshotOf(db), before);
}

TEST_F(SchemaTest, TrigramIndexesFollowInsertsAndDeletes) {
  Connection db = migrated();
  // Rows go into the base tables alone. Whatever the full-text searches find below was put there
  // by triggers.
  expectOk(db.execute(
      "INSERT INTO sessions (id, started_at) VALUES ('s1', 0);"
      "INSERT INTO transcript_segments (id, session_id, started_at, ended_at, source, text) VALUES"
      " ('g1', 's1', 0, 1, 'mic', '来週の打ち合わせはZoomで'),"
      " ('g2', 's1', 1, 2, 'mic', 'Quarterly REVIEW meeting');"
      "INSERT INTO notes (id, created_at, updated_at) VALUES ('n1', 0, 0);"
      "INSERT INTO note_chunks (id, note_id, chunk_index, text) VALUES ('c1', 'n1', 0, '見積書の送付');"));

  // The table name has to be part of the SQL text, while the phrase can be bound. The inner double
  // quotes make FTS5 treat it as one phrase, and a trigram index needs at least three characters
  // to find anything: 見積書 is a single trigram, 打ち合わせ makes three.
  auto matches = [&](const std::string& table, const std::string& phrase) {
    auto statement = db.prepare("SELECT count(*) FROM " + table + " WHERE " + table + " MATCH ?", phrase);
    EXPECT_TRUE(statement);
    return testing::valueOrFail(statement->fetchOne([](platform::Statement& row) { return row.int64(0); })).value_or(-1);
  };
  EXPECT_EQ(matches("transcript_fts", "\"打ち合わせ\""), 1);
  EXPECT_EQ(matches("transcript_fts", "\"review\""), 1);  // trigram folds case
  EXPECT_EQ(matches("note_chunks_fts", "\"見積書\""), 1);

  // With external content the index can't look up the old text once the row is gone, so the delete
  // has to hand that text over. The searches below check that the deleted rows' trigrams are gone
  // and that g2 is still found.
  expectOk(db.execute("DELETE FROM transcript_segments WHERE id = 'g1'; DELETE FROM note_chunks WHERE id = 'c1';"));
  EXPECT_EQ(matches("transcript_fts", "\"打ち合わせ\""), 0);
  EXPECT_EQ(matches("transcript_fts", "\"review\""), 1);
  EXPECT_EQ(matches("note_chunks_fts", "\"見積書\""), 0);
  // This special insert stores no row; it makes FTS5 verify the index and returns an error if it
  // finds damage.
  expectOk(db.execute("INSERT INTO transcript_fts (transcript_fts) VALUES ('integrity-check');"
                      "INSERT INTO note_chunks_fts (note_chunks_fts) VALUES ('integrity-check');"));
}

// Rows the table constraints refuse, each after the same base rows.
TEST_F(SchemaTest, ConstraintsRefuseBadRows) {
  Connection db = migrated();
  // Each base row sets up a clash for a case below: e2 already supersedes e1, so e3 may not; r1
  // already holds the ended run for automation a and session s1, so r2 may not; t1 already is the
  // brief of its day. r3 and r4 serve the manual runs at the end.
  expectOk(db.execute(
      "INSERT INTO sessions (id, started_at) VALUES ('s1', 0);"
      "INSERT INTO transcript_segments (id, session_id, started_at, ended_at, source, text) VALUES ('g1', 's1', 0, 1, 'mic', 'x');"
      "INSERT INTO notes (id, created_at, updated_at) VALUES ('n1', 0, 0);"
      "INSERT INTO events (id, session_id, kind, text, said_at) VALUES ('e1', 's1', 'fact', 'a', 0), ('e2', 's1', 'fact', 'b', 0),"
      " ('e3', 's1', 'fact', 'c', 0);"
      "UPDATE events SET supersedes = 'e1' WHERE id = 'e2';"
      "INSERT INTO automation_runs (id, automation_id, automation_trigger, status, queued_at) VALUES"
      " ('r1', 'a', 'ended', 'pending', 0), ('r2', 'a', 'ended', 'pending', 0), ('r3', 'a', 'manual', 'pending', 0),"
      " ('r4', 'a', 'manual', 'pending', 0);"
      "INSERT INTO automation_run_sessions VALUES ('r1', 's1', 'a', 'ended');"
      "INSERT INTO assistant_threads (id, kind, brief_day, created_at, last_activity_at) VALUES ('t1', 'brief', '2026-01-02', 0, 0);"));

  struct Case {
    const char* what;
    const char* sql;
  };
  // Each statement breaks one rule and is otherwise valid. Ids such as A1 and c1 can appear twice
  // because a refused row is not stored. The second run is 'enriched' while the first is 'ended',
  // which shows that the two triggers share one slot per automation and session.
  const Case refused[] = {
      {"segment of a missing session",
       "INSERT INTO transcript_segments (id, session_id, started_at, ended_at, source, text) VALUES ('g2', 'ghost', 0, 1, 'mic', 'x')"},
      {"duplicate segment id",
       "INSERT INTO transcript_segments (id, session_id, started_at, ended_at, source, text) VALUES ('g1', 's1', 0, 1, 'mic', 'x')"},
      {"second superseder", "UPDATE events SET supersedes = 'e1' WHERE id = 'e3'"},
      {"second ended run for the automation and session", "INSERT INTO automation_run_sessions VALUES ('r2', 's1', 'a', 'enriched')"},
      {"attachment with two owners",
       "INSERT INTO attachments VALUES ('A1', 'n1', 's1', 'f', 'public.plain-text', 1, 0, 'pending')"},
      {"attachment without owner", "INSERT INTO attachments VALUES ('A1', NULL, NULL, 'f', 'public.plain-text', 1, 0, 'pending')"},
      {"chunk without owner", "INSERT INTO note_chunks (id, chunk_index, text) VALUES ('c1', 0, 'x')"},
      {"chunk with two owners", "INSERT INTO note_chunks (id, note_id, session_id, chunk_index, text) VALUES ('c1', 'n1', 's1', 0, 'x')"},
      {"second brief of a day",
       "INSERT INTO assistant_threads (id, kind, brief_day, created_at, last_activity_at) VALUES ('t2', 'brief', '2026-01-02', 0, 0)"},
      {"note of an unknown kind", "INSERT INTO notes (id, created_at, updated_at, kind) VALUES ('n2', 0, 0, 'sheet')"},
      {"link suggestion in an unknown state", "INSERT INTO link_suggestions VALUES ('n1', 's1', 'maybe', NULL)"},
      {"memory item with an unknown status",
       "INSERT INTO brain_items (id, kind, actor, status, statement, reason, topic, applies_to, last_evidence_at, fingerprint,"
       " is_confidential, created_at, updated_at) VALUES ('b1', 'decision', 'self', 'archived', 's', 'r', 't', 'global', 0, 'f', 0, 0, 0)"},
      {"tombstone of an unknown kind", "INSERT INTO brain_tombstones VALUES ('item', 'k', 0)"},
  };
  for (const Case& c : refused) {
    auto result = db.run(c.sql);
    // Fatal, because a row that was accepted would change the starting point of the later cases,
    // and because error() may be read on a failed result only.
    ASSERT_FALSE(result.has_value()) << c.what;
    // A misspelt column or table would be refused as well. Asking for the constraint kind makes
    // sure the schema's rule did the refusing.
    EXPECT_EQ(result.error().kind, platform::SqlErrorKind::constraint) << c.what;
  }
  // Manual runs may share an automation and session.
  expectOk(db.run("INSERT INTO automation_run_sessions VALUES ('r3', 's1', 'a', 'manual')"));
  expectOk(db.run("INSERT INTO automation_run_sessions VALUES ('r4', 's1', 'a', 'manual')"));
}

TEST_F(SchemaTest, DeletingASessionRemovesEverythingHangingOnIt) {
  Connection db = migrated();
  // s1 is deleted and s2 stays. Some rows depend on s1 directly, others through a chain: action
  // item a1 leads to thread t1 and on to message m1, and segment g1 leads to its translation. Run
  // r1 and thread t2 are linked to both sessions.
  expectOk(db.execute(
      "INSERT INTO sessions (id, started_at) VALUES ('s1', 0), ('s2', 0);"
      "INSERT INTO transcript_segments (id, session_id, started_at, ended_at, source, text) VALUES"
      " ('g1', 's1', 0, 1, 'mic', 'hello there'), ('g2', 's2', 0, 1, 'mic', 'other talk');"
      "INSERT INTO segment_translations VALUES ('g1', 'こんにちは', 'local', 0);"
      "INSERT INTO session_topics VALUES ('s1', 't');"
      "INSERT INTO action_items (id, session_id, text) VALUES ('a1', 's1', 'do');"
      "INSERT INTO summary_sentences VALUES ('s1', 'x', '[]');"
      "INSERT INTO events (id, session_id, kind, text, said_at) VALUES ('e1', 's1', 'fact', 'x', 0);"
      "INSERT INTO event_segments VALUES ('e1', 'g1');"
      "INSERT INTO event_entities VALUES ('e1', 'person', 'Sato');"
      "INSERT INTO session_speakers (session_id, speaker_key) VALUES ('s1', 'self');"
      "INSERT INTO embeddings VALUES ('s1', 1, 1, 'm', x'00000000');"
      "INSERT INTO automation_runs (id, automation_id, automation_trigger, status, queued_at) VALUES ('r1', 'a', 'ended', 'pending', 0);"
      "INSERT INTO automation_run_sessions VALUES ('r1', 's1', 'a', 'ended'), ('r1', 's2', 'a', 'ended');"
      "INSERT INTO assistant_threads (id, kind, action_item_id, created_at, last_activity_at) VALUES ('t1', 'commitment', 'a1', 0, 0);"
      "INSERT INTO assistant_threads (id, kind, created_at, last_activity_at) VALUES ('t2', 'question', 0, 0);"
      "INSERT INTO assistant_thread_sessions VALUES ('t2', 's1'), ('t2', 's2');"
      "INSERT INTO assistant_messages (id, thread_id, role, body, created_at) VALUES ('m1', 't1', 'nuvaro', '{}', 0);"));

  // The test's one delete; everything that disappears afterwards is the work of foreign keys and
  // triggers.
  expectOk(db.run("DELETE FROM sessions WHERE id = 's1'"));

  // These tables have to be completely empty, since the seed gave them no row that depends on s2
  // alone.
  for (const char* table : {"segment_translations", "session_topics", "action_items", "summary_sentences", "events",
                            "event_segments", "event_entities", "session_speakers", "embeddings", "automation_runs",
                            "assistant_messages"}) {
    EXPECT_EQ(countOf(db, std::string("SELECT count(*) FROM ") + table), 0) << table;
  }
  // g2 of session s2 is the segment left.
  EXPECT_EQ(countOf(db, "SELECT count(*) FROM transcript_segments"), 1);
  // The run and the thread linked to both sessions go with either of them.
  EXPECT_EQ(countOf(db, "SELECT count(*) FROM automation_run_sessions"), 0);
  // t1 goes along with its action item. t2 is not a child of the session, and a foreign key
  // cascades from parent to child, so removing its link row needs a trigger to reach it. The same
  // holds for run r1, whose link to s2 then goes as well.
  EXPECT_EQ(countOf(db, "SELECT count(*) FROM assistant_threads"), 0);
  // The segment was removed by a cascade and not by a direct delete, and the index must follow in
  // that case too.
  EXPECT_EQ(countOf(db, "SELECT count(*) FROM transcript_fts WHERE transcript_fts MATCH '\"hello\"'"), 0);
  EXPECT_EQ(countOf(db, "SELECT count(*) FROM transcript_fts WHERE transcript_fts MATCH '\"other\"'"), 1);
}

TEST_F(SchemaTest, DeletesCascadeOrClearAsDeclared) {
  Connection db = migrated();
  // The rows form several separate relations, and the deletes below take them apart one at a time,
  // from the segment to the event, the folder and finally the note. Each check relies on the
  // earlier deletes having left the remaining rows in place.
  expectOk(db.execute(
      "INSERT INTO sessions (id, started_at) VALUES ('s1', 0);"
      "INSERT INTO transcript_segments (id, session_id, started_at, ended_at, source, text) VALUES ('g1', 's1', 0, 1, 'mic', 'x');"
      "INSERT INTO session_speakers (session_id, speaker_key, auto_segment_id) VALUES ('s1', 'remote-1', 'g1');"
      "INSERT INTO events (id, session_id, kind, text, said_at) VALUES ('e1', 's1', 'fact', 'old', 0), ('e2', 's1', 'fact', 'new', 0);"
      "INSERT INTO event_segments VALUES ('e1', 'g1');"
      "INSERT INTO assistant_threads (id, kind, newer_event_id, older_event_id, created_at, last_activity_at)"
      " VALUES ('t1', 'eventChange', 'e2', 'e1', 0, 0);"
      "INSERT INTO folders (id, name, created_at, updated_at) VALUES ('f1', 'Work', 0, 0);"
      "INSERT INTO notes (id, created_at, updated_at, folder_id, asked_folder_id) VALUES ('n1', 0, 0, 'f1', 'f1');"
      "INSERT INTO attachments VALUES ('A1', 'n1', NULL, 'f', 'public.plain-text', 1, 0, 'pending');"
      "INSERT INTO note_chunks (id, note_id, chunk_index, text) VALUES ('c1', 'n1', 0, 'note text');"
      "INSERT INTO note_chunks (id, attachment_id, chunk_index, text) VALUES ('c2', 'A1', 0, 'file text');"
      "INSERT INTO note_links VALUES ('n1', 's1', NULL);"
      "INSERT INTO link_suggestions VALUES ('n1', 's1', 'open', NULL);"));

  // One delete, three outcomes: the speaker row stays with its reference cleared, the link between
  // event and segment goes, and both events stay.
  expectOk(db.run("DELETE FROM transcript_segments WHERE id = 'g1'"));
  EXPECT_EQ(countOf(db, "SELECT count(*) FROM session_speakers WHERE auto_segment_id IS NULL"), 1);
  EXPECT_EQ(countOf(db, "SELECT count(*) FROM event_segments"), 0);
  EXPECT_EQ(countOf(db, "SELECT count(*) FROM events"), 2);

  // e1 is the older of the thread's two events. Losing one side is enough to remove the thread,
  // although e2 still exists.
  expectOk(db.run("DELETE FROM events WHERE id = 'e1'"));
  EXPECT_EQ(countOf(db, "SELECT count(*) FROM assistant_threads"), 0);

  // The note outlives its folder, with both folder columns set to NULL.
  expectOk(db.run("DELETE FROM folders WHERE id = 'f1'"));
  EXPECT_EQ(countOf(db, "SELECT count(*) FROM notes WHERE folder_id IS NULL AND asked_folder_id IS NULL"), 1);

  // Chunk c2 has no direct tie to the note; it goes in two steps, from n1 to attachment A1 and
  // from there to the chunk.
  expectOk(db.run("DELETE FROM notes WHERE id = 'n1'"));
  for (const char* table : {"attachments", "note_chunks", "note_links", "link_suggestions"}) {
    EXPECT_EQ(countOf(db, std::string("SELECT count(*) FROM ") + table), 0) << table;
  }
  // Both chunk texts, "note text" and "file text", contain the word, so zero hits means that both
  // have left the index.
  EXPECT_EQ(countOf(db, "SELECT count(*) FROM note_chunks_fts WHERE note_chunks_fts MATCH '\"text\"'"), 0);
}

}  // namespace
}  // namespace nuvaro::store
