/*
 * Checks the reads that serve filing notes into folders: which notes still wait, what can be
 * offered for them, the text they hold, whether a filing can be undone, and the questions put to
 * the user. A test inserts bare notes with addNote and then moves them into a state by changing
 * columns through set. The last test also keeps one stream open while rows change.
 */
#include "store/search/organizer_reads.h"

#include <gtest/gtest.h>

#include "platform/crypto/sha256.h"
#include "platform/testing/numbered_uuid.h"
#include "store/search/tests/search_fixtures.h"

namespace nuvaro::store {
namespace {

using testing::dateAt;
using testing::valueOf;

platform::UUID uuid(int n) { return platform::testing::numberedUUID(n); }
std::string id(int n) { return uuid(n).text(); }

class OrganizerReadsTest : public testing::SearchTest {
 protected:
  // The updated time is 0 for each note, so an order by time can only come from created_at.
  void addNote(int n, std::int64_t createdAt, const std::string& title = "T", const std::string& kind = "note",
               const std::string& body = "") {
    run("INSERT INTO notes (id, title, body, kind, created_at, updated_at) VALUES (?, ?, ?, ?, ?, 0)", id(n), title,
        body, kind, createdAt);
  }
  void addFolder(const std::string& folder, const std::string& name, std::int64_t updatedAt) {
    run("INSERT INTO folders (id, name, created_at, updated_at) VALUES (?, ?, 0, ?)", folder, name, updatedAt);
  }
  // The assignments go into the statement as they stand and only the id is bound, so text values
  // need their own SQL quotes.
  void set(int n, const std::string& assignments) { run("UPDATE notes SET " + assignments + " WHERE id = ?", id(n)); }
  std::vector<std::string> unfiled(const std::set<std::string>& excluding = {},
                                   std::optional<std::string> after = std::nullopt) {
    return valueOf(unfiledNoteIDs(StoreReader(store_), excluding, after));
  }
};

TEST_F(OrganizerReadsTest, NotesStillToOrganizeRotateAfterTheAnchor) {
  EXPECT_TRUE(unfiled().empty());
  addFolder("F", "Folder", 0);
  addNote(1, 100);
  addNote(3, 200);
  addNote(2, 200);  // same time as 3: by id text
  addNote(4, 300);
  addNote(5, 150);  // filed: not listed, but an anchor between 1 and 2
  set(5, "folder_id = 'F'");
  // Created at 50, before the rest, so one listed by mistake would come first. Each is left out
  // for its own reason: kept unfiled, already asked about, or given a proposed folder name.
  for (int n = 6; n <= 8; ++n) addNote(n, 50);
  set(6, "is_kept_unfiled = 1");
  set(7, "asked_folder_id = 'F'");
  set(8, "proposed_folder_name = 'P'");
  EXPECT_EQ(unfiled(), (std::vector<std::string>{id(1), id(2), id(3), id(4)}));
  EXPECT_EQ(unfiled({id(1), id(2), id(3), id(4)}), std::vector<std::string>{});
  // Note 4 is last in order, so the list wraps round to note 1 and ends with the anchor itself;
  // note 2 is excluded.
  EXPECT_EQ(unfiled({id(2)}, id(4)), (std::vector<std::string>{id(1), id(3), id(4)}));
  EXPECT_EQ(unfiled({}, id(1)), (std::vector<std::string>{id(2), id(3), id(4), id(1)}));
  // Notes 2 and 3 share the time 200, so the anchor has to compare the id as well; by time alone
  // note 3 could be skipped.
  EXPECT_EQ(unfiled({}, id(2)), (std::vector<std::string>{id(3), id(4), id(1), id(2)}));
  EXPECT_EQ(unfiled({}, id(5)), (std::vector<std::string>{id(2), id(3), id(4), id(1)}));
  EXPECT_EQ(unfiled({}, "gone"), (std::vector<std::string>{id(1), id(2), id(3), id(4)}));

  const StoreReader reader(store_);
  EXPECT_EQ(valueOf(keptUnfiledNoteIDs(reader)), std::set<platform::UUID>{uuid(6)});
  EXPECT_EQ(valueOf(proposedNoteCount(reader)), 1);
}

TEST_F(OrganizerReadsTest, FilingOptionsKeepOneSpellingPerKey) {
  addFolder("old", "Old", 1);
  addFolder("new", "New", 2);
  addFolder("tie", "Tie", 2);  // same time, inserted later: first
  addNote(1, 10);
  addNote(2, 20);
  addNote(3, 30);
  addNote(4, 40);
  set(1, "proposed_folder_name = '\xEF\xBD\x90rojects'");  // full-width p
  set(2, "proposed_folder_name = 'projects'");
  set(3, "proposed_folder_name = 'projects '");
  set(4, "proposed_folder_name = 'Gone', folder_id = 'old'");
  // The full-width and the plain spelling share a key, and note 1's is kept. The trailing space
  // makes a key of its own. Note 4 is filed already, so its proposal is not offered.
  const StoreReader reader(store_);
  EXPECT_EQ(valueOf(filingOptions(reader, 2, 5)),
            (FilingOptions{{{"tie", "Tie"}, {"new", "New"}}, {"\xEF\xBD\x90rojects", "projects "}}));
  EXPECT_EQ(valueOf(filingOptions(reader, 0, 0)), FilingOptions{});
  // A negative limit is no limit to SQLite; here it reads none.
  EXPECT_EQ(valueOf(filingOptions(reader, -1, -1)), FilingOptions{});
  EXPECT_EQ(valueOf(filingOptions(reader, 10, 1)).proposals, std::vector<std::string>{"\xEF\xBD\x90rojects"});
}

TEST_F(OrganizerReadsTest, OrganizingMaterialReadsTextAndFilesInOrder) {
  addNote(1, 0, "Plan", "note", "body text");
  addNote(2, 0, "Board", "canvas", "{not json");
  // Rows go in against creation order, A2 at 20 before A1 at 10, and the expected files follow
  // created_at. A3 has no chunks and still appears, with empty text.
  run("INSERT INTO attachments (id, note_id, file_name, content_type, byte_size, created_at, text_status) VALUES "
      "('A2', ?, 'second.pdf', 'com.adobe.pdf', 1, 20, 'done'), ('A1', ?, 'first.pdf', 'com.adobe.pdf', 1, 10, 'done'),"
      "('A3', ?, 'empty.bin', 'public.data', 1, 30, 'unsupported')",
      id(1), id(1), id(1));
  // Chunks inserted out of index order.
  run("INSERT INTO note_chunks (id, attachment_id, chunk_index, text) VALUES ('c2', 'A1', 2, 'three'), "
      "('c0', 'A1', 0, 'one'), ('c1', 'A1', 1, 'two'), ('d0', 'A2', 0, 'alone')");
  const StoreReader reader(store_);
  EXPECT_EQ(valueOf(organizingMaterial(reader, id(1))),
            (OrganizingMaterial{"Plan", core::NoteKind::note, "body text",
                                {{"first.pdf", "one\ntwo\nthree"}, {"second.pdf", "alone"}, {"empty.bin", ""}}}));
  // Canvas text that cannot be parsed gives an empty body and not a failed read.
  EXPECT_EQ(valueOf(organizingMaterial(reader, id(2))), (OrganizingMaterial{"Board", core::NoteKind::canvas, "", {}}));
  EXPECT_EQ(valueOf(organizingMaterial(reader, id(9))), std::nullopt);
}

TEST_F(OrganizerReadsTest, FilingRowStates) {
  addFolder("F", "Folder", 0);
  addNote(1, 0, "Plan");
  set(1, "folder_id = 'F'");
  const StoreReader reader(store_);
  // The digest is taken over "Plan", the title the note still has. With folder F it makes the
  // filing undoable; with G the note is not in the folder named, and note 9 has no row.
  const std::string digest = platform::sha256Hex("Plan");
  EXPECT_EQ(valueOf(filingRowState(reader, {id(1), "F", digest})), FilingRowState::undoable);
  EXPECT_EQ(valueOf(filingRowState(reader, {id(1), "G", digest})), FilingRowState::changedSince);
  EXPECT_EQ(valueOf(filingRowState(reader, {id(9), "F", digest})), FilingRowState::gone);
}

TEST_F(OrganizerReadsTest, QuestionsWaitingForTheUser) {
  addFolder("F", "Folder", 0);
  addSession({.id = "S", .startedAt = 2000, .appName = "Zoom"});
  addSession({.id = "T", .startedAt = 1000});
  addLine({.id = "near", .sessionID = "S", .startedAt = 2500});
  addNote(1, 30, "asked later", "canvas");
  addNote(2, 10, "asked first");
  addNote(3, 20, "filed meanwhile");
  addNote(4, 40, "linked");
  set(1, "asked_folder_id = 'F'");
  set(2, "asked_folder_id = 'F'");
  set(3, "asked_folder_id = 'F', folder_id = 'F'");
  // By placeholder the notes are 2, 3, 2, 1, 1, 4. The first three suggestions can be asked. Of
  // the others one is dismissed, one has no near time, and note 4 is linked to S already.
  run("INSERT INTO link_suggestions (note_id, session_id, state, near_at) VALUES (?, 'T', 'open', 1100), "
      "(?, 'S', 'open', 2500), (?, 'S', 'open', 2600), (?, 'S', 'dismissed', 2500), (?, 'T', 'open', NULL), "
      "(?, 'S', 'open', 2500)",
      id(2), id(3), id(2), id(1), id(1), id(4));
  run("INSERT INTO note_links (note_id, session_id) VALUES (?, 'S')", id(4));
  const StoreReader reader(store_);
  // A line starts at 2500, so this suggestion names it; none starts at 2600 or 1100, which leaves
  // the next two without a line.
  const core::LinkSuggestion s3{"S", "Zoom", dateAt(2000), dateAt(2500), "near"};
  const core::LinkSuggestion s2{"S", "Zoom", dateAt(2000), dateAt(2600), std::nullopt};
  const core::LinkSuggestion t2{"T", "", dateAt(1000), dateAt(1100), std::nullopt};
  // Filing questions come first, by note creation, then links, with those of the later session S
  // ahead of T's. Note 3 is filed, so only its link question remains.
  const std::vector<ToConfirmItem> expected{
      {uuid(2), "asked first", core::NoteKind::note, dateAt(10), ToConfirmItem::Filing{"F", "Folder"}},
      {uuid(1), "asked later", core::NoteKind::canvas, dateAt(30), ToConfirmItem::Filing{"F", "Folder"}},
      {uuid(2), "asked first", core::NoteKind::note, dateAt(10), s2},
      {uuid(3), "filed meanwhile", core::NoteKind::note, dateAt(20), s3},
      {uuid(2), "asked first", core::NoteKind::note, dateAt(10), t2},
  };
  EXPECT_EQ(valueOf(toConfirmItems(reader)), expected);
  EXPECT_EQ(valueOf(toConfirmCount(reader)), 5);

  auto stream = toConfirmItemStream(reader);
  EXPECT_EQ(stream.next(), expected);
  // Note 4 has no question, so this change leaves the items equal; the next value read must be the
  // shorter list, not a repeat.
  run("UPDATE notes SET title = 'unrelated change' WHERE id = ?", id(4));
  set(1, "is_kept_unfiled = 1");
  std::vector<ToConfirmItem> fewer = expected;
  // Index 1 is the filing question of note 1, which goes away once the note is kept unfiled.
  fewer.erase(fewer.begin() + 1);
  EXPECT_EQ(stream.next(), fewer);
}

}  // namespace
}  // namespace nuvaro::store
