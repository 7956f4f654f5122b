/*
 * Checks which sessions are offered for a note, which notes are offered for a session, and which
 * titles come back as far suggestions. Each test inserts its rows first and opens the reader
 * afterwards, then compares whole results or their ends. Several rows exist only to be left out,
 * each for a reason of its own, so changing one of them can quietly remove the case it covers.
 */
#include "store/search/link_suggestion_reads.h"

#include <gtest/gtest.h>

#include <set>

#include "platform/testing/numbered_uuid.h"
#include "store/search/tests/search_fixtures.h"

namespace nuvaro::store {
namespace {

using testing::dateAt;
using testing::valueOf;

platform::UUID uuid(int n) { return platform::testing::numberedUUID(n); }

class LinkSuggestionReadsTest : public testing::SearchTest {
 protected:
  void addNote(int n, const std::string& title, std::int64_t createdAt, std::int64_t updatedAt = 0) {
    run("INSERT INTO notes (id, title, created_at, updated_at) VALUES (?, ?, ?, ?)", uuid(n).text(), title, createdAt,
        updatedAt);
  }
  void suggest(int note, const std::string& session, const std::string& state, std::optional<std::int64_t> nearAt) {
    run("INSERT INTO link_suggestions (note_id, session_id, state, near_at) VALUES (?, ?, ?, ?)", uuid(note).text(),
        session, state, nearAt);
  }
};

TEST_F(LinkSuggestionReadsTest, SessionsOfferedForANote) {
  addSession({.id = "A", .startedAt = 1000, .title = "Alpha"});
  // B has no title, so its app name is expected in the title's place; C has neither and gets an
  // empty title.
  addSession({.id = "B", .startedAt = 3000, .appName = "Zoom"});
  addSession({.id = "C", .startedAt = 2000});
  // These four must stay out of the result: D has no near time, E is dismissed, F is far, and G is
  // already linked to the note.
  for (const char* id : {"D", "E", "F", "G"}) addSession({.id = id, .startedAt = 500});
  addLine({.id = "b-late", .sessionID = "B", .startedAt = 3500});
  addLine({.id = "b-first", .sessionID = "B", .startedAt = 3500});
  addNote(1, "N", 0);
  suggest(1, "A", "open", 1500);
  suggest(1, "B", "open", 3500);
  suggest(1, "C", "open", 2100);  // between segment starts
  suggest(1, "D", "open", std::nullopt);
  suggest(1, "E", "dismissed", 500);
  suggest(1, "F", "far", 500);
  suggest(1, "G", "open", 500);
  // G's suggestion is open and has a near time, so this link is the only thing that keeps it out.
  run("INSERT INTO note_links (note_id, session_id) VALUES (?, 'G')", uuid(1).text());
  const StoreReader reader = openReader();
  // Of two lines starting at the near time, the one with the lower seq ("b-late", inserted first).
  EXPECT_EQ(valueOf(linkSuggestions(reader, uuid(1))),
            (std::vector<core::LinkSuggestion>{{"B", "Zoom", dateAt(3000), dateAt(3500), "b-late"},
                                               {"C", "", dateAt(2000), dateAt(2100), std::nullopt},
                                               {"A", "Alpha", dateAt(1000), dateAt(1500), std::nullopt}}));
  EXPECT_TRUE(valueOf(linkSuggestions(reader, uuid(9))).empty());
}

TEST_F(LinkSuggestionReadsTest, NotesOfferedForASessionByCreationTime) {
  addSession({.id = "S", .startedAt = 1000, .title = "Standup"});
  addSession({.id = "T", .startedAt = 1000});
  // The oldest note has the latest update time, so ordering by updated_at would put it first
  // instead of last. The near times below do not follow creation order either.
  addNote(1, "oldest", 100, 900);
  addNote(2, "newest", 300, 100);
  addNote(3, "same as newest", 300, 100);
  addNote(4, "far", 400);
  addNote(5, "", 500);
  suggest(1, "S", "open", 1200);
  suggest(2, "S", "open", 1100);
  suggest(3, "S", "open", 1300);
  suggest(4, "S", "far", std::nullopt);
  suggest(5, "S", "far", 1000);
  // Created at 999, this note would lead the list if it counted. The size of 3 below shows that a
  // row with an unreadable id is skipped and does not fail the read.
  run("INSERT INTO notes (id, created_at, updated_at) VALUES ('not-a-uuid', 999, 0)");
  run("INSERT INTO link_suggestions VALUES ('not-a-uuid', 'S', 'open', 1000)");
  const StoreReader reader = openReader();
  auto notes = valueOf(suggestedNotes(reader, "S"));
  std::vector<std::string> titles;
  for (const auto& n : notes) titles.push_back(n.note.title);
  ASSERT_EQ(titles.size(), 3u);
  // Notes made at the same time keep the order of their suggestion rows, which the read does not fix.
  EXPECT_EQ(std::set<std::string>(titles.begin(), titles.begin() + 2), (std::set<std::string>{"newest", "same as newest"}));
  EXPECT_EQ(titles[2], "oldest");
  EXPECT_EQ(notes[2].createdAt, dateAt(100));
  EXPECT_EQ(notes[2].nearAt, dateAt(1200));
  EXPECT_EQ(notes[2].note.suggestedSessionTitles, std::vector<std::string>{"Standup"});
  EXPECT_TRUE(valueOf(suggestedNotes(reader, "T")).empty());
  EXPECT_TRUE(valueOf(suggestedNotes(reader, "unknown")).empty());

  // Note 5 (created 500) precedes note 4 (created 400), and its empty title is kept. Note 4 has no
  // near time, which keeps a session out of the offers above but not a title out of this list.
  EXPECT_EQ(valueOf(farSuggestionTitles(reader, "S")), (std::vector<std::string>{"", "far"}));
  EXPECT_TRUE(valueOf(farSuggestionTitles(reader, "unknown")).empty());
}

TEST_F(LinkSuggestionReadsTest, ManySuggestedNotesAreReadInSlices) {
  addSession({.id = "S", .startedAt = 0});
  // Creation times rise with n while all near times are equal, so the result must run from n1200
  // down to n1. Slices taken in insertion order and sorted only within themselves would not put
  // n1200 in front.
  for (int n = 1; n <= 1200; ++n) {
    addNote(n, "n" + std::to_string(n), n);
    suggest(n, "S", "open", 5);
  }
  const StoreReader reader = openReader();
  auto notes = valueOf(suggestedNotes(reader, "S"));
  ASSERT_EQ(notes.size(), 1200u);
  EXPECT_EQ(notes.front().note.title, "n1200");
  EXPECT_EQ(notes.back().note.title, "n1");
}

}  // namespace
}  // namespace nuvaro::store
