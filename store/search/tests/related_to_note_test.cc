/*
 * Checks how a note's related notes and session lines are chosen by embedding vectors. Chunks
 * carry vectors for notes or their attachments, windows for runs of session lines, and both are
 * scored against the note's own vector. The expected orders fit a plain dot product: windows such
 * as (0.5, 0) and (0.9, 0) point the same way, so only their length sets them apart. A note
 * without a usable vector gives nullopt, while one related to nothing gives empty lists.
 */
#include "store/search/related_to_note.h"

#include <gtest/gtest.h>

#include "platform/testing/numbered_uuid.h"
#include "store/search/tests/search_fixtures.h"

namespace nuvaro::store {
namespace {

using testing::valueOf;
using testing::vectorBytes;

platform::UUID uuid(int n) { return platform::testing::numberedUUID(n); }

class RelatedToNoteTest : public testing::SearchTest {
 protected:
  void addNote(int n, std::int64_t updatedAt = 0) {
    run("INSERT INTO notes (id, title, created_at, updated_at) VALUES (?, ?, 0, ?)", uuid(n).text(),
        "note " + std::to_string(n), updatedAt);
  }
  // A chunk of note n (or of its attachment "A<n>", made on first use).
  void addChunk(int n, std::optional<std::string> model, std::optional<std::vector<float>> vector,
                bool ofAttachment = false) {
    std::optional<std::string> note = uuid(n).text();
    std::optional<std::string> attachment;
    if (ofAttachment) {
      attachment = "A" + std::to_string(n);
      run("INSERT OR IGNORE INTO attachments (id, note_id, file_name, content_type, byte_size, created_at, text_status) "
          "VALUES (?, ?, 'f.txt', 'public.plain-text', 1, 0, 'done')",
          *attachment, *note);
      note.reset();
    }
    // A row belongs either to the note or to its attachment, which is why the note id is cleared
    // above for the second case. The index is always 0 and the id random, so a note can have
    // several chunks.
    run("INSERT INTO note_chunks (id, note_id, attachment_id, chunk_index, text, model_id, vector) "
        "VALUES (?, ?, ?, 0, 'text', ?, ?)",
        platform::UUID::random().text(), note, attachment, model,
        vector ? std::optional(vectorBytes(*vector)) : std::nullopt);
  }
  std::optional<RelatedToNote> related(int n) { return valueOf(relatedToNote(openReader(), uuid(n))); }
  static std::vector<std::string> titles(const RelatedToNote& material) {
    std::vector<std::string> out;
    for (const auto& note : material.notes) out.push_back(note.title);
    return out;
  }
};

TEST_F(RelatedToNoteTest, NoUsableVectorGivesNone) {
  addNote(1);
  EXPECT_EQ(related(1), std::nullopt);
  addChunk(1, std::nullopt, std::nullopt);
  addChunk(1, "m", std::nullopt);
  EXPECT_EQ(related(1), std::nullopt);
  addChunk(1, "m", std::vector<float>{1, -1});
  addChunk(1, "m", std::vector<float>{-1, 1});  // adds up to zeros
  EXPECT_EQ(related(1), std::nullopt);
  EXPECT_EQ(related(9), std::nullopt);
}

TEST_F(RelatedToNoteTest, ANoteRelatedToNothingGivesEmptyLists) {
  addNote(1);
  addNote(2);
  addChunk(1, "m", std::vector<float>{1, 0});
  addChunk(1, std::nullopt, std::nullopt);  // a chunk without a vector does not matter here
  // The same numbers as note 1's vector, but from another model, so the two must not be compared.
  addChunk(2, "other", std::vector<float>{1, 0});
  EXPECT_EQ(related(1), RelatedToNote{});
}

TEST_F(RelatedToNoteTest, NotesByBestChunkAndLinesByBestWindow) {
  // Note 1 is embedded by two models; the first embedded chunk's model counts.
  for (int n = 1; n <= 8; ++n) addNote(n, 100 * (9 - n));  // update times against the score order
  // Note 1's vector for "m" sits on its attachment, so files count for their note. Against (1, 0)
  // the best scores are 0.99 for note 4, 0.95 for note 2, then 0.5, 0.4 and 0.2 for notes 5, 6 and
  // 3.
  addChunk(1, "m", std::vector<float>{1, 0}, true);
  addChunk(1, "x", std::vector<float>{0, 1});
  // Adding up both chunks would give 1.85 and put note 2 before note 4.
  addChunk(2, "m", std::vector<float>{0.9f, 0.1f});
  addChunk(2, "m", std::vector<float>{0.95f, 0});  // note 2 counts once
  addChunk(3, "m", std::vector<float>{0.2f, 0.8f}, true);
  addChunk(4, "m", std::vector<float>{0.99f, 0});
  addChunk(5, "m", std::vector<float>{0.5f, 0.5f});
  addChunk(6, "m", std::vector<float>{0.4f, 0.5f});
  addChunk(7, "m", std::vector<float>{0.1f, 0.1f});  // sixth best: left out
  addChunk(8, "x", std::vector<float>{1, 0});        // another model: never scored

  addSession({.id = "S", .startedAt = 0, .title = "Standup"});
  // The session's own note scores best but owns no note: passed over.
  run("INSERT INTO note_chunks (id, session_id, chunk_index, text, model_id, vector) "
      "VALUES ('sc', 'S', 0, 'session note', 'm', ?)",
      vectorBytes({1, 0}));
  const std::int64_t a = addLine({.id = "a", .sessionID = "S", .startedAt = 10, .text = "alpha"});
  const std::int64_t b = addLine({.id = "b", .sessionID = "S", .startedAt = 20, .text = "beta"});
  const std::int64_t c = addLine({.id = "c", .sessionID = "S", .startedAt = 30, .text = "gamma"});
  const std::int64_t d = addLine({.id = "d", .sessionID = "S", .startedAt = 40, .text = "delta"});
  // The window from b to c scores 0.9, d alone 0.7 and a to b 0.5, so the lines come out as beta,
  // delta, alpha, each the first of its window. The 0.1 window adds none.
  addWindow("S", a, b, "m", vectorBytes({0.5f, 0}));
  addWindow("S", b, c, "m", vectorBytes({0.9f, 0}));
  addWindow("S", c, d, "m", vectorBytes({0.1f, 0}));
  addWindow("S", d, d, "m", vectorBytes({0.7f, 0}));
  // Would score 5 and lead the list if windows of another model were compared.
  addWindow("S", a, a, "x", vectorBytes({5, 0}));

  auto material = related(1);
  ASSERT_TRUE(material);
  EXPECT_EQ(titles(*material), (std::vector<std::string>{"note 4", "note 2", "note 5", "note 6", "note 3"}));
  std::vector<std::string> lines;
  for (const auto& line : material->lines) lines.push_back(line.segment.text);
  EXPECT_EQ(lines, (std::vector<std::string>{"beta", "delta", "alpha"}));

  // A note whose best chunks come from two notes only lists those two.
  run("DELETE FROM note_chunks WHERE note_id IN (?, ?, ?) OR attachment_id = 'A3'", uuid(5).text(), uuid(6).text(),
      uuid(7).text());
  // The deletion leaves only notes 2 and 4 to match on model "m". Attachment A3 is named
  // separately because note 3's chunk has no note id.
  material = related(1);
  ASSERT_TRUE(material);
  EXPECT_EQ(titles(*material), (std::vector<std::string>{"note 4", "note 2"}));
}

}  // namespace
}  // namespace nuvaro::store
