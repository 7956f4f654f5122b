/*
 * Tests how notes are paired with ended sessions by comparing the vectors of note chunks with
 * those of session windows. Suggesting writes one row for each pair it considers, either open with
 * the start time of the best window's first segment or far without a time. Dismissing and
 * reopening then change the state of such a row, and a pair that has a row is not considered
 * again. The two numbers of a SuggestedLinkCount are the rows written and how many of them are
 * open.
 */
#include "store/writer/link_suggestions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/schema/embedding_vectors.h"
#include "store/writer/note_folders.h"
#include "store/writer/tests/job_queue_fixture.h"

namespace nuvaro::store {
namespace {

using testing::kNowMilliseconds;
using testing::valueOf;

// The last group of a UUID has 12 characters, here 11 zeros and one digit, so n must lie between 0
// and 9. A longer number would not parse, and the result is dereferenced unchecked.
platform::UUID noteNumber(int n) {
  return *platform::UUID::parse("00000000-0000-4000-8000-" + std::string(11, '0') + std::to_string(n));
}

class LinkSuggestionsTest : public testing::StoreFixture {
 protected:
  // A note created `offset` ms after kNow, whose one chunk carries `vector`
  // of model "m" (none: no vector).
  void addNote(const platform::UUID& id, std::int64_t offset, std::optional<std::vector<float>> vector) {
    exec("INSERT INTO notes (id, created_at, updated_at) VALUES ('" + id.text() + "', " +
         std::to_string(kNowMilliseconds + offset) + ", 0)");
    addNoteChunk(id, vector);
  }
  // Model and vector are set together or both left NULL. The chunk id is random, so a second call
  // for the same note adds another chunk, and one without a vector makes the note incomplete.
  void addNoteChunk(const platform::UUID& id, std::optional<std::vector<float>> vector) {
    auto done = store().write([&](platform::Connection& db) {
      return db.run(
          "INSERT INTO note_chunks (id, note_id, chunk_index, text, model_id, vector) VALUES (?, ?, 0, 't', ?, ?)",
          platform::UUID::random().text(), id.text(), vector ? std::optional<std::string>("m") : std::nullopt,
          vector ? std::optional(storedVectorBytes(*vector)) : std::nullopt);
    });
    ASSERT_TRUE(done.has_value());
  }
  // The window covers a single seq, and no segment with that seq needs to exist. Some tests rely
  // on this to build a window that points at no line.
  void addWindow(const std::string& session, std::int64_t firstSeq, const std::vector<float>& vector,
                 const std::string& model = "m") {
    auto done = store().write([&](platform::Connection& db) {
      return db.run("INSERT INTO embeddings (session_id, first_seq, last_seq, model_id, vector) VALUES (?, ?, ?, ?, ?)",
                    session, firstSeq, firstSeq, model, storedVectorBytes(vector));
    });
    ASSERT_TRUE(done.has_value());
  }
  // "note-number|session|state|near_at" of every suggestion.
  std::vector<std::string> suggestions() {
    // The first four groups of a UUID and their hyphens take 24 characters, so position 25 starts
    // the 12 digits of the note number. The time is shown as an offset from kNow, so a segment at
    // minute 2 reads 120000.
    return texts(
        "SELECT substr(note_id, 25) || '|' || session_id || '|' || state || '|' || COALESCE(near_at - " +
        std::to_string(kNowMilliseconds) + ", 'null') FROM link_suggestions ORDER BY note_id, session_id");
  }
  SuggestedLinkCount suggest(float minimum = 0.5f) { return valueOf(suggestLinks(store(), "m", minimum)); }
};

TEST_F(LinkSuggestionsTest, CandidatesLieWithinTenMinutesOfAnEndedSessionBoundsIncluded) {
  // Session S from minute 0 to minute 10; O never ends.
  addSession("S", 0, 10);
  addSession("O", 0, std::nullopt);
  const std::int64_t seq = addSegment("seg", "S", "hello", 2);
  addWindow("S", seq, {1, 0});
  // This window matches the notes as well as that of S does, so the missing end alone keeps O out.
  addWindow("O", 0, {1, 0});
  addNote(noteNumber(1), -600000, std::vector<float>{1, 0});            // exactly 10 minutes before
  addNote(noteNumber(2), -600001, std::vector<float>{1, 0});            // 1 ms too early
  addNote(noteNumber(3), 10 * 60000 + 600000, std::vector<float>{1, 0});  // exactly 10 minutes after
  // The accepted range runs from -600000 to 600000 + 600000 = 1200000 ms around kNow. Notes 1 and
  // 3 sit exactly on its ends.
  EXPECT_EQ(suggest(), (SuggestedLinkCount{2, 2}));
  EXPECT_EQ(suggestions(), (std::vector<std::string>{"000000000001|S|open|120000", "000000000003|S|open|120000"}));
  // A pair with a row is never considered again.
  EXPECT_EQ(suggest(), (SuggestedLinkCount{0, 0}));
}

TEST_F(LinkSuggestionsTest, ScoresDecideOpenOrFar) {
  addSession("S", 0, 10);
  const std::int64_t first = addSegment("a", "S", "one", 1);
  const std::int64_t second = addSegment("b", "S", "two", 3);
  addWindow("S", first, {0.5f, 0});
  addWindow("S", second, {0.5f, 0});  // equal score: the first window wins
  addWindow("S", 999, {1, 0, 0});     // another length never wins
  addNote(noteNumber(1), 0, std::vector<float>{1, 0});   // best score exactly the minimum
  addNote(noteNumber(2), 0, std::vector<float>{0, 1});   // score 0: far
  addNote(noteNumber(3), 0, std::vector<float>{1, 0, 0});  // only windows of another length
  // For note 1 both short windows give 0.5 * 1 + 0 * 0 = 0.5, which meets the minimum, and the tie
  // goes to the segment at minute 1, hence 60000. Note 3 has as many components as the window at
  // 999, but that seq has no segment to take a time from.
  EXPECT_EQ(suggest(0.5f), (SuggestedLinkCount{3, 1}));
  EXPECT_EQ(suggestions(), (std::vector<std::string>{"000000000001|S|open|60000", "000000000002|S|far|null",
                                                     "000000000003|S|far|null"}));
}

TEST_F(LinkSuggestionsTest, BestWindowWithoutItsFirstLineIsFar) {
  addSession("S", 0, 10);
  addWindow("S", 42, {1, 0});  // no segment with seq 42
  addNote(noteNumber(1), 0, std::vector<float>{1, 0});
  // The vectors are equal and far above the minimum of 0.1, so the missing segment is what makes
  // the pair far.
  EXPECT_EQ(suggest(0.1f), (SuggestedLinkCount{1, 0}));
  EXPECT_EQ(suggestions(), std::vector<std::string>{"000000000001|S|far|null"});
}

TEST_F(LinkSuggestionsTest, IncompleteNotesWaitForALaterCall) {
  addSession("S", 0, 10);
  addSession("T", 0, 10);
  addSession("X", 0, 10);
  addWindow("S", addSegment("a", "S", "one", 1), {1, 0});
  addWindow("T", addSegment("b", "T", "one", 1), {1, 0});
  addWindow("X", addSegment("c", "X", "one", 1), {1, 0}, "other");  // no window of model m
  addNote(noteNumber(1), 0, std::vector<float>{1, 0});
  // One chunk without a vector holds back the whole note, even though its other chunk could
  // already be scored.
  addNoteChunk(noteNumber(1), std::nullopt);  // a chunk without a vector
  addNote(noteNumber(2), 0, std::vector<float>{1, 0});
  // A pending attachment text holds back note 2 in the same way, although its own chunk has a
  // vector.
  exec("INSERT INTO attachments VALUES ('A', '" + noteNumber(2).text() +
       "', NULL, 'a.pdf', 'com.adobe.pdf', 1, 0, 'pending')");
  exec("INSERT INTO note_links (note_id, session_id) VALUES ('" + noteNumber(1).text() + "', 'T')");
  EXPECT_EQ(suggest(), (SuggestedLinkCount{0, 0}));

  // Each stored window here has the same vector, so it does not matter which row LIMIT 1 picks.
  exec("UPDATE note_chunks SET model_id = 'm', vector = (SELECT vector FROM embeddings LIMIT 1) WHERE vector IS NULL");
  // The attachment's text is stored, but its chunk has no vector yet; note 1
  // is linked to T already.
  exec("UPDATE attachments SET text_status = 'done';"
       "INSERT INTO note_chunks (id, attachment_id, chunk_index, text) VALUES ('AC', 'A', 0, 'a.pdf')");
  // Note 1 is now complete and gets S alone: T is linked to it and X has no window of model m.
  // Note 2 still waits for the attachment's chunk.
  EXPECT_EQ(suggest(), (SuggestedLinkCount{1, 1}));
  exec("UPDATE note_chunks SET model_id = 'm', vector = (SELECT vector FROM embeddings LIMIT 1) WHERE vector IS NULL");
  // With the last chunk filled, note 2 is paired with both S and T.
  EXPECT_EQ(suggest(), (SuggestedLinkCount{2, 2}));
  EXPECT_EQ(suggestions(), (std::vector<std::string>{"000000000001|S|open|60000", "000000000002|S|open|60000",
                                                     "000000000002|T|open|60000"}));
}

TEST_F(LinkSuggestionsTest, DismissReopenAndUnlink) {
  addSession("S", 0, 10);
  addSession("T", 0, 10);
  addWindow("S", addSegment("a", "S", "one", 1), {1, 0});
  addWindow("T", 7, {0, 1});
  addNote(noteNumber(1), 0, std::vector<float>{1, 0});
  // S scores 1 and is open. T scores 0 and is far, so its row has no near time, which matters for
  // reopening below.
  ASSERT_EQ(suggest(), (SuggestedLinkCount{2, 1}));

  ASSERT_TRUE(dismissLinkSuggestion(store(), noteNumber(1), "S").has_value());
  ASSERT_TRUE(dismissLinkSuggestion(store(), noteNumber(1), "T").has_value());
  EXPECT_EQ(suggestions(), (std::vector<std::string>{"000000000001|S|dismissed|60000", "000000000001|T|dismissed|null"}));
  ASSERT_TRUE(reopenLinkSuggestion(store(), noteNumber(1), "S").has_value());
  ASSERT_TRUE(reopenLinkSuggestion(store(), noteNumber(1), "T").has_value());
  // Reopening needs a near time. S kept its own through the dismissal and returns to open, while T
  // has none and stays dismissed.
  EXPECT_EQ(suggestions(), (std::vector<std::string>{"000000000001|S|open|60000", "000000000001|T|dismissed|null"}));

  // A far suggestion does not reopen.
  exec("UPDATE link_suggestions SET state = 'far' WHERE session_id = 'T'");
  ASSERT_TRUE(reopenLinkSuggestion(store(), noteNumber(1), "T").has_value());
  EXPECT_EQ(suggestions()[1], "000000000001|T|far|null");

  // A pair without a row gets a dismissal without a near time; unknown notes change nothing.
  addSession("U", 0, 10);
  // This window would score 1 against the note, so the later count of zero shows that the
  // dismissed row alone keeps the pair from being suggested.
  addWindow("U", 8, {1, 0});
  ASSERT_TRUE(dismissLinkSuggestion(store(), noteNumber(1), "U").has_value());
  // An unknown note or session is not an error: the call succeeds and writes no row.
  ASSERT_TRUE(dismissLinkSuggestion(store(), noteNumber(9), "U").has_value());
  ASSERT_TRUE(dismissLinkSuggestion(store(), noteNumber(1), "nope").has_value());
  EXPECT_EQ(suggestions()[2], "000000000001|U|dismissed|null");
  EXPECT_EQ(suggestions().size(), 3u);
  EXPECT_EQ(suggest(), (SuggestedLinkCount{0, 0}));
  ASSERT_TRUE(reopenLinkSuggestion(store(), noteNumber(1), "U").has_value());
  EXPECT_EQ(suggestions()[2], "000000000001|U|dismissed|null");

  // Unlinking removes the link only; unlinking what is not linked changes nothing.
  exec("INSERT INTO note_links (note_id, session_id) VALUES ('" + noteNumber(1).text() + "', 'S')");
  ASSERT_TRUE(unlinkNoteFromSession(store(), noteNumber(1), "S").has_value());
  ASSERT_TRUE(unlinkNoteFromSession(store(), noteNumber(1), "S").has_value());
  EXPECT_EQ(count("SELECT COUNT(*) FROM note_links"), 0);
  // The suggestion row outlives the link, so unlinking does not change its state.
  EXPECT_EQ(suggestions()[0], "000000000001|S|open|60000");
}

}  // namespace
}  // namespace nuvaro::store
