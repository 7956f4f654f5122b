/*
 * Creates, updates and deletes notes and checks what follows from each write: chunks, links,
 * suggestions, attachments and trial run logs. An update must name the revision it is based on and
 * returns the next one, so tests that update twice pass the returned value on. Chunk ids serve as
 * evidence of rewriting, since an untouched chunk keeps its id. Canvas notes take the same update
 * call but are checked for valid content and linked to the sessions they show.
 */
#include "store/writer/note_writes.h"

#include <gtest/gtest.h>

#include <string>

#include "core/notes/canvas_document.h"
#include "store/writer/attachment_intake.h"
#include "store/writer/tests/job_queue_fixture.h"

namespace nuvaro::store {
namespace {

using testing::kNow;
using testing::kNowMilliseconds;

const platform::UUID kNoteID = *platform::UUID::parse("11111111-2222-3333-4444-555555555555");

// Builds long texts from pieces of several bytes, which the fill constructor of std::string cannot
// do.
std::string repeated(std::string_view piece, std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += piece;
  return text;
}

class NoteWritesTest : public testing::StoreFixture {
 protected:
  // "index|text" of the note's chunks, by index.
  std::vector<std::string> chunks() {
    return texts("SELECT chunk_index || '|' || text FROM note_chunks WHERE note_id = '" + kNoteID.text() +
                 "' ORDER BY chunk_index");
  }
  // Ordered like chunks(), so that two lists can be compared position by position.
  std::vector<std::string> chunkIDs() {
    return texts("SELECT id FROM note_chunks WHERE note_id = '" + kNoteID.text() + "' ORDER BY chunk_index");
  }
  // Fits calls that return no value. updateNote returns the new revision, so its tests look at
  // error() themselves.
  NoteWriteErrorKind failureOf(std::expected<void, NoteWriteError> result) {
    EXPECT_FALSE(result.has_value());
    return result ? NoteWriteErrorKind::database : result.error().kind;
  }
};

// A new note has equal created_at and updated_at. Title and body are joined by a blank line before
// they are cut into chunks, and this short text fits in one.
TEST_F(NoteWritesTest, CreateStoresTheNoteWithItsChunks) {
  ASSERT_TRUE(createNote(store(), kNoteID, "Plan", "first line\n\nsecond", kNow, "user").has_value());
  EXPECT_EQ(texts("SELECT id || '|' || title || '|' || kind || '|' || created_by || '|' || created_at || '|' || "
                  "updated_at FROM notes"),
            std::vector<std::string>{kNoteID.text() + "|Plan|note|user|" + std::to_string(kNowMilliseconds) + "|" +
                                     std::to_string(kNowMilliseconds)});
  EXPECT_EQ(chunks(), std::vector<std::string>{"0|Plan\n\nfirst line\n\nsecond"});
}

TEST_F(NoteWritesTest, LimitsCountCharactersNotBytes) {
  // A flag is two code points of four bytes each. The title of 200 flags therefore has 400 code
  // points and 1600 bytes, yet stays within the limit of 200 characters.
  const std::string flag = "\xF0\x9F\x87\xAF\xF0\x9F\x87\xB5";  // one character, eight bytes
  // The body is counted the same way: e plus a combining accent is one character in three bytes,
  // so 100000 of them take 300000 bytes and still pass.
  EXPECT_TRUE(createNote(store(), platform::UUID::random(), repeated(flag, 200), repeated("e\xCC\x81", 100000), kNow,
                         std::nullopt)
                  .has_value());
  EXPECT_EQ(failureOf(createNote(store(), platform::UUID::random(), repeated("a", 201), "", kNow, std::nullopt)),
            NoteWriteErrorKind::noteTooLong);
  EXPECT_EQ(failureOf(createNote(store(), platform::UUID::random(), "", repeated("a", 100001), kNow, std::nullopt)),
            NoteWriteErrorKind::noteTooLong);
  // Only the first note exists, so the refused ones left no row behind.
  EXPECT_EQ(count("SELECT COUNT(*) FROM notes"), 1);
}

TEST_F(NoteWritesTest, CreatingTheSameIDAgainFailsAndKeepsTheFirst) {
  ASSERT_TRUE(createNote(store(), kNoteID, "First", "body", kNow, std::nullopt).has_value());
  // The failed second call must leave the chunks alone too, and equal ids prove they were not
  // deleted and written anew.
  const auto before = chunkIDs();
  EXPECT_EQ(failureOf(createNote(store(), kNoteID, "Second", "other", kNow, std::nullopt)),
            NoteWriteErrorKind::noteExists);
  EXPECT_EQ(texts("SELECT title FROM notes"), std::vector<std::string>{"First"});
  EXPECT_EQ(chunkIDs(), before);
}

TEST_F(NoteWritesTest, UpdateChecksTheRevisionAndAlwaysMovesItForward) {
  ASSERT_TRUE(createNote(store(), kNoteID, "T", "body", kNow, std::nullopt).has_value());
  // The fifth argument is the revision the caller last saw. One millisecond off the stored one is
  // enough to refuse the write, which keeps an editor from overwriting a change it has not seen.
  auto stale = updateNote(store(), kNoteID, "T", "new", kNow + 0.001, kNow + 10, std::nullopt);
  ASSERT_FALSE(stale.has_value());
  EXPECT_EQ(stale.error().kind, NoteWriteErrorKind::noteChanged);
  EXPECT_EQ(texts("SELECT body FROM notes"), std::vector<std::string>{"body"});

  // The clock went back: the revision still grows by one millisecond.
  auto updated = updateNote(store(), kNoteID, "T", "new", kNow, kNow - 60, std::nullopt);
  ASSERT_TRUE(updated.has_value());
  // The later of the given time and the old revision plus one millisecond is taken. A revision
  // that stood still or went back would let a stale editor pass the check.
  EXPECT_DOUBLE_EQ(*updated, kNow + 0.001);
  EXPECT_EQ(count("SELECT updated_at FROM notes"), kNowMilliseconds + 1);

  auto missing = updateNote(store(), platform::UUID::random(), "T", "x", kNow, kNow, std::nullopt);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind, NoteWriteErrorKind::noteMissing);
}

TEST_F(NoteWritesTest, UpdateRewritesOnlyTheChunksThatChanged) {
  const std::string paragraph = repeated("word ", 100);  // 500 characters: one chunk each
  // The endings "x" and "y" make the three paragraphs differ, so their chunks cannot be mistaken
  // for one another.
  const std::string body = paragraph + "\n\n" + paragraph + "x\n\n" + paragraph + "y";
  ASSERT_TRUE(createNote(store(), kNoteID, "Title", body, kNow, std::nullopt).has_value());
  const auto before = chunkIDs();
  // Without a second chunk the loop below would compare nothing and pass.
  ASSERT_GE(before.size(), 2u);

  // The revision moves on even when the text is the same, so the next call must use *same and not
  // kNow.
  auto same = updateNote(store(), kNoteID, "Title", body, kNow, kNow + 1, std::nullopt);
  ASSERT_TRUE(same.has_value());
  EXPECT_EQ(chunkIDs(), before);

  // Only the first chunk carries the title.
  auto retitled = updateNote(store(), kNoteID, "Other", body, *same, kNow + 2, std::nullopt);
  ASSERT_TRUE(retitled.has_value());
  const auto after = chunkIDs();
  ASSERT_EQ(after.size(), before.size());
  // The new title changes the text of chunk 0 alone; the later chunks keep their rows and ids.
  EXPECT_NE(after[0], before[0]);
  for (std::size_t i = 1; i < after.size(); ++i) EXPECT_EQ(after[i], before[i]);

  // With title and body both empty there is no text to cut, so the old chunks are removed and none
  // are written.
  ASSERT_TRUE(updateNote(store(), kNoteID, "", "", *retitled, kNow + 3, std::nullopt).has_value());
  EXPECT_TRUE(chunkIDs().empty());
}

TEST_F(NoteWritesTest, CanvasNotesNeedCanvasJSONAndLinkTheSessionsTheyNewlyShow) {
  // Canvas links name sessions and segments by UUID.
  const std::string kS1 = "A0000000-0000-4000-8000-000000000001";
  const std::string kS2 = "A0000000-0000-4000-8000-000000000002";
  const std::string kG1 = "B0000000-0000-4000-8000-000000000001";
  const std::string kG2 = "B0000000-0000-4000-8000-000000000002";
  addSession(kS1, 0, 10);
  addSession(kS2, 20, 30);
  addSegment(kG1, kS1, "hello");
  addSegment(kG2, kS2, "there");
  // The stored body is the empty canvas, so both sessions in the later update count as newly
  // shown.
  exec("INSERT INTO notes (id, title, body, created_at, updated_at, kind) VALUES ('" + kNoteID.text() +
       "', 'Board', '" + std::string(core::CanvasDocument::emptyText) + "', " + std::to_string(kNowMilliseconds) +
       ", " + std::to_string(kNowMilliseconds) + ", 'canvas')");
  exec("INSERT INTO link_suggestions (note_id, session_id, state, near_at) VALUES ('" + kNoteID.text() +
       "', '" + kS2 + "', 'open', 1)");

  // The refused write leaves the revision at kNow, which is why the valid update further down can
  // still pass kNow.
  auto invalid = updateNote(store(), kNoteID, "Board", "not json", kNow, kNow + 1, std::nullopt);
  ASSERT_FALSE(invalid.has_value());
  EXPECT_EQ(invalid.error().kind, NoteWriteErrorKind::canvasInvalid);
  EXPECT_EQ(texts("SELECT body FROM notes"), std::vector<std::string>{std::string(core::CanvasDocument::emptyText)});

  // Two link nodes name a session and one of its segments each; the text node names none and must
  // not lead to a link.
  const std::string canvas =
      R"({"nodes":[{"id":"a","type":"link","x":0,"y":0,"width":100,"height":50,"url":"nuvaro://session/A0000000-0000-4000-8000-000000000001?segment=B0000000-0000-4000-8000-000000000001"},)"
      R"({"id":"b","type":"link","x":0,"y":100,"width":100,"height":50,"url":"nuvaro://session/A0000000-0000-4000-8000-000000000002?segment=B0000000-0000-4000-8000-000000000002"},)"
      R"({"id":"c","type":"text","x":0,"y":200,"width":100,"height":50,"text":"Idea"}],"edges":[]})";
  // The last argument names a session, and only the link to that one gets a time, here kNow plus
  // 1000 ms. The link to the other is stored without one.
  auto updated = updateNote(store(), kNoteID, "Board", canvas, kNow, kNow + 1, std::string(kS2));
  ASSERT_TRUE(updated.has_value()) << static_cast<int>(updated.error().kind);
  EXPECT_EQ(texts("SELECT session_id || '|' || COALESCE(attached_at, 'none') FROM note_links ORDER BY session_id"),
            (std::vector<std::string>{kS1 + "|none", kS2 + "|" + std::to_string(kNowMilliseconds + 1000)}));
  // The open suggestion for the second session is settled by the new link and goes away.
  EXPECT_EQ(count("SELECT COUNT(*) FROM link_suggestions"), 0);

  // Taking the nodes away keeps the links.
  ASSERT_TRUE(
      updateNote(store(), kNoteID, "Board", std::string(core::CanvasDocument::emptyText), *updated, kNow + 2, std::nullopt)
          .has_value());
  EXPECT_EQ(count("SELECT COUNT(*) FROM note_links"), 2);
  // The same text on a plain note is just text.
  ASSERT_TRUE(createNote(store(), platform::UUID::random(), "", "not json", kNow, std::nullopt).has_value());
}

TEST_F(NoteWritesTest, DeleteRemovesRowsThenFilesAndScrubsTrialPreviews) {
  ASSERT_TRUE(createNote(store(), kNoteID, "T", "body", kNow, std::nullopt).has_value());
  auto attachment = addAttachmentFromData(store(), "hello", "a.txt", core::NoteOwner::note(kNoteID), kNow);
  ASSERT_TRUE(attachment.has_value());
  // The file is named after the attachment's id, not after "a.txt", so the path is taken before
  // the row is deleted.
  const auto file = dataFolder() / "Attachments" / attachment->id.text();
  ASSERT_TRUE(std::filesystem::exists(file));

  // Both logs hold a preview and differ only in their input: the first names this note alone, the
  // second also "X".
  const std::string onlyThis = R"({"records":[{"filed":{"changes":[],"createdFolderIDs":[],"isFolderProposed":false,)"
                               R"("preview":{"folderName":"F"}},"input":{"notes":[")" +
                               kNoteID.text() + R"("]},"kind":"findNotes","milliseconds":1,"state":"completed","stepID":"s"}],"workflowDigest":"d"})";
  const std::string withOther = R"({"records":[{"filed":{"changes":[],"createdFolderIDs":[],"isFolderProposed":false,)"
                                R"("preview":{"folderName":"F"}},"input":{"notes":[")" +
                                kNoteID.text() + R"(","X"]},"kind":"findNotes","milliseconds":1,"state":"completed","stepID":"s"}],"workflowDigest":"d"})";
  // ASSERT_TRUE returns from the lambda only, so a failed insert is reported but does not stop the
  // test at that point.
  auto insertRun = [&](const std::string& id, const std::string& log) {
    auto done = store().write([&](platform::Connection& db) {
      return db.run("INSERT INTO automation_runs (id, automation_id, automation_trigger, status, queued_at, step_log, "
                    "is_trial) VALUES (?, 'A', 'manual', 'completed', 0, ?, 1)",
                    id, log);
    });
    ASSERT_TRUE(done.has_value()) << platform::describe(done.error());
  };
  insertRun("R1", onlyThis);
  insertRun("R2", withOther);

  ASSERT_TRUE(deleteNote(store(), kNoteID).has_value());
  EXPECT_EQ(count("SELECT COUNT(*) FROM notes"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM attachments"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM note_chunks"), 0);
  EXPECT_FALSE(std::filesystem::exists(file));
  // The preview is cut from the run whose only input was the deleted note, while the run itself
  // stays in the table.
  EXPECT_EQ(count("SELECT COUNT(*) FROM automation_runs WHERE id = 'R1' AND step_log LIKE '%preview%'"), 0);
  // A log that also names another note is kept exactly as it was, preview included.
  EXPECT_EQ(texts("SELECT step_log FROM automation_runs WHERE id = 'R2'"), std::vector<std::string>{withOther});

  // Deleting a note that is already gone counts as success, so the call may be repeated.
  EXPECT_TRUE(deleteNote(store(), kNoteID).has_value());
}

}  // namespace
}  // namespace nuvaro::store
