/*
 * Merges the links and suggestions of one session into another and reads back both sides. Five
 * notes cover the possible meetings of rows, planted in one statement batch before a single merge.
 */
#include "store/writer/note_folders.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/writer/tests/job_queue_fixture.h"

namespace nuvaro::store {
namespace {

class NoteLinkMergeTest : public testing::StoreFixture {};

TEST_F(NoteLinkMergeTest, LinksAreCopiedAndSuggestionsTakeTheHigherRankedState) {
  addSession("source", 0, 1);
  addSession("target", 2, 3);
  // n1 is linked on both sides and n2 only on the source, so one link already exists and the other
  // has to be copied.
  exec("INSERT INTO notes (id, created_at, updated_at) VALUES ('n1', 0, 0), ('n2', 0, 0), ('n3', 0, 0), ('n4', 0, 0),"
       "('n5', 0, 0);"
       "INSERT INTO note_links (note_id, session_id, attached_at) VALUES ('n1', 'source', 10), ('n1', 'target', 20),"
       "('n2', 'source', 30);"
       "INSERT INTO link_suggestions (note_id, session_id, state, near_at) VALUES "
       "('n3', 'source', 'dismissed', 1), ('n3', 'target', 'open', 2),"   // dismissed wins
       "('n4', 'source', 'far', 3), ('n4', 'target', 'open', 4),"         // far loses
       "('n5', 'source', 'open', 5),"                                     // copied
       "('n2', 'target', 'open', 6);");                                   // the note is now linked: dropped
  auto merged = store().write([](platform::Connection& db) { return mergeNoteLinks(db, "source", "target"); });
  ASSERT_TRUE(merged.has_value());
  // The target's own time of 20 beats the source's 10, while n2 brings its 30 along.
  EXPECT_EQ(texts("SELECT note_id || ':' || attached_at FROM note_links WHERE session_id = 'target' ORDER BY note_id"),
            (std::vector<std::string>{"n1:20", "n2:30"}));
  // n2 is absent because its copied link makes the suggestion pointless.
  EXPECT_EQ(texts("SELECT note_id || ':' || state || ':' || near_at FROM link_suggestions WHERE session_id = 'target' "
                  "ORDER BY note_id"),
            (std::vector<std::string>{"n3:dismissed:1", "n4:open:4", "n5:open:5"}));
  // The source keeps both links: the merge copies and does not move.
  EXPECT_EQ(count("SELECT COUNT(*) FROM note_links WHERE session_id = 'source'"), 2);
}

}  // namespace
}  // namespace nuvaro::store
