#include "store/writer/note_folders.h"

#include <gtest/gtest.h>

#include "store/writer/tests/job_queue_fixture.h"

namespace nuvaro::store {
namespace {

using testing::kNow;
using testing::kNowMilliseconds;

const platform::UUID kFolder = *platform::UUID::parse("F0000000-0000-4000-8000-000000000001");
const platform::UUID kNote = *platform::UUID::parse("11111111-2222-3333-4444-555555555555");

NoteWriteErrorKind failureOf(const std::expected<void, NoteWriteError>& result) {
  EXPECT_FALSE(result.has_value());
  return result ? NoteWriteErrorKind::database : result.error().kind;
}

using NoteFoldersTest = testing::StoreFixture;

TEST_F(NoteFoldersTest, FolderNamesAreTrimmedLimitedAndUniqueByTheirKey) {
  ASSERT_TRUE(createFolder(store(), kFolder, "  Projects\n", kNow).has_value());
  EXPECT_EQ(texts("SELECT name FROM folders"), std::vector<std::string>{"Projects"});
  EXPECT_EQ(failureOf(createFolder(store(), platform::UUID::random(), " \t ", kNow)), NoteWriteErrorKind::folderNameEmpty);
  EXPECT_EQ(failureOf(createFolder(store(), platform::UUID::random(), std::string(101, 'x'), kNow)),
            NoteWriteErrorKind::folderNameTooLong);
  EXPECT_TRUE(createFolder(store(), platform::UUID::random(), std::string(100, 'x'), kNow).has_value());
  EXPECT_EQ(failureOf(createFolder(store(), platform::UUID::random(), "projects", kNow)),
            NoteWriteErrorKind::folderNameTaken);
  EXPECT_EQ(failureOf(createFolder(store(), platform::UUID::random(), "\xEF\xBC\xB0rojects", kNow)),  // full-width P
            NoteWriteErrorKind::folderNameTaken);
}

TEST_F(NoteFoldersTest, CanvasNotesMovesAndLinks) {
  addSession("S", 0, 10);
  ASSERT_TRUE(createFolder(store(), kFolder, "F", kNow).has_value());
  ASSERT_TRUE(createCanvasNote(store(), kNote, " Board ", kFolder, core::NoteSessionLink{"S", kNow}, kNow).has_value());
  EXPECT_EQ(texts("SELECT kind || '|' || folder_id || '|' || body FROM notes"),
            std::vector<std::string>{"canvas|" + kFolder.text() + "|" + std::string(core::CanvasDocument::emptyText)});
  EXPECT_EQ(texts("SELECT text FROM note_chunks"), std::vector<std::string>{"Board"});
  EXPECT_EQ(count("SELECT attached_at FROM note_links"), kNowMilliseconds);
  EXPECT_EQ(failureOf(createCanvasNote(store(), kNote, "again", std::nullopt, std::nullopt, kNow)),
            NoteWriteErrorKind::noteExists);
  EXPECT_EQ(failureOf(createCanvasNote(store(), platform::UUID::random(), "x", platform::UUID::random(), std::nullopt,
                                       kNow)),
            NoteWriteErrorKind::folderMissing);

  exec("UPDATE notes SET proposed_folder_name = 'P'");
  ASSERT_TRUE(moveNote(store(), kNote, std::nullopt).has_value());
  EXPECT_EQ(count("SELECT COUNT(*) FROM notes WHERE folder_id IS NULL AND proposed_folder_name IS NULL"), 1);
  EXPECT_EQ(failureOf(moveNote(store(), kNote, platform::UUID::random())), NoteWriteErrorKind::folderMissing);
  EXPECT_EQ(failureOf(moveNote(store(), platform::UUID::random(), std::nullopt)), NoteWriteErrorKind::noteMissing);

  // Linking again keeps the first time and drops the pair's suggestion.
  exec("INSERT INTO link_suggestions (note_id, session_id, state, near_at) VALUES ('" + kNote.text() +
       "', 'S', 'open', 1)");
  ASSERT_TRUE(linkNoteToSession(store(), kNote, "S", std::nullopt).has_value());
  EXPECT_EQ(count("SELECT attached_at FROM note_links"), kNowMilliseconds);
  EXPECT_EQ(count("SELECT COUNT(*) FROM link_suggestions"), 0);
  EXPECT_EQ(failureOf(linkNoteToSession(store(), kNote, "nope", std::nullopt)), NoteWriteErrorKind::linkedSessionMissing);
}

}  // namespace
}  // namespace nuvaro::store
