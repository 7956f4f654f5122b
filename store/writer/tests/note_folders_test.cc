/*
 * Creates, renames and deletes folders, creates canvas notes, and moves, links and merges notes,
 * checking both the error kinds and the rows left behind. Calls go through store(), and SQL plants
 * states that the calls would not produce themselves. Three rules run through the tests: folder
 * names are compared by a key and not by spelling, a note outlives its folder, and a link between
 * a note and a session replaces the suggestion for that pair. Merging combines two sessions' links
 * and suggestions without removing those of the source.
 */
#include "store/writer/note_folders.h"

#include <gtest/gtest.h>

#include "store/writer/tests/job_queue_fixture.h"

namespace nuvaro::store {
namespace {

using testing::kNow;
using testing::kNowMilliseconds;

const platform::UUID kFolder = *platform::UUID::parse("F0000000-0000-4000-8000-000000000001");
const platform::UUID kNote = *platform::UUID::parse("11111111-2222-3333-4444-555555555555");

// Reading error() of a result that holds a value is undefined, so an unexpected success is
// reported by the EXPECT and then mapped to database, a kind that no test here expects.
NoteWriteErrorKind failureOf(const std::expected<void, NoteWriteError>& result) {
  EXPECT_FALSE(result.has_value());
  return result ? NoteWriteErrorKind::database : result.error().kind;
}

using NoteFoldersTest = testing::StoreFixture;

// Trimming comes before the other checks: "  Projects\n" is stored as "Projects", and " \t "
// counts as empty.
TEST_F(NoteFoldersTest, FolderNamesAreTrimmedLimitedAndUniqueByTheirKey) {
  ASSERT_TRUE(createFolder(store(), kFolder, "  Projects\n", kNow).has_value());
  EXPECT_EQ(texts("SELECT name FROM folders"), std::vector<std::string>{"Projects"});
  EXPECT_EQ(failureOf(createFolder(store(), platform::UUID::random(), " \t ", kNow)), NoteWriteErrorKind::folderNameEmpty);
  EXPECT_EQ(failureOf(createFolder(store(), platform::UUID::random(), std::string(101, 'x'), kNow)),
            NoteWriteErrorKind::folderNameTooLong);
  // Exactly 100 characters pass and 101 fail, which pins the limit from both sides.
  EXPECT_TRUE(createFolder(store(), platform::UUID::random(), std::string(100, 'x'), kNow).has_value());
  // The key ignores case and character width, so "projects" and a full-width P both collide with
  // "Projects".
  EXPECT_EQ(failureOf(createFolder(store(), platform::UUID::random(), "projects", kNow)),
            NoteWriteErrorKind::folderNameTaken);
  EXPECT_EQ(failureOf(createFolder(store(), platform::UUID::random(), "\xEF\xBC\xB0rojects", kNow)),  // full-width P
            NoteWriteErrorKind::folderNameTaken);
}

TEST_F(NoteFoldersTest, CanvasNotesMovesAndLinks) {
  addSession("S", 0, 10);
  ASSERT_TRUE(createFolder(store(), kFolder, "F", kNow).has_value());
  // One call writes the note, its folder and its link. The body starts as the empty canvas text,
  // and the chunk holds the trimmed title alone.
  ASSERT_TRUE(createCanvasNote(store(), kNote, " Board ", kFolder, core::NoteSessionLink{"S", kNow}, kNow).has_value());
  EXPECT_EQ(texts("SELECT kind || '|' || folder_id || '|' || body FROM notes"),
            std::vector<std::string>{"canvas|" + kFolder.text() + "|" + std::string(core::CanvasDocument::emptyText)});
  EXPECT_EQ(texts("SELECT text FROM note_chunks"), std::vector<std::string>{"Board"});
  // The link's time is given in seconds and stored in milliseconds.
  EXPECT_EQ(count("SELECT attached_at FROM note_links"), kNowMilliseconds);
  EXPECT_EQ(failureOf(createCanvasNote(store(), kNote, "again", std::nullopt, std::nullopt, kNow)),
            NoteWriteErrorKind::noteExists);
  // The id is new here, so the unknown folder is the only cause of failure.
  EXPECT_EQ(failureOf(createCanvasNote(store(), platform::UUID::random(), "x", platform::UUID::random(), std::nullopt,
                                       kNow)),
            NoteWriteErrorKind::folderMissing);

  exec("UPDATE notes SET proposed_folder_name = 'P'");
  // Moving to no folder is a decision by the user, so it also clears the waiting proposal;
  // otherwise the organizer could still act on it.
  ASSERT_TRUE(moveNote(store(), kNote, std::nullopt).has_value());
  EXPECT_EQ(count("SELECT COUNT(*) FROM notes WHERE folder_id IS NULL AND proposed_folder_name IS NULL"), 1);
  // With a known note and an unknown folder the folder is reported; with an unknown note and no
  // folder, the note is.
  EXPECT_EQ(failureOf(moveNote(store(), kNote, platform::UUID::random())), NoteWriteErrorKind::folderMissing);
  EXPECT_EQ(failureOf(moveNote(store(), platform::UUID::random(), std::nullopt)), NoteWriteErrorKind::noteMissing);

  // Linking again keeps the first time and drops the pair's suggestion.
  exec("INSERT INTO link_suggestions (note_id, session_id, state, near_at) VALUES ('" + kNote.text() +
       "', 'S', 'open', 1)");
  // No time is passed this time, and the stored one must not be overwritten with nothing.
  ASSERT_TRUE(linkNoteToSession(store(), kNote, "S", std::nullopt).has_value());
  EXPECT_EQ(count("SELECT attached_at FROM note_links"), kNowMilliseconds);
  EXPECT_EQ(count("SELECT COUNT(*) FROM link_suggestions"), 0);
  EXPECT_EQ(failureOf(linkNoteToSession(store(), kNote, "nope", std::nullopt)), NoteWriteErrorKind::linkedSessionMissing);
}

TEST_F(NoteFoldersTest, RenameAndDelete) {
  const platform::UUID other = *platform::UUID::parse("F0000000-0000-4000-8000-000000000002");
  ASSERT_TRUE(createFolder(store(), kFolder, "Projects", kNow).has_value());
  ASSERT_TRUE(createFolder(store(), other, "Home", kNow).has_value());
  // A folder may take another spelling of its own name, not another's.
  ASSERT_TRUE(renameFolder(store(), kFolder, " PROJECTS ", kNow + 1).has_value());
  // Times are kept in milliseconds, so a rename one second later gives a difference of 1000;
  // created_at stays.
  EXPECT_EQ(texts("SELECT name || '|' || (updated_at - created_at) FROM folders WHERE id = '" + kFolder.text() + "'"),
            std::vector<std::string>{"PROJECTS|1000"});
  EXPECT_EQ(failureOf(renameFolder(store(), other, "projects", kNow)), NoteWriteErrorKind::folderNameTaken);
  // "Free" is used by no folder, so the missing folder is what gets reported.
  EXPECT_EQ(failureOf(renameFolder(store(), platform::UUID::random(), "Free", kNow)), NoteWriteErrorKind::folderMissing);
  EXPECT_EQ(failureOf(renameFolder(store(), other, "\n", kNow)), NoteWriteErrorKind::folderNameEmpty);

  // One note lies in the folder, the other only has an open question about it. Both references
  // must go, or they would point at a deleted row.
  exec("INSERT INTO notes (id, created_at, updated_at, folder_id) VALUES ('" + kNote.text() + "', 0, 0, '" +
       kFolder.text() + "');"
       "INSERT INTO notes (id, created_at, updated_at, asked_folder_id) VALUES ('N2', 0, 0, '" + kFolder.text() + "')");
  ASSERT_TRUE(deleteFolder(store(), kFolder).has_value());
  EXPECT_EQ(count("SELECT COUNT(*) FROM notes WHERE folder_id IS NULL AND asked_folder_id IS NULL"), 2);
  // Deleting a folder that is already gone succeeds, so a caller may repeat it.
  ASSERT_TRUE(deleteFolder(store(), kFolder).has_value());
  EXPECT_EQ(texts("SELECT name FROM folders"), std::vector<std::string>{"Home"});
}

// Unlinking leaves a dismissed row for the pair, so that the refusal is remembered and the same
// suggestion does not come back.
TEST_F(NoteFoldersTest, UnlinkingDismissesThePairsSuggestion) {
  addSession("S", 0, 10);
  addSession("T", 0, 10);
  exec("INSERT INTO notes (id, created_at, updated_at) VALUES ('" + kNote.text() + "', 0, 0);"
       "INSERT INTO note_links (note_id, session_id) VALUES ('" + kNote.text() + "', 'S');"
       "INSERT INTO link_suggestions VALUES ('" + kNote.text() + "', 'T', 'open', 5)");
  // S had a link but no suggestion, so a row is added with no near_at. T's open row is turned to
  // dismissed and keeps its near_at of 5.
  ASSERT_TRUE(unlinkNote(store(), kNote, "S").has_value());
  ASSERT_TRUE(unlinkNote(store(), kNote, "T").has_value());  // not linked: still dismissed
  EXPECT_EQ(count("SELECT COUNT(*) FROM note_links"), 0);
  EXPECT_EQ(texts("SELECT session_id || '|' || state || '|' || COALESCE(near_at, 'null') FROM link_suggestions "
                  "ORDER BY session_id"),
            (std::vector<std::string>{"S|dismissed|null", "T|dismissed|5"}));
}

// For each note the higher state wins, with dismissed above open above far. The near_at travels
// with the winning row: 1 marks S's and 2 marks T's, so "open|1" for note D shows that S's row
// replaced T's.
TEST_F(NoteFoldersTest, MergingLinksRanksDismissedOverOpenOverFar) {
  addSession("S", 0, 10);
  addSession("T", 0, 10);
  // Notes A to F; the suggestion of S and of T for each, and the links.
  struct Case {
    const char* note;
    const char* source;  // state of S's suggestion ("" for none), near_at 1
    const char* target;  // state of T's suggestion ("" for none), near_at 2
    const char* merged;  // T's suggestion afterwards ("" for none)
  };
  const std::vector<Case> cases{
      {"A", "dismissed", "open", "dismissed|1"},
      {"B", "open", "dismissed", "dismissed|2"},
      {"C", "far", "open", "open|2"},
      {"D", "open", "far", "open|1"},
      {"E", "open", "", "open|1"},
      {"F", "open", "", ""},  // S's link to F moves to T, so T keeps no suggestion for it
  };
  for (const Case& c : cases) {
    exec(std::string("INSERT INTO notes (id, created_at, updated_at) VALUES ('") + c.note + "', 0, 0)");
    // An empty string ends at its first character, so the dereference is zero and the insert is
    // skipped.
    if (*c.source) exec(std::string("INSERT INTO link_suggestions VALUES ('") + c.note + "', 'S', '" + c.source + "', 1)");
    if (*c.target) exec(std::string("INSERT INTO link_suggestions VALUES ('") + c.note + "', 'T', '" + c.target + "', 2)");
  }
  // F is linked only to S, so its link must be copied. G is linked to both, which makes the two
  // times 8 and 9 compete.
  exec("INSERT INTO notes (id, created_at, updated_at) VALUES ('G', 0, 0);"
       "INSERT INTO note_links VALUES ('F', 'S', 7); INSERT INTO note_links VALUES ('G', 'S', 8);"
       "INSERT INTO note_links VALUES ('G', 'T', 9)");
  // mergeNoteLinks works on a connection, so the caller supplies the write; the source comes
  // first, the target second.
  ASSERT_TRUE(store().write([](platform::Connection& db) { return mergeNoteLinks(db, "S", "T"); }).has_value());
  for (const Case& c : cases) {
    auto merged = texts(std::string("SELECT state || '|' || near_at FROM link_suggestions WHERE session_id = 'T' AND "
                                    "note_id = '") + c.note + "'");
    EXPECT_EQ(merged, *c.merged ? std::vector<std::string>{c.merged} : std::vector<std::string>{}) << c.note;
  }
  // A link T already had keeps its own time; the rows of S stay.
  EXPECT_EQ(texts("SELECT note_id || '|' || session_id || '|' || attached_at FROM note_links ORDER BY 1"),
            (std::vector<std::string>{"F|S|7", "F|T|7", "G|S|8", "G|T|9"}));
  // Notes A to F each had a suggestion for S, and the merge deletes none of them.
  EXPECT_EQ(count("SELECT COUNT(*) FROM link_suggestions WHERE session_id = 'S'"), 6);
}

}  // namespace
}  // namespace nuvaro::store
