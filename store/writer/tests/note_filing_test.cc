/*
 * Applies answers that name a folder, and sometimes a title, for a note, then looks at what was
 * filed, asked, proposed or left alone. Rows are planted with plain SQL, the call under test goes
 * through store(), and the outcome is checked in the returned value, in the tables, or in both. A
 * Change returned by one call can be the input of a later undoFiling, so filing has to come first
 * in those tests. Comparing a recorded change with a row's present values is tested on its own,
 * without a store.
 */
#include "store/writer/note_filing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/crypto/sha256.h"
#include "store/writer/note_folders.h"
#include "store/writer/tests/job_queue_fixture.h"

namespace nuvaro::store {
namespace {

using testing::kNow;
using testing::kNowMilliseconds;
using testing::valueOf;
using Change = NotesFiled::Change;

const platform::UUID kFolder = *platform::UUID::parse("F0000000-0000-4000-8000-000000000001");

// n must be a single digit: 35 fixed characters plus one digit make a 36-character UUID, so
// noteID(3) ends in 3, while noteID(10) would be one character too long to parse.
std::string noteID(int n) { return "00000000-0000-4000-8000-00000000000" + std::to_string(n); }

class NoteFilingTest : public testing::StoreFixture {
 protected:
  // An open note created `n` ms after kNow (so notes sort by number).
  void addNote(int n, const std::string& title = "T", const std::string& kind = "note", const std::string& body = "") {
    // The texts are pasted into SQL literals, so a single quote in one would end its literal
    // early. updated_at lies five seconds after kNow, ahead of the time apply() passes, and the
    // title test depends on that gap.
    exec("INSERT INTO notes (id, title, body, kind, created_at, updated_at) VALUES ('" + noteID(n) + "', '" + title +
         "', '" + body + "', '" + kind + "', " + std::to_string(kNowMilliseconds + n) + ", " +
         std::to_string(kNowMilliseconds + 5000) + ")");
  }
  // createdAt decides which folder wins when two names share a key. created_by is left to its
  // default, which makes the folder count as the user's and not the organizer's.
  void addFolder(const platform::UUID& id, const std::string& name, std::int64_t createdAt = 0) {
    exec("INSERT INTO folders (id, name, created_at, updated_at) VALUES ('" + id.text() + "', '" + name + "', " +
         std::to_string(createdAt) + ", 0)");
  }
  // Unwraps the result, so a test sees only what was filed. The default of five new folders is
  // never reached through this helper, which keeps the cap out of these tests.
  NotesFiled apply(int n, FilingFolder folder, bool sure, std::optional<std::string> title = std::nullopt,
                   std::int64_t maxNewFolders = 5) {
    return valueOf(applyFilingAnswer(store(), {noteID(n), std::move(folder), std::move(title), sure}, maxNewFolders,
                                     kNow));
  }
  // "folder|kept|proposal|asked" of note n, NULLs as "-".
  std::string filingState(int n) {
    // In SQL, joining NULL with || makes the whole text NULL, hence the COALESCE around the three
    // nullable columns. A missing note gives an empty string, which no real row can produce
    // because of the bars.
    auto rows = texts(
        "SELECT COALESCE(folder_id, '-') || '|' || is_kept_unfiled || '|' || COALESCE(proposed_folder_name, '-') || "
        "'|' || COALESCE(asked_folder_id, '-') FROM notes WHERE id = '" + noteID(n) + "'");
    return rows.empty() ? "" : rows[0];
  }
};

// Follows one folder through the possible answers: sure files at once, unsure only stores a
// question in asked_folder_id, and acceptAskedFolder settles that question either way.
TEST_F(NoteFilingTest, SureAndUnsureAnswersForAnExistingFolder) {
  addFolder(kFolder, "Projects");
  addNote(1);
  addNote(2);
  addNote(3);
  exec("UPDATE notes SET is_kept_unfiled = 1 WHERE id = '" + noteID(3) + "'");
  EXPECT_EQ(apply(1, ExistingFilingFolder{kFolder.text()}, true).changes,
            (std::vector<Change>{{noteID(1), kFolder.text(), std::nullopt}}));
  // A note marked as kept unfiled is left alone even by a sure answer, so the user's choice
  // outlives later runs.
  EXPECT_EQ(apply(3, ExistingFilingFolder{kFolder.text()}, true), NotesFiled{});
  // An id that matches no folder is not an error: the result is empty and note 2 stays free for
  // the next step.
  EXPECT_EQ(apply(2, ExistingFilingFolder{"F-unknown"}, true), NotesFiled{});

  const NotesFiled asked = apply(2, ExistingFilingFolder{kFolder.text()}, false);
  EXPECT_EQ(asked.askedFolderID, kFolder.text());
  EXPECT_TRUE(asked.changes.empty());
  EXPECT_EQ(filingState(2), "-|0|-|" + kFolder.text());
  // Accepting moves the note into the asked folder and clears the question, giving folder|0|-|-.
  EXPECT_TRUE(valueOf(acceptAskedFolder(store(), *platform::UUID::parse(noteID(2)), true)));
  EXPECT_EQ(filingState(2), kFolder.text() + "|0|-|-");

  addNote(4);
  apply(4, ExistingFilingFolder{kFolder.text()}, false);
  // Declining clears the question too, but sets is_kept_unfiled. With the question gone, the
  // second call below has nothing to accept and returns false.
  EXPECT_TRUE(valueOf(acceptAskedFolder(store(), *platform::UUID::parse(noteID(4)), false)));
  EXPECT_EQ(filingState(4), "-|1|-|-");
  EXPECT_FALSE(valueOf(acceptAskedFolder(store(), *platform::UUID::parse(noteID(4)), true)));
  // An unsure answer with a new name changes nothing.
  addNote(5);
  EXPECT_EQ(apply(5, NewFilingFolder{"Other"}, false), NotesFiled{});
  EXPECT_EQ(filingState(5), "-|0|-|-");
}

// Two folders whose names differ only in case can exist here because addFolder writes past the
// check in createFolder.
TEST_F(NoteFilingTest, ANewNameOfAnExistingKeyFilesIntoTheOldestSuchFolder) {
  const platform::UUID younger = *platform::UUID::parse("F0000000-0000-4000-8000-000000000002");
  // The younger folder is inserted first, so picking the first row instead of the smallest
  // created_at would file into the wrong one.
  addFolder(younger, "PROJECTS", 2);
  addFolder(kFolder, "Projects", 1);
  addNote(1);
  addNote(2);
  EXPECT_EQ(apply(1, NewFilingFolder{"\xEF\xBD\x90rojects"}, true).changes,  // full-width p
            (std::vector<Change>{{noteID(1), kFolder.text(), std::nullopt}}));
  // The proposal's untrimmed name still finds the folder of its trimmed key.
  EXPECT_EQ(apply(2, NewFilingFolder{" projects "}, true).changes,
            (std::vector<Change>{{noteID(2), kFolder.text(), std::nullopt}}));
  // Still the two planted folders: a name that matches by key must not create a third.
  EXPECT_EQ(count("SELECT COUNT(*) FROM folders"), 2);
}

// A new name is only remembered until three notes share its key. Notes 1 and 2 store the proposal,
// and note 3 completes the group, so one call creates the folder and moves the three of them.
TEST_F(NoteFilingTest, ThreeSureAnswersWithOneNewNameCreateOneOrganizerFolder) {
  addNote(1);
  addNote(2);
  addNote(3);
  const NotesFiled first = apply(1, NewFilingFolder{" Reading "}, true);
  EXPECT_TRUE(first.isFolderProposed);
  EXPECT_TRUE(first.changes.empty());
  EXPECT_TRUE(apply(2, NewFilingFolder{" Reading "}, true).isFolderProposed);
  // The proposal is stored as it was given, spaces included; trimming happens for the key and for
  // the folder's final name.
  EXPECT_EQ(filingState(2), "-|0| Reading |-");
  const NotesFiled third = apply(3, NewFilingFolder{" reading "}, true);
  ASSERT_EQ(third.createdFolderIDs.size(), 1u);
  const std::string folder = third.createdFolderIDs[0];
  EXPECT_FALSE(third.isFolderProposed);
  // The note just answered comes first, then the waiting notes in the order they were created.
  EXPECT_EQ(third.changes, (std::vector<Change>{{noteID(3), folder, std::nullopt},
                                                {noteID(1), folder, std::nullopt},
                                                {noteID(2), folder, std::nullopt}}));
  // The folder is named "Reading", the trimmed spelling of the waiting notes, not the "reading" of
  // the third answer.
  EXPECT_EQ(texts("SELECT name || '|' || created_by FROM folders"), std::vector<std::string>{"Reading|organizer"});
  EXPECT_EQ(filingState(1), folder + "|0|-|-");
  // The name is taken now: a user folder of that key is refused.
  EXPECT_EQ(createFolder(store(), platform::UUID::random(), "READING", kNow).error().kind,
            NoteWriteErrorKind::folderNameTaken);
}

// Runs the filing of stored proposals with room for one new folder. Alpha has notes 1, 3 and 5 and
// takes that room; Beta has 2, 4 and 6 and must wait; "known" needs no new folder; Gamma has two
// notes, one short of three.
TEST_F(NoteFilingTest, FilingProposalsRespectsTheGroupMinimumAndTheFolderCap) {
  for (int n = 1; n <= 8; ++n) addNote(n);
  addFolder(kFolder, "Known");
  // Two groups of three, one pair of an existing folder's name, one lone pair.
  const std::vector<std::pair<int, std::string>> proposals{{1, "Alpha"}, {2, "Beta"}, {3, "alpha"}, {4, "Beta"},
                                                           {5, "ALPHA"}, {6, "beta"}, {7, "known"}, {8, "Gamma"}};
  for (const auto& [n, name] : proposals) {
    exec("UPDATE notes SET proposed_folder_name = '" + name + "' WHERE id = '" + noteID(n) + "'");
  }
  // A second Gamma note, so that the group fails at two and not merely at one.
  exec("INSERT INTO notes (id, created_at, updated_at, proposed_folder_name) VALUES ('N9', 0, 0, 'Gamma')");
  const NotesFiled filed = valueOf(fileProposedNotes(store(), 1, kNow));
  ASSERT_EQ(filed.createdFolderIDs.size(), 1u);
  EXPECT_EQ(texts("SELECT name FROM folders WHERE created_by = 'organizer'"), std::vector<std::string>{"Alpha"});
  std::vector<std::string> moved;
  // Only the note ids are compared, as the new folder's id is not known beforehand.
  for (const Change& change : filed.changes) moved.push_back(change.noteID);
  EXPECT_EQ(moved, (std::vector<std::string>{noteID(1), noteID(3), noteID(5), noteID(7)}));
  // A group held back by the cap keeps its proposals, so a later call can still file it.
  EXPECT_EQ(filingState(2), "-|0|Beta|-");
  // Filing into an existing folder neither needs three notes nor counts against the cap.
  EXPECT_EQ(filingState(7), kFolder.text() + "|0|-|-");
  EXPECT_EQ(filingState(8), "-|0|Gamma|-");
}

// Three notes and a cap of five would allow a folder, so the 101-character name is the one thing
// in the way. The call still succeeds with an empty result, and the proposals stay.
TEST_F(NoteFilingTest, OrganizerFolderNamesThatCannotBeStoredAreNotCreated) {
  for (int n = 1; n <= 3; ++n) {
    addNote(n);
    exec("UPDATE notes SET proposed_folder_name = '" + std::string(101, 'x') + "' WHERE id = '" + noteID(n) + "'");
  }
  EXPECT_EQ(valueOf(fileProposedNotes(store(), 5, kNow)), NotesFiled{});
  EXPECT_EQ(count("SELECT COUNT(*) FROM folders"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM notes WHERE proposed_folder_name IS NOT NULL"), 3);
}

// A suggested title is used only when the note has none. The change then records the SHA-256 of
// that title, which lets undo tell an untouched title from an edited one.
TEST_F(NoteFilingTest, TitlesAndTheirUndo) {
  addFolder(kFolder, "Projects");
  addNote(1, "");
  addNote(2, "Kept");
  const NotesFiled titled = apply(1, ExistingFilingFolder{kFolder.text()}, true, "Plan");
  const Change change{noteID(1), kFolder.text(), platform::sha256Hex("Plan")};
  EXPECT_EQ(titled.changes, std::vector<Change>{change});
  // The note's updated_at was kNow + 5000 ms, later than the time of the call, so it grows by one
  // to 5001 and does not fall back to kNow.
  EXPECT_EQ(texts("SELECT title || '|' || (updated_at - " + std::to_string(kNowMilliseconds) +
                  ") FROM notes WHERE id = '" + noteID(1) + "'"),
            std::vector<std::string>{"Plan|5001"});
  // The chunks follow the title: with an empty body, the title alone makes the single chunk.
  EXPECT_EQ(texts("SELECT text FROM note_chunks WHERE note_id = '" + noteID(1) + "'"), std::vector<std::string>{"Plan"});
  // A titled note keeps its title, and no digest is recorded.
  EXPECT_EQ(apply(2, ExistingFilingFolder{kFolder.text()}, true, "Other").changes,
            (std::vector<Change>{{noteID(2), kFolder.text(), std::nullopt}}));

  // Undo takes the note out of the folder, empties the title and its chunk, and marks the note as
  // kept unfiled so it is not filed again.
  EXPECT_TRUE(valueOf(undoFiling(store(), change, kNow)));
  EXPECT_EQ(filingState(1), "-|1|-|-");
  EXPECT_EQ(texts("SELECT title FROM notes WHERE id = '" + noteID(1) + "'"), std::vector<std::string>{""});
  EXPECT_EQ(count("SELECT COUNT(*) FROM note_chunks WHERE note_id = '" + noteID(1) + "'"), 0);
  // The row no longer matches the change, so a repeated undo does nothing. A change with neither
  // folder nor digest has nothing to undo either.
  EXPECT_FALSE(valueOf(undoFiling(store(), change, kNow)));
  EXPECT_FALSE(valueOf(undoFiling(store(), {noteID(1), std::nullopt, std::nullopt}, kNow)));
}

TEST_F(NoteFilingTest, UndoLeavesANoteTheUserMovedSince) {
  const platform::UUID other = *platform::UUID::parse("F0000000-0000-4000-8000-000000000002");
  addFolder(kFolder, "Projects");
  addFolder(other, "Home");
  addNote(1);
  const Change change = apply(1, ExistingFilingFolder{kFolder.text()}, true).changes.at(0);
  // The user's move happens between filing and undo, so the recorded folder is no longer the
  // current one.
  ASSERT_TRUE(moveNote(store(), *platform::UUID::parse(noteID(1)), other).has_value());
  EXPECT_FALSE(valueOf(undoFiling(store(), change, kNow)));
  EXPECT_EQ(filingState(1), other.text() + "|0|-|-");
}

TEST(CompareFilingRowTest, ComparingARecordedChange) {
  const std::string digest = platform::sha256Hex("Plan");
  struct Case {
    std::optional<std::string> folder, digest, current;
    std::string title;
    FilingRowState state;
  };
  // Only the recorded parts count. Without a digest the title is ignored, and without a folder the
  // current folder "G" is. With both, the parts must agree: folder gone but title still "Plan" is
  // neither undoable nor undone, so it is changedSince.
  const std::vector<Case> cases{
      {"F", digest, "F", "Plan", FilingRowState::undoable},
      {"F", digest, "G", "Plan", FilingRowState::changedSince},
      {"F", digest, std::nullopt, "", FilingRowState::undone},
      {"F", digest, std::nullopt, "Plan", FilingRowState::changedSince},
      {"F", std::nullopt, std::nullopt, "Plan", FilingRowState::undone},
      {std::nullopt, digest, std::nullopt, "Edited", FilingRowState::changedSince},
      {std::nullopt, digest, std::nullopt, "", FilingRowState::undone},
      {std::nullopt, digest, "G", "Plan", FilingRowState::undoable},
      {"F", digest, "F", "Edited", FilingRowState::changedSince},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(compareFilingRow(c.folder, c.digest, c.current, c.title), c.state)
        << c.folder.value_or("-") << " " << c.current.value_or("-") << " " << c.title;
  }
}

// Passing false leaves a waiting proposal and question in place, while true sets the flag and
// drops both.
TEST_F(NoteFilingTest, KeepingUnfiledAndDeletingEmptyOrganizerFolders) {
  addFolder(kFolder, "Projects");
  addNote(1);
  exec("UPDATE notes SET proposed_folder_name = 'P', asked_folder_id = '" + kFolder.text() + "'");
  const platform::UUID note = *platform::UUID::parse(noteID(1));
  ASSERT_TRUE(keepUnfiled(store(), note, false).has_value());
  EXPECT_EQ(filingState(1), "-|0|P|" + kFolder.text());
  ASSERT_TRUE(keepUnfiled(store(), note, true).has_value());
  EXPECT_EQ(filingState(1), "-|1|-|-");
  EXPECT_EQ(keepUnfiled(store(), platform::UUID::random(), true).error().kind, NoteWriteErrorKind::noteMissing);

  exec("INSERT INTO folders (id, name, created_at, updated_at, created_by) VALUES ('O1', 'A', 0, 0, 'organizer');"
       "INSERT INTO folders (id, name, created_at, updated_at, created_by) VALUES ('O2', 'B', 0, 0, 'organizer');"
       "UPDATE notes SET folder_id = 'O2'");
  // The user's folder is empty as well, so it is refused for its creator alone. O2 is refused
  // because the UPDATE above put the note there, which leaves O1 as the one that may go.
  EXPECT_FALSE(valueOf(deleteEmptyOrganizerFolder(store(), kFolder.text())));  // the user's
  EXPECT_FALSE(valueOf(deleteEmptyOrganizerFolder(store(), "O2")));            // holds a note
  EXPECT_TRUE(valueOf(deleteEmptyOrganizerFolder(store(), "O1")));
  EXPECT_EQ(count("SELECT COUNT(*) FROM folders"), 2);
}

}  // namespace
}  // namespace nuvaro::store
