/*
 * Checks what the note reads return for rows that the tests and fixture helpers insert, so reading
 * is tested apart from the code that writes notes. Sessions, notes, folders and links go in first
 * and a StoreReader is opened after them; where a test adds rows later, it opens a second reader.
 * Lists are compared whole and in order, so a wrong sort fails as surely as a missing row.
 */
#include "store/search/note_reads.h"

#include <gtest/gtest.h>

#include "platform/testing/numbered_uuid.h"
#include "core/notes/canvas_document.h"
#include "store/search/tests/search_fixtures.h"
#include "store/writer/note_writes.h"

namespace nuvaro::store {
namespace {

using testing::dateAt;
using testing::valueOf;

// The same number gives the same id each time, so a test can insert a row and name it again in the
// expected result.
platform::UUID uuid(int n) { return platform::testing::numberedUUID(n); }

class NoteReadsTest : public testing::SearchTest {
 protected:
  // The created time is fixed at 0, so a list sorted by time can only go by updated_at. The folder
  // is passed as id text; leaving it out stores NULL, which puts the note in no folder.
  void addNote(const platform::UUID& id, const std::string& title, const std::string& body, std::int64_t updatedAt,
               const std::string& kind = "note", std::optional<std::string> folder = std::nullopt) {
    run("INSERT INTO notes (id, title, body, created_at, updated_at, kind, folder_id, created_by) "
        "VALUES (?, ?, ?, 0, ?, ?, ?, 'user')",
        id.text(), title, body, updatedAt, kind, folder);
  }
  void addFolder(const platform::UUID& id, const std::string& name, std::int64_t createdAt) {
    run("INSERT INTO folders (id, name, created_at, updated_at) VALUES (?, ?, ?, ?)", id.text(), name, createdAt,
        createdAt);
  }
  void link(const platform::UUID& note, const std::string& session, std::optional<std::int64_t> at) {
    run("INSERT INTO note_links (note_id, session_id, attached_at) VALUES (?, ?, ?)", note.text(), session, at);
  }
  static std::vector<std::string> titles(const std::vector<core::NoteSummary>& notes) {
    std::vector<std::string> out;
    for (const auto& n : notes) out.push_back(n.title);
    return out;
  }
};

TEST_F(NoteReadsTest, AnEmptyStoreGivesNothing) {
  const StoreReader reader = openReader();
  EXPECT_FALSE(valueOf(note(reader, uuid(1))));
  EXPECT_TRUE(valueOf(noteSummaries(reader)).empty());
  EXPECT_TRUE(valueOf(allNotes(reader)).empty());
  // Leaving the folder out, as above, asks for all notes, while an explicit nullopt asks for those
  // in no folder.
  EXPECT_TRUE(valueOf(noteSummaries(reader, std::nullopt)).empty());
  EXPECT_TRUE(valueOf(linkedSessions(reader)).empty());
  EXPECT_TRUE(valueOf(folders(reader)).empty());
  EXPECT_TRUE(valueOf(noteLinks(reader, uuid(1))).empty());
  EXPECT_TRUE(valueOf(linkedNotes(reader, "S")).empty());
  EXPECT_TRUE(valueOf(linkedSessionIDsByNote(reader)).empty());
}

TEST_F(NoteReadsTest, OneNoteReadsEveryField) {
  addFolder(uuid(9), "F", 0);
  addNote(uuid(1), "Plan", "body", 2500, "canvas", uuid(9).text());
  // The note's folder does exist as a row, so the empty folderID expected below comes from an id
  // that is not a UUID, not from a missing folder.
  run("INSERT INTO folders (id, name, created_at, updated_at) VALUES ('not-a-uuid', 'x', 0, 0)");
  run("INSERT INTO notes (id, title, body, created_at, updated_at, kind, folder_id) VALUES (?, '', '', 0, 0, 'file', "
      "'not-a-uuid')",
      uuid(2).text());
  const StoreReader reader = openReader();
  EXPECT_EQ(valueOf(note(reader, uuid(1))),
            (core::Note{uuid(1), "Plan", "body", dateAt(0), dateAt(2500), "user", core::NoteKind::canvas, uuid(9)}));
  auto odd = valueOf(note(reader, uuid(2)));
  ASSERT_TRUE(odd);
  EXPECT_EQ(odd->kind, core::NoteKind::file);
  EXPECT_FALSE(odd->folderID);
}

TEST_F(NoteReadsTest, SummariesListNewestFirstWithLinksSuggestionsAndFirstLines) {
  addSession({.id = "A", .startedAt = 1000, .title = "Alpha"});
  addSession({.id = "B", .startedAt = 2000, .appName = "Zoom"});
  addSession({.id = "C", .startedAt = 3000});
  // The first line is empty, the second only spaces and the third starts with a tab, so the text
  // has to be searched and trimmed to give "Hello".
  addNote(uuid(1), "older", "\n   \n\tHello\nWorld", 100);
  addNote(uuid(2), "same time, first inserted", "", 200);
  // Equal update times fall back to insertion, latest first; without that rule the order of these
  // two would be open.
  addNote(uuid(3), "same time, later inserted", "", 200);
  // Not valid canvas JSON: the note must still be listed, with an empty first line, and not fail
  // the whole read.
  addNote(uuid(4), "bad canvas", "{", 50, "canvas");
  link(uuid(1), "A", std::nullopt);
  link(uuid(1), "C", std::nullopt);
  // Only the first of these may show: B is open and not linked to note 1, A is open but linked to
  // it, and C is in state 'far' for note 2.
  run("INSERT INTO link_suggestions (note_id, session_id, state, near_at) VALUES (?, 'B', 'open', 5), "
      "(?, 'A', 'open', 5), (?, 'C', 'far', 5)",
      uuid(1).text(), uuid(1).text(), uuid(2).text());
  run("INSERT INTO attachments (id, note_id, file_name, content_type, byte_size, created_at, text_status) "
      "VALUES ('A0000000-0000-4000-8000-000000000000', ?, 'f', 'public.data', 1, 0, 'unsupported')",
      uuid(1).text());

  const StoreReader reader = openReader();
  const auto notes = valueOf(noteSummaries(reader));
  EXPECT_EQ(titles(notes), (std::vector<std::string>{"same time, later inserted", "same time, first inserted",
                                                     "older", "bad canvas"}));
  const core::NoteSummary& older = notes[2];
  EXPECT_EQ(older.firstLine, "Hello");
  EXPECT_EQ(older.attachmentCount, 1);
  // Sessions come newest start first, C at 3000 before A at 1000. The titles below follow the same
  // order, and C, which has neither title nor app name, keeps an empty entry so that both lists
  // line up by index.
  EXPECT_EQ(older.linkedSessionIDs, (std::vector<std::string>{"C", "A"}));
  EXPECT_EQ(older.linkedSessionTitles, (std::vector<std::string>{"", "Alpha"}));
  EXPECT_EQ(older.suggestedSessionTitles, std::vector<std::string>{"Zoom"});  // A is linked already
  EXPECT_TRUE(notes[1].suggestedSessionTitles.empty());                       // a far suggestion
  EXPECT_EQ(notes[3].firstLine, "");

  // A page is the list's first notes with the same session lists, up to
  // and past the last note.
  for (std::int64_t limit = 0; limit <= 5; ++limit) {
    const auto page = valueOf(noteSummaryPage(reader, limit));
    // Four notes exist, so at limit 5 the minimum is 4 and the end iterator stays inside the list.
    const auto shown = std::min<std::size_t>(static_cast<std::size_t>(limit), notes.size());
    EXPECT_EQ(page, std::vector<core::NoteSummary>(notes.begin(), notes.begin() + static_cast<std::ptrdiff_t>(shown)))
        << limit;
  }

  // The plain list: the same notes in the same order, without session lists.
  const auto plain = valueOf(allNotes(reader));
  EXPECT_EQ(titles(plain), titles(notes));
  EXPECT_EQ(plain[2].firstLine, "Hello");
  EXPECT_EQ(plain[2].attachmentCount, 1);
  for (const auto& summary : plain) {
    EXPECT_TRUE(summary.linkedSessionIDs.empty() && summary.linkedSessionTitles.empty() &&
                summary.suggestedSessionTitles.empty());
  }

  // Notes without a link get no entry at all, not an entry with an empty list.
  EXPECT_EQ(valueOf(linkedSessionIDsByNote(reader)),
            (std::map<platform::UUID, std::vector<std::string>>{{uuid(1), {"C", "A"}}}));
  EXPECT_EQ(valueOf(linkedSessionIDsByNote(reader, {uuid(2), uuid(1)})),
            (std::map<platform::UUID, std::vector<std::string>>{{uuid(1), {"C", "A"}}}));
  // Note 2 has only a suggestion, which does not count as a link.
  EXPECT_TRUE(valueOf(linkedSessionIDsByNote(reader, {uuid(2)})).empty());
}

TEST_F(NoteReadsTest, LinkedNotesComeByAttachTimeWithoutATimeLastThenByTitle) {
  addSession({.id = "S", .startedAt = 0});
  addNote(uuid(1), "ten", "", 1);
  addNote(uuid(2), "nine", "", 2);
  addNote(uuid(3), "none", "", 3);
  addNote(uuid(4), "b same", "", 4);
  addNote(uuid(5), "a same", "", 5);
  // Attach order runs against insertion order: note 2 is attached before note 1, and the two notes
  // at 40,000,000 come back by title, "a same" first although it was inserted later.
  link(uuid(1), "S", 36'000'000);
  link(uuid(2), "S", 32'400'000);
  link(uuid(3), "S", std::nullopt);
  link(uuid(4), "S", 40'000'000);
  link(uuid(5), "S", 40'000'000);
  const StoreReader reader = openReader();
  std::vector<std::string> order;
  for (const auto& linked : valueOf(linkedNotes(reader, "S"))) order.push_back(linked.note.title);
  // SQLite puts NULL first in an ascending sort, so sorting by attach time alone would move "none"
  // to the front.
  EXPECT_EQ(order, (std::vector<std::string>{"nine", "ten", "a same", "b same", "none"}));
  EXPECT_TRUE(valueOf(linkedNotes(reader, "unknown")).empty());
}

TEST_F(NoteReadsTest, LinkedNotesCarryAllTheirSessionsAndNoOtherNotesSessions) {
  addSession({.id = "S", .startedAt = 1000, .title = "here"});
  addSession({.id = "T", .startedAt = 3000, .title = "later"});
  addSession({.id = "U", .startedAt = 2000, .title = "between"});
  addNote(uuid(1), "linked", "", 1);
  addNote(uuid(2), "elsewhere", "", 2);
  link(uuid(1), "S", 10);
  link(uuid(1), "T", 20);
  link(uuid(2), "U", 30);
  // Note 2's link to U and its suggestion for T would show up on note 1 if the read failed to
  // match session lists by note id.
  run("INSERT INTO link_suggestions (note_id, session_id, state, near_at) VALUES (?, 'U', 'open', 5), "
      "(?, 'T', 'open', 5)",
      uuid(1).text(), uuid(2).text());
  const StoreReader reader = openReader();
  const auto linked = valueOf(linkedNotes(reader, "S"));
  ASSERT_EQ(linked.size(), 1u);
  // Asking for S still lists T, the note's other session, and puts it first because it started at
  // 3000 against 1000.
  EXPECT_EQ(linked[0].note.linkedSessionIDs, (std::vector<std::string>{"T", "S"}));
  EXPECT_EQ(linked[0].note.linkedSessionTitles, (std::vector<std::string>{"later", "here"}));
  EXPECT_EQ(linked[0].note.suggestedSessionTitles, std::vector<std::string>{"between"});
  EXPECT_TRUE(valueOf(linkedNotes(reader, "T")).size() == 1u && valueOf(linkedNotes(reader, "T"))[0].note.id == uuid(1));
}

TEST_F(NoteReadsTest, FoldersByNameThenCreationAndTheSessionsOfANote) {
  // Names sort without regard to case. By bytes "Banana" would come before "apple", since capitals
  // have the lower codes.
  addFolder(uuid(1), "cherry", 0);
  addFolder(uuid(2), "Banana", 0);
  addFolder(uuid(3), "apple", 5);
  addFolder(uuid(4), "apple", 1);
  addNote(uuid(10), "n", "", 0, "note", uuid(2).text());
  std::vector<std::string> order;
  const StoreReader reader = openReader();
  const auto found = valueOf(folders(reader));
  // UUID text has 36 characters, so substr(35) is the last one, the digit of the small number
  // given to uuid.
  for (const auto& f : found) order.push_back(f.name + "@" + f.id.text().substr(35));
  EXPECT_EQ(order, (std::vector<std::string>{"apple@4", "apple@3", "Banana@2", "cherry@1"}));
  EXPECT_EQ(found[2].noteCount, 1);

  addSession({.id = "old", .startedAt = 10, .appName = "App", .title = "Old"});
  addSession({.id = "new", .startedAt = 20});
  link(uuid(10), "old", 7);
  link(uuid(10), "new", std::nullopt);
  const StoreReader again = openReader();
  // Sorted by session start, 20 before 10, whatever the attach time. A missing title stays nullopt
  // here, where the summaries give an empty string.
  EXPECT_EQ(valueOf(noteLinks(again, uuid(10))),
            (std::vector<core::NoteLink>{{"new", std::nullopt, std::nullopt, dateAt(20), std::nullopt},
                                         {"old", "Old", "App", dateAt(10), dateAt(7)}}));
}

TEST_F(NoteReadsTest, TheNotesOfAFolderOrOfNoFolder) {
  addFolder(uuid(1), "F", 0);
  addFolder(uuid(2), "G", 0);
  addSession({.id = "S", .startedAt = 10, .title = "Standup"});
  addNote(uuid(10), "in F, older", "", 1, "note", uuid(1).text());
  addNote(uuid(11), "in F, newer", "", 2, "note", uuid(1).text());
  addNote(uuid(12), "in G", "", 3, "note", uuid(2).text());
  addNote(uuid(13), "loose", "", 4);
  link(uuid(11), "S", std::nullopt);
  const StoreReader reader = openReader();
  const auto inF = valueOf(noteSummaries(reader, uuid(1)));
  EXPECT_EQ(titles(inF), (std::vector<std::string>{"in F, newer", "in F, older"}));
  EXPECT_EQ(inF[0].linkedSessionTitles, std::vector<std::string>{"Standup"});
  EXPECT_EQ(titles(valueOf(noteSummaries(reader, std::nullopt))), std::vector<std::string>{"loose"});
  EXPECT_TRUE(valueOf(noteSummaries(reader, uuid(3))).empty());
}

TEST_F(NoteReadsTest, ASessionWithManyLinkedNotesIsListedOnceNewestSessionFirst) {
  addSession({.id = "old", .startedAt = 10, .appName = "App"});
  addSession({.id = "new", .startedAt = 20, .title = "New"});
  addSession({.id = "unlinked", .startedAt = 30});
  // Three notes link to one session, so a join that kept duplicates would list it three times.
  for (int n = 1; n <= 3; ++n) {
    addNote(uuid(n), "n" + std::to_string(n), "", n);
    link(uuid(n), "new", std::nullopt);
  }
  link(uuid(1), "old", 5);
  const StoreReader reader = openReader();
  EXPECT_EQ(valueOf(linkedSessions(reader)),
            (std::vector<core::LinkedSession>{{"new", "New", std::nullopt, dateAt(20)},
                                              {"old", std::nullopt, "App", dateAt(10)}}));
}

TEST_F(NoteReadsTest, ASessionsOwnNote) {
  addSession({.id = "S", .startedAt = 0});
  addSession({.id = "T", .startedAt = 0});
  // This text lives in a column of the session's row and not in the notes table.
  run("UPDATE sessions SET note = 'my note' WHERE id = 'S'");
  const StoreReader reader = openReader();
  EXPECT_EQ(valueOf(sessionNote(reader, "S")), std::optional<std::string>("my note"));
  EXPECT_EQ(valueOf(sessionNote(reader, "T")), std::nullopt);
  // T has a row without a note and U has no row, yet both read as nullopt; sessionExists below
  // tells them apart.
  EXPECT_EQ(valueOf(sessionNote(reader, "U")), std::nullopt);
  EXPECT_TRUE(valueOf(sessionExists(reader, "T")));
  EXPECT_FALSE(valueOf(sessionExists(reader, "U")));
}

}  // namespace
}  // namespace nuvaro::store
