// Folders, note moves and links written by the store's notes library, read
// back through the built nuvaro-mcp's note tools.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "mcp/server/tests/e2e_client.h"
#include "platform/testing/temporary_folder.h"
#include "store/writer/file_notes.h"
#include "store/writer/note_folders.h"
#include "store/writer/store.h"

namespace nuvaro::mcp::e2e {
namespace {

// Writes two folders, a file note and a canvas note through the store's library functions, then
// reads them back through the running program. Notes are moved, links are added and removed and
// one folder is deleted, so the tools have to show the final state and not an earlier one. The
// writing happens in an inner block, which gives up its hold on the store before the client
// starts. The ids are fixed, so the notes can be picked out of the answers directly.
const platform::UUID kPapers = *platform::UUID::parse("F0000000-0000-4000-8000-0000000000A1");
const platform::UUID kOld = *platform::UUID::parse("F0000000-0000-4000-8000-0000000000A2");
const platform::UUID kFileNote = *platform::UUID::parse("0E000000-0000-4000-8000-000000000001");
const platform::UUID kCanvas = *platform::UUID::parse("0E000000-0000-4000-8000-000000000002");
// Later than anything the generator writes, so the new notes list first.
constexpr platform::Date kAt = 1'000'000'000;

// An element that is not a string makes get() throw, so a wrong type fails the test and is not
// skipped.
std::vector<std::string> texts(const json& list) {
  std::vector<std::string> out;
  for (const json& item : list) out.push_back(item.get<std::string>());
  return out;
}

// Gives the first element whose `key` equals `id`, or a null json if there is none, which is why
// callers test the result with is_object(). Elements without the key are passed over.
json itemWithID(const json& items, const std::string& key, const std::string& id) {
  for (const json& item : items) {
    if (item.value(key, "") == id) return item;
  }
  return json();
}

TEST(E2ENoteLibraryTest, FoldersMovesAndLinksShowThroughTheNoteTools) {
  DataHome home;
  // Declared outside the block because the checks after it need these ids.
  std::string first;
  std::string second;
  std::string attachmentID;
  {
    auto opened = store::Store::openInDataFolder(home.dataFolder());
    ASSERT_TRUE(opened.has_value());
    store::Store& store = **opened;
    // The two oldest sessions. `first` keeps its links to both notes, while `second` is linked to
    // the canvas and unlinked again.
    auto sessions = store.read([](platform::Connection& db) -> std::expected<std::vector<std::string>, platform::SqlError> {
      auto select = db.prepare("SELECT id FROM sessions ORDER BY started_at LIMIT 2");
      if (!select) return std::unexpected(select.error());
      return select->fetchAll([](platform::Statement& row) { return row.text(0); });
    });
    ASSERT_TRUE(sessions.has_value());
    ASSERT_EQ(sessions->size(), 2u);
    first = (*sessions)[0];
    second = (*sessions)[1];

    ASSERT_TRUE(store::createFolder(store, kPapers, "Library reading", kAt).has_value());
    // The new name has a space at either end. The tools later show "Library papers", so the rename
    // has to trim it.
    ASSERT_TRUE(store::renameFolder(store, kPapers, " Library papers ", kAt).has_value());
    ASSERT_TRUE(store::createFolder(store, kOld, "Library old", kAt).has_value());

    // The chosen file lies outside the data folder, while a check further down expects a file
    // under Attachments, so the import has to bring the content in.
    platform::testing::TemporaryFolder chosen;
    const auto pdf = chosen.path() / "paper.v1.pdf";
    std::ofstream(pdf, std::ios::binary) << "%PDF-1.4\n% a paper\n";
    auto imported = store::importFileNote(store, kFileNote, pdf, kOld, core::NoteSessionLink{first, std::nullopt}, kAt);
    ASSERT_TRUE(imported.has_value());
    attachmentID = imported->id.text();
    // Has to come before the deletion of `kOld` below, so that the canvas is the one note still
    // filed there.
    ASSERT_TRUE(store::moveNote(store, kFileNote, kPapers).has_value());

    ASSERT_TRUE(store::createCanvasNote(store, kCanvas, "Board", kOld, std::nullopt, kAt + 1).has_value());
    ASSERT_TRUE(store::deleteFolder(store, kOld).has_value());  // the canvas becomes unfiled
    ASSERT_TRUE(store::linkNoteToSession(store, kCanvas, first, kAt).has_value());
    // Linked and then unlinked, so that the removed link can be looked for from both sides: in the
    // canvas's session ids and in the session's notes.
    ASSERT_TRUE(store::linkNoteToSession(store, kCanvas, second, std::nullopt).has_value());
    ASSERT_TRUE(store::unlinkNote(store, kCanvas, second).has_value());
  }

  Client client(home.path());
  client.initialize();
  // A limit of 5 is enough because the two new notes carry the latest times and come first.
  const json list = structured(client.call("nuvaro_list_notes", {{"limit", 5}}));
  const json file = itemWithID(list.at("items"), "note_id", kFileNote.text());
  ASSERT_TRUE(file.is_object()) << list.dump();
  EXPECT_EQ(file.at("kind"), "file");
  // The title is the file name without its last extension: paper.v1.pdf gives paper.v1, and the
  // inner dot stays.
  EXPECT_EQ(file.at("title"), "paper.v1");
  EXPECT_EQ(file.at("folder_id"), kPapers.text());
  EXPECT_EQ(file.at("folder_name"), "Library papers");
  EXPECT_EQ(file.at("attachment_count"), 1);
  EXPECT_EQ(texts(file.at("linked_session_ids")), std::vector<std::string>{first});
  const json canvas = itemWithID(list.at("items"), "note_id", kCanvas.text());
  ASSERT_TRUE(canvas.is_object());
  EXPECT_EQ(canvas.at("kind"), "canvas");
  // An unfiled note has no `folder_id` key at all, not one with a null value.
  EXPECT_FALSE(canvas.contains("folder_id"));
  EXPECT_EQ(texts(canvas.at("linked_session_ids")), std::vector<std::string>{first});

  const json detail = structured(client.call("nuvaro_get_note", {{"note_id", kFileNote.text()}}))["items"][0];
  EXPECT_EQ(detail.at("folder_name"), "Library papers");
  ASSERT_EQ(detail.at("attachments").size(), 1u);
  EXPECT_EQ(detail["attachments"][0].at("name"), "paper.v1.pdf");
  // The stored file is named by the attachment's id, without name or extension. The original name
  // is kept in the separate `name` field.
  EXPECT_TRUE(detail["attachments"][0].at("path").get<std::string>().ends_with("/Nuvaro/Attachments/" + attachmentID));
  EXPECT_TRUE(std::filesystem::is_regular_file(home.dataFolder() / "Attachments" / attachmentID));

  // The same links seen from the session's side: both notes have to be listed under it.
  const json session = structured(client.call("nuvaro_get_note", {{"session_id", first}}))["items"][0];
  EXPECT_TRUE(itemWithID(session.at("linked_notes"), "note_id", kFileNote.text()).is_object());
  EXPECT_TRUE(itemWithID(session.at("linked_notes"), "note_id", kCanvas.text()).is_object());
  const json other = structured(client.call("nuvaro_get_note", {{"session_id", second}}))["items"][0];
  // A session without notes may lack `linked_notes`. The empty default then counts as not linked.
  EXPECT_FALSE(itemWithID(other.value("linked_notes", json::array()), "note_id", kCanvas.text()).is_object());
  EXPECT_EQ(client.finish(), 0);
}

}  // namespace
}  // namespace nuvaro::mcp::e2e
