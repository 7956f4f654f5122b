/*
 * Checks how notes, session notes and attachments are searched, listed, read and turned into JSON.
 * The fixture writes through the store's own functions where it can and uses plain SQL for links,
 * folders and states they don't set here. Tools are then built with a budget, an item limit and a
 * scope, and the same data is read under different ones. Two rules return throughout: a scope
 * narrower than the library hides library notes, and long text is cut or sliced by characters, not
 * bytes.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/testing/numbered_uuid.h"
#include "platform/text/graphemes.h"
#include "retrieval/tools/note_records.h"
#include "retrieval/tools/retrieval_tools.h"
#include "retrieval/tools/tests/tool_fixtures.h"
#include "store/schema/note_chunk_rebuild.h"
#include "store/search/note_chunk_search.h"
#include "store/writer/attachment_intake.h"
#include "store/writer/note_writes.h"

namespace nuvaro::retrieval {
namespace {

using testing::dateAt;
using testing::kDayOne;
using testing::kMinute;

// A short name for fixed ids, so that a test can write a note under uuid(1) and later look for the
// same one.
platform::UUID uuid(int n) { return platform::testing::numberedUUID(n); }

std::string repeated(std::string_view piece, std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += piece;
  return text;
}

// S1 has the counterpart "Acme" and S2 has none, so a scope limited to Acme contains S1 alone.
class NoteToolsTest : public testing::ToolTest {
 protected:
  void SetUp() override {
    ToolTest::SetUp();
    addSession({.id = "S1", .title = "Weekly", .counterpart = "Acme"});
    addSession({.id = "S2", .startedAt = kDayOne + 90 * kMinute});
  }
  void createNote(const platform::UUID& id, const std::string& title, const std::string& body, std::int64_t at) {
    // The fatal assertion leaves this helper only; the calling test carries on after it.
    ASSERT_TRUE(store::createNote(*store_, id, title, body, dateAt(at), std::string("user")).has_value());
  }
  // Adds the file but no extracted text. Until setAttachmentText runs, reading its text gives an
  // empty result. EXPECT is used because a function that returns a value can't hold a fatal
  // assertion.
  core::NoteAttachment attach(const core::NoteOwner& owner, const std::string& name, std::int64_t at) {
    auto stored = store::addAttachmentFromData(*store_, "plain text", name, owner, dateAt(at));
    EXPECT_TRUE(stored.has_value());
    return *stored;
  }
  // Stores `text` as the extracted text of the attachment, as the text job does.
  void setAttachmentText(const core::NoteAttachment& attachment, const std::string& text) {
    // The chunks are stored under the attachment's id together with its file name, in the same
    // table that the note search reads.
    auto done = store_->write([&](platform::Connection& db) {
      return store::rebuildNoteChunks(db, store::NoteChunkOwnerKind::attachment, attachment.id.text(),
                                      attachment.fileName, text);
    });
    ASSERT_TRUE(done.has_value());
  }
};

TEST_F(NoteToolsTest, SearchFindsNotesSessionNotesAndAttachmentsWithTheirLinks) {
  createNote(uuid(1), "Budget plan", "the budget for Q3", kDayOne - kMinute);
  // The id is bound twice, once for each row, to link the same note to both sessions.
  run("INSERT INTO note_links (note_id, session_id) VALUES (?, 'S1'), (?, 'S2')", uuid(1).text(), uuid(1).text());
  const auto deck = attach(core::NoteOwner::session("S1"), "deck.txt", kDayOne + kMinute);
  setAttachmentText(deck, "budget slides");
  run("INSERT INTO note_chunks (id, session_id, chunk_index, text) VALUES (?, 'S1', 0, 'budget in the session note')",
      uuid(90).text());

  // The spaces around the word are trimmed before matching.
  auto page = tools().searchNotes({{" budget "}, 10, std::nullopt});
  ASSERT_TRUE(page.has_value());
  ASSERT_EQ(page->items.size(), 3u);
  // The attachment is dated a minute after kDayOne and the note a minute before, which puts them
  // first and last; the hit between them is the session's note.
  const NoteChunkRecord& attachmentHit = page->items[0];
  EXPECT_EQ(attachmentHit.attachmentID, deck.id.text());
  EXPECT_EQ(attachmentHit.attachmentName, "deck.txt");
  // An attachment of a session carries that session's id and no note id, and its list of linked
  // sessions stays empty.
  EXPECT_EQ(attachmentHit.sessionID, "S1");
  EXPECT_FALSE(attachmentHit.noteID);
  EXPECT_TRUE(attachmentHit.linkedSessionIDs.empty());
  const NoteChunkRecord& noteHit = page->items[2];
  EXPECT_EQ(noteHit.noteID, uuid(1).text());
  // The links come back as S2, S1, the reverse of the order in which they were inserted.
  EXPECT_EQ(noteHit.linkedSessionIDs, (std::vector<std::string>{"S2", "S1"}));
  // At most the item limit of conversation ids per note.
  EXPECT_EQ(tools(5000, 1).searchNotes({{"budget"}, 10, std::nullopt})->items[0].linkedSessionIDs.size(), 0u);

  // A limit below 1 is raised to 1, so -3 gives one hit instead of none or an error.
  EXPECT_EQ(tools().searchNotes({{"budget"}, -3, std::nullopt})->items.size(), 1u);
  // Blank terms leave nothing to look for and give an empty page. The count tool differs here: it
  // takes blank terms as no filter.
  EXPECT_TRUE(tools().searchNotes({{"  "}, 10, std::nullopt})->items.empty());
  EXPECT_EQ(tools().searchNotes({std::vector<std::string>(11, "w"), 10, std::nullopt}).error().kind,
            ToolError::Kind::terms);
  // A narrower scope never shows library notes.
  auto scoped = tools(5000, 50, core::RetrievalScope::counterpart("Acme")).searchNotes({{"budget"}, 10, std::nullopt});
  ASSERT_TRUE(scoped.has_value());
  // The attachment and the session's note remain. The library note is left out even though it is
  // linked to S1, the session inside the scope.
  EXPECT_EQ(scoped->items.size(), 2u);
  for (const auto& item : scoped->items) EXPECT_EQ(item.sessionID, "S1");
}

TEST_F(NoteToolsTest, SearchKeepsTheFirstHitWhenItFillsTheBudget) {
  // 80 times the 7 characters of "budget ". That is over the budget of 500, yet the hit is kept
  // because it is the first; otherwise a single long note could make the page empty. The shorter,
  // older note then finds no budget left.
  createNote(uuid(1), "", repeated("budget ", 80), kDayOne + 2 * kMinute);  // 560 characters
  createNote(uuid(2), "", "budget short", kDayOne + kMinute);
  auto page = tools(500, 50).searchNotes({{"budget"}, 10, std::nullopt});
  ASSERT_TRUE(page.has_value());
  ASSERT_EQ(page->items.size(), 1u);
  EXPECT_EQ(page->items[0].noteID, uuid(1).text());
}

TEST_F(NoteToolsTest, AMeaningSearchIsFusedAndAFailingOneIsSkipped) {
  createNote(uuid(1), "", "budget words", kDayOne);
  createNote(uuid(2), "", "unrelated", kDayOne + kMinute);
  // The four bytes are 1.0 as a little-endian 32-bit float, a vector of one dimension. The model
  // id "m" is the one the query embedding below reports, so the two can be compared.
  run("UPDATE note_chunks SET model_id = 'm', vector = ? WHERE note_id = ?",
      std::vector<std::uint8_t>{0, 0, 0x80, 0x3F}, uuid(2).text());  // 1.0f
  // The embedding function is set on this tools value alone; tools() builds the others without it,
  // and they search by words.
  RetrievalTools withEmbedding = tools();
  withEmbedding.embed = [](const std::string&) -> std::expected<QueryEmbedding, EmbeddingFailure> {
    return QueryEmbedding{"m", {1.0f}};
  };
  auto fused = withEmbedding.searchNotes({{"budget"}, 10, std::nullopt});
  ASSERT_TRUE(fused.has_value());
  ASSERT_EQ(fused->items.size(), 2u);
  // The word hit comes first, although the note found by meaning is the newer one. That second
  // note doesn't contain "budget" at all.
  EXPECT_EQ(fused->items[0].noteID, uuid(1).text());
  EXPECT_EQ(fused->items[1].noteID, uuid(2).text());

  withEmbedding.embed = [](const std::string&) -> std::expected<QueryEmbedding, EmbeddingFailure> {
    return std::unexpected(EmbeddingFailure{"Offline"});
  };
  auto wordsOnly = withEmbedding.searchNotes({{"budget"}, 10, std::nullopt});
  // A failed embedding doesn't fail the search; the word hits are returned by themselves.
  ASSERT_TRUE(wordsOnly.has_value());
  EXPECT_EQ(wordsOnly->items.size(), 1u);
}

TEST_F(NoteToolsTest, ListNotesPagesTheLibraryWithFolderNames) {
  run("INSERT INTO folders (id, name, created_at, updated_at) VALUES (?, 'Work', 0, 0)", uuid(50).text());
  createNote(uuid(1), "first", "line one", kDayOne);
  createNote(uuid(2), "second", "", kDayOne + kMinute);
  // Written as SQL, this leaves updated_at alone, which is why the summary below still shows
  // kDayOne.
  run("UPDATE notes SET folder_id = ? WHERE id = ?", uuid(50).text(), uuid(1).text());
  attach(core::NoteOwner::note(uuid(1)), "a.txt", kDayOne);

  auto page = tools().listNotes(50);
  ASSERT_TRUE(page.has_value());
  ASSERT_EQ(page->items.size(), 2u);
  // Newest first: the second note is a minute younger.
  EXPECT_EQ(page->items[0].title, "second");
  // The summary gathers data from several tables: the first line of the body, a count of one
  // attachment, and the folder's name beside its id.
  EXPECT_EQ(page->items[1],
            (NoteSummaryRecord{uuid(1).text(), "first", "line one", dateAt(kDayOne), "user", 1, "note",
                               uuid(50).text(), "Work", {}}));
  // A limit of 0 is raised to 1, as in the search.
  EXPECT_EQ(tools().listNotes(0)->items.size(), 1u);
  // Under a session scope the library list is empty, not an error.
  EXPECT_TRUE(tools(5000, 50, core::RetrievalScope::session("S1")).listNotes(50)->items.empty());
}

TEST_F(NoteToolsTest, GetNoteReadsANoteOrASessionsNote) {
  createNote(uuid(1), "Plan", "the body", kDayOne);
  run("INSERT INTO note_links (note_id, session_id, attached_at) VALUES (?, 'S1', 1)", uuid(1).text());
  const auto file = attach(core::NoteOwner::note(uuid(1)), "a.txt", kDayOne);
  // getNote reads this column for a session's note, while the search reads rows of note_chunks.
  // Setting one here doesn't prepare the other.
  run("UPDATE sessions SET note = 'session words' WHERE id = 'S1'");

  RetrievalTools withFolder = tools();
  withFolder.attachmentsDirectory = std::filesystem::path("/data/Attachments");
  // Given both ids, the tool reads the note and doesn't look up "ignored", which names no session.
  // The parser refuses such a call earlier, so this concerns direct callers.
  auto note = withFolder.getNote({uuid(1), "ignored"});
  ASSERT_TRUE(note.has_value());
  const NoteDetail& detail = note->items.at(0);
  EXPECT_EQ(detail.markdown, "the body");
  EXPECT_EQ(detail.kind, "note");
  EXPECT_EQ(detail.linkedSessionIDs, std::vector<std::string>{"S1"});
  ASSERT_EQ(detail.attachments.size(), 1u);
  // The path ends in the attachment's id, not in its file name, and is built from the directory
  // set above.
  EXPECT_EQ(detail.attachments[0].path, "/data/Attachments/" + file.id.text());
  // Absent for a note, whereas a session's detail has a list, if only an empty one.
  EXPECT_FALSE(detail.linkedNotes);

  auto session = tools().getNote({std::nullopt, "S1"});
  ASSERT_TRUE(session.has_value());
  EXPECT_EQ(session->items.at(0).markdown, "session words");
  // The title of a session's note is the session's own title.
  EXPECT_EQ(session->items.at(0).title, "Weekly");
  EXPECT_EQ(session->items.at(0).linkedNotes, (std::vector<LinkedNoteRecord>{{uuid(1).text(), "Plan", "note"}}));

  // Neither id given is an arguments error; an id that can't be found gives notFound.
  EXPECT_EQ(tools().getNote({}).error().kind, ToolError::Kind::arguments);
  EXPECT_EQ(tools().getNote({uuid(9), std::nullopt}).error().kind, ToolError::Kind::notFound);
  // A note outside the scope gives the same notFound as an unknown one, although it is linked to
  // S1.
  EXPECT_EQ(tools(5000, 50, core::RetrievalScope::counterpart("Acme")).getNote({uuid(1), std::nullopt}).error().kind,
            ToolError::Kind::notFound);
  auto scopedSession = tools(5000, 50, core::RetrievalScope::counterpart("Acme")).getNote({std::nullopt, "S1"});
  ASSERT_TRUE(scopedSession.has_value());
  // S1 itself can be read, but the library note linked to it is withheld, leaving an empty list.
  EXPECT_EQ(scopedSession->items.at(0).linkedNotes, std::vector<LinkedNoteRecord>{});
}

TEST_F(NoteToolsTest, AnUnreadableCanvasGivesEmptyTextAndALongNoteIsCutToTheBudget) {
  // The body is not complete JSON, so no text can be drawn from the canvas. The note is still
  // found, with empty text instead of an error.
  run("INSERT INTO notes (id, title, body, created_at, updated_at, kind) VALUES (?, 'C', '{', 0, 0, 'canvas')",
      uuid(1).text());
  EXPECT_EQ(tools().getNote({uuid(1), std::nullopt})->items.at(0).markdown, "");

  createNote(uuid(2), "Long", repeated("あ", 8000), kDayOne);
  const std::string markdown = tools(2500, 50).getNote({uuid(2), std::nullopt})->items.at(0).markdown;
  // 2,500 characters of the note plus the ellipsis, which isn't charged to the budget. Each "あ"
  // takes 3 bytes in UTF-8, so a cut by bytes would give a different count.
  EXPECT_EQ(platform::graphemeCount(markdown), 2501u);
  EXPECT_TRUE(markdown.ends_with("\u2026"));
}

TEST_F(NoteToolsTest, TruncatingANoteDetail) {
  NoteDetail detail;
  detail.markdown = "abcdef";
  EXPECT_EQ(detail.truncated(3).markdown, "abc\u2026");
  // Text exactly as long as the limit is left alone, without an ellipsis; a limit of 0 leaves
  // nothing but the ellipsis.
  EXPECT_EQ(detail.truncated(6), detail);
  EXPECT_EQ(detail.truncated(0).markdown, "\u2026");
}

TEST_F(NoteToolsTest, ALongAttachmentTextIsReadWholeInSlices) {
  createNote(uuid(1), "N", "", kDayOne);
  const auto stored = attach(core::NoteOwner::note(uuid(1)), "long.txt", kDayOne);
  std::string text;
  // 3,000 lines of 8 characters make about 24,000. The "あ" in each line keeps character offsets
  // apart from byte offsets.
  for (int i = 0; i < 3000; ++i) text += "line " + std::to_string(i % 10) + "\u3042\n";  // 8 characters each
  setAttachmentText(stored, text);
  auto whole = tools().reader;
  // The comparison uses the text as the store gives it back, so it tests the slicing and not how
  // the text was stored.
  std::string expected = *store::attachmentText(whole, stored.id).value();

  // At the full budget a slice is 12,000 characters; under the ladder's
  // smaller budgets it is cut to the budget, and reading on loses nothing.
  auto first = tools(20000, 50).getAttachmentText({stored.id, 0});
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->items[0].nextOffset, 12000);
  std::string readBack;
  // A negative offset is read as the start; the joined slices equal the whole text.
  std::int64_t offset = -5;
  int slices = 0;
  while (true) {
    auto page = tools(2500, 50).getAttachmentText({stored.id, offset});
    ASSERT_TRUE(page.has_value());
    const AttachmentTextRecord& slice = page->items.at(0);
    // The total describes the whole text and stays the same from slice to slice.
    EXPECT_EQ(slice.totalCharacters, static_cast<std::int64_t>(platform::graphemeCount(expected)));
    EXPECT_LE(platform::graphemeCount(slice.text), 2500u);
    readBack += slice.text;
    ++slices;
    // A missing nextOffset marks the last slice and is what ends the loop.
    if (!slice.nextOffset) break;
    offset = *slice.nextOffset;
  }
  EXPECT_EQ(readBack, expected);
  // 24,000 / 2,500 = 9.6, so nine full slices and a shorter tenth.
  EXPECT_EQ(slices, 10);
  auto beyond = tools().getAttachmentText({stored.id, 1'000'000});
  EXPECT_EQ(beyond->items[0].text, "");
  // An offset past the end is brought back to the end, giving an empty slice with nothing to
  // follow.
  EXPECT_EQ(beyond->items[0].offset, beyond->items[0].totalCharacters);
  EXPECT_FALSE(beyond->items[0].nextOffset);
}

TEST_F(NoteToolsTest, AttachmentTextFollowsTheScope) {
  createNote(uuid(1), "N", "", kDayOne);
  const auto noteFile = attach(core::NoteOwner::note(uuid(1)), "n.txt", kDayOne);
  const auto sessionFile = attach(core::NoteOwner::session("S1"), "s.txt", kDayOne);
  // No text has been extracted for this file yet. That is a success with empty text and a total of
  // 0, not a notFound.
  auto pending = tools().getAttachmentText({noteFile.id, 0});
  ASSERT_TRUE(pending.has_value());
  EXPECT_EQ(pending->items[0].text, "");
  EXPECT_EQ(pending->items[0].totalCharacters, 0);
  EXPECT_FALSE(pending->items[0].nextOffset);

  const auto acme = core::RetrievalScope::counterpart("Acme");
  EXPECT_EQ(tools(5000, 50, acme).getAttachmentText({noteFile.id, 0}).error().kind, ToolError::Kind::notFound);
  EXPECT_TRUE(tools(5000, 50, acme).getAttachmentText({sessionFile.id, 0}).has_value());
  // The file belongs to S1, so a scope of S2 alone hides it.
  EXPECT_EQ(tools(5000, 50, core::RetrievalScope::session("S2")).getAttachmentText({sessionFile.id, 0}).error().kind,
            ToolError::Kind::notFound);
  EXPECT_EQ(tools().getAttachmentText({uuid(77), 0}).error().kind, ToolError::Kind::notFound);
}

TEST_F(NoteToolsTest, RecordJSONLeavesAbsentFieldsOutAndReadsBack) {
  // The same date form has to be used for writing and for reading back, or the numbers would stand
  // for other dates.
  const auto dates = RecordDateForm::secondsSince2001();
  NoteChunkRecord sessionChunk{"C", std::nullopt, "S1", std::nullopt, std::nullopt, "t", 10, "x", 20, {}};
  auto json = toJson(sessionChunk, dates);
  ASSERT_TRUE(json.has_value());
  EXPECT_FALSE(json->contains("noteID"));
  // An empty list is written as [], while an absent optional is left out altogether.
  EXPECT_EQ((*json)["linkedSessionIDs"], nlohmann::ordered_json::array());
  // The text is parsed again into a plain json, which sorts its keys, so reading can't depend on
  // the order they were written in.
  EXPECT_EQ(noteChunkRecordFromJson(nlohmann::json::parse(json->dump()), dates), sessionChunk);

  NoteDetail sessionNote;
  sessionNote.sessionID = "S1";
  // Set but empty, so the key is still written; left unset, it would be missing from the keys
  // checked below.
  sessionNote.linkedNotes = std::vector<LinkedNoteRecord>{};
  auto detail = toJson(sessionNote, dates);
  ASSERT_TRUE(detail.has_value());
  std::vector<std::string> keys;
  for (auto it = detail->begin(); it != detail->end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"sessionID", "title", "markdown", "attachments", "linkedNotes"}));
  EXPECT_EQ(noteDetailFromJson(nlohmann::json::parse(detail->dump()), dates), sessionNote);

  // Six members, the last one absent, leave five keys.
  EXPECT_EQ(toJson(AttachmentRecord{"A", "n", "t", 1, "pending", std::nullopt}, dates)->size(), 5u);
  EXPECT_FALSE(toJson(AttachmentTextRecord{"A", "n", "", 0, 0, std::nullopt}, dates)->contains("nextOffset"));

  auto summary = nlohmann::json::parse(
      R"({"noteID":"N","title":"t","firstLine":"","updatedAt":1,"attachmentCount":0,"kind":"note","folderName":null,"linkedSessionIDs":[]})");
  auto read = noteSummaryRecordFromJson(summary, dates);
  ASSERT_TRUE(read.has_value());
  // A null folderName is read as absent, and the folder id, missing from the text, is accepted
  // too.
  EXPECT_FALSE(read->folderName);
  // kind is required: without it the record is refused instead of being given a default.
  summary.erase("kind");
  EXPECT_FALSE(noteSummaryRecordFromJson(summary, dates).has_value());
}

}  // namespace
}  // namespace nuvaro::retrieval
