/*
 * Runs rebuildNoteChunks on a migrated database and reads the outcome back through SQL, from both
 * note_chunks and its full-text index. The fixture seeds one note, one session and one attachment,
 * so that each owner kind has a row to point at. Tests then rebuild once or several times and
 * compare rows, looking at what was kept as much as at what was written.
 */
#include "store/schema/note_chunk_rebuild.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/notes/note_chunker.h"
#include "platform/sql/connection.h"
#include "store/schema/tests/migrated_database.h"
#include "store/schema/tests/schema_reading.h"

namespace nuvaro::store {
namespace {

using platform::Connection;
using testing::countOf;
using testing::expectOk;
using testing::namesOf;

class NoteChunkRebuildTest : public testing::MigratedDatabaseTest {
 protected:
  void SetUp() override {
    MigratedDatabaseTest::SetUp();
    // A fatal assertion in the base SetUp returns from that function alone, so this check keeps
    // the seeding from going on with a database that was not set up.
    if (HasFatalFailure()) return;
    expectOk(db_->execute(
        "INSERT INTO notes (id, created_at, updated_at) VALUES ('N1', 0, 0);"
        "INSERT INTO sessions (id, started_at) VALUES ('s1', 0);"
        "INSERT INTO attachments VALUES ('A1', 'N1', NULL, 'a.txt', 'public.plain-text', 1, 0, 'pending');"));
  }

  void rebuild(std::string_view title, std::string_view body, NoteChunkOwnerKind kind = NoteChunkOwnerKind::note,
               std::string_view owner = "N1") {
    expectOk(db_->write([&](Connection& db) { return rebuildNoteChunks(db, kind, owner, title, body); }));
  }
  // "index:rowid:text" of the note's rows, by index.
  std::vector<std::string> rows() {
    // With the rowid in the string, a comparison also notices a row that came back under another
    // rowid, which index and text alone would hide.
    return namesOf(*db_, "SELECT chunk_index || ':' || rowid || ':' || text FROM note_chunks ORDER BY chunk_index, rowid");
  }
};

// Two paragraphs too long to share a chunk.
const std::string kFirst(400, 'a');
const std::string kSecond(400, 'b');
// 802 characters: 400, the blank line, 400. It must stay below the two strings it is built from,
// since they are initialised in order of definition.
const std::string kBody = kFirst + "\n\n" + kSecond;

TEST_F(NoteChunkRebuildTest, WritesTheChunkerChunksInOrderWithNewIdsAndNoVector) {
  const auto chunks = core::NoteChunker::chunks("Plan", kBody);
  ASSERT_EQ(chunks.size(), 2u);
  rebuild("Plan", kBody);
  EXPECT_EQ(namesOf(*db_, "SELECT text FROM note_chunks WHERE note_id = 'N1' ORDER BY chunk_index"), chunks);
  // New rows carry a 36-character upper-case id, and neither a model nor a vector.
  EXPECT_EQ(countOf(*db_, "SELECT count(*) FROM note_chunks WHERE length(id) = 36 AND id = upper(id) "
                          "AND model_id IS NULL AND vector IS NULL"), 2);
  // The index works on trigrams, so "bbb" hits the second paragraph's chunk and not the first.
  EXPECT_EQ(countOf(*db_, "SELECT count(*) FROM note_chunks_fts WHERE note_chunks_fts MATCH '\"bbb\"'"), 1);
}

TEST_F(NoteChunkRebuildTest, UnchangedChunksKeepTheirRowAndVector) {
  rebuild("Plan", kBody);
  // A newly written row has a NULL vector, so a vector that is still there afterwards marks a row
  // the rebuild kept.
  expectOk(db_->execute("UPDATE note_chunks SET model_id = 'm', vector = x'0000803f'"));
  const auto before = rows();

  rebuild("Plan", kBody);
  EXPECT_EQ(rows(), before);

  // A new title changes only the first chunk, which holds it.
  rebuild("Budget", kBody);
  const auto after = rows();
  ASSERT_EQ(after.size(), 2u);
  EXPECT_NE(after[0], before[0]);
  EXPECT_EQ(after[1], before[1]);
  // The surviving vector belongs to the second chunk; the replaced first chunk starts again
  // without one.
  EXPECT_EQ(countOf(*db_, "SELECT count(*) FROM note_chunks WHERE vector IS NOT NULL"), 1);
  EXPECT_EQ(countOf(*db_, "SELECT count(*) FROM note_chunks_fts WHERE note_chunks_fts MATCH '\"Plan\"'"), 0);
  EXPECT_EQ(countOf(*db_, "SELECT count(*) FROM note_chunks_fts WHERE note_chunks_fts MATCH '\"Budget\"'"), 1);
  expectOk(db_->execute("INSERT INTO note_chunks_fts (note_chunks_fts) VALUES ('integrity-check')"));
}

TEST_F(NoteChunkRebuildTest, CanonicallyEqualTextCountsAsUnchanged) {
  rebuild("", "Cafe\xCC\x81");  // e + combining acute
  const auto before = rows();
  // The spellings take 6 and 5 bytes. rows() compares bytes, so equality means the second rebuild
  // left the stored text exactly as it was.
  rebuild("", "Caf\xC3\xA9");  // precomposed é
  EXPECT_EQ(rows(), before);
}

TEST_F(NoteChunkRebuildTest, EmptyTextRemovesEveryChunk) {
  rebuild("Plan", kBody);
  rebuild("", "");
  EXPECT_TRUE(rows().empty());
  EXPECT_EQ(countOf(*db_, "SELECT count(*) FROM note_chunks_fts WHERE note_chunks_fts MATCH '\"aaa\"'"), 0);
}

TEST_F(NoteChunkRebuildTest, ADuplicateRowForAKeptIndexIsDeleted) {
  // Inserted directly, since the table itself accepts two rows with the same owner and index.
  expectOk(db_->execute(
      "INSERT INTO note_chunks (id, note_id, chunk_index, text) VALUES ('X1', 'N1', 0, 'Only'), ('X2', 'N1', 0, 'Only'),"
      " ('X3', 'N1', 5, 'stale');"));
  // Yields one chunk, "Only" at index 0: X1 matches and stays, X2 is surplus for that index, and
  // X3 lies past the last chunk.
  rebuild("", "Only");
  EXPECT_EQ(namesOf(*db_, "SELECT id FROM note_chunks"), std::vector<std::string>{"X1"});
}

TEST_F(NoteChunkRebuildTest, EachOwnerKindTouchesOnlyItsOwnRows) {
  rebuild("", "note text");
  rebuild("", "session note", NoteChunkOwnerKind::session, "s1");
  rebuild("", "attachment text", NoteChunkOwnerKind::attachment, "A1");
  // Empty text for the session must clear the session's row and leave the other two owners alone.
  rebuild("", "", NoteChunkOwnerKind::session, "s1");
  EXPECT_EQ(namesOf(*db_, "SELECT coalesce(note_id, '') || '|' || coalesce(session_id, '') || '|' || "
                          "coalesce(attachment_id, '') || '|' || text FROM note_chunks ORDER BY text"),
            (std::vector<std::string>{"||A1|attachment text", "N1|||note text"}));
  EXPECT_EQ(noteChunkOwnerColumn(NoteChunkOwnerKind::attachment), "attachment_id");
}

}  // namespace
}  // namespace nuvaro::store
