/*
 * Checks which attachment files and rows survive a delete request, a removal by id and the sweep
 * for stray files. The tests attach small files through the store, which gives each a row and a
 * file named by the same id, then change the owner's body or place extra files in the folder. What
 * a note's body links to, what a row names and how old a file is decide the outcome.
 */
#include "store/writer/attachment_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "store/writer/attachment_intake.h"
#include "store/writer/tests/job_queue_fixture.h"

namespace nuvaro::store {
namespace {

using testing::kNow;

const platform::UUID kNoteID = *platform::UUID::parse("11111111-2222-3333-4444-555555555555");

class AttachmentFilesTest : public testing::StoreFixture {
 protected:
  // The base setup runs first because the insert needs the store. The note must exist before
  // attach is called, since an attachment without an owner is refused.
  void SetUp() override {
    StoreFixture::SetUp();
    addNote(kNoteID, "note", "");
  }
  // A failed ASSERT in this helper leaves only the helper; the calling test carries on with the
  // failure recorded.
  void addNote(const platform::UUID& id, const std::string& kind, const std::string& body) {
    auto done = store().write([&](platform::Connection& db) {
      return db.run("INSERT INTO notes (id, title, body, created_at, updated_at, kind) VALUES (?, 'N', ?, 0, 0, ?)",
                    id.text(), body, kind);
    });
    ASSERT_TRUE(done.has_value());
  }
  void setBody(const platform::UUID& id, const std::string& body) {
    auto done = store().write(
        [&](platform::Connection& db) { return db.run("UPDATE notes SET body = ? WHERE id = ?", body, id.text()); });
    ASSERT_TRUE(done.has_value());
  }
  // The bytes and the name are the same each time, yet each call gives a new id, so one note can
  // hold several attachments that differ only by id.
  core::NoteAttachment attach(const platform::UUID& note) {
    auto stored = addAttachmentFromData(store(), "bytes", "f.bin", core::NoteOwner::note(note), kNow);
    EXPECT_TRUE(stored.has_value());
    return *stored;
  }
  std::filesystem::path folder() const { return dataFolder() / "Attachments"; }
  // The file's name is the id text alone; the display name "f.bin" is not part of the path.
  bool stored(const core::NoteAttachment& a) const { return std::filesystem::exists(folder() / a.id.text()); }
  // A file in the attachment folder last changed `age` seconds before kNow.
  void addAgedFile(const std::string& name, double age) {
    { std::ofstream(folder() / name) << "x"; }
    // kNow counts seconds from 2001 while the file system counts from 1970, so the offset is
    // added. The stream above is closed by its own braces first, because a later flush would
    // replace the time set here.
    const double modified = kNow + platform::kSecondsFrom1970To2001 - age;
    struct timespec times[2] = {{static_cast<time_t>(modified), 0}, {static_cast<time_t>(modified), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (folder() / name).c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  }
};

TEST_F(AttachmentFilesTest, DeleteKeepsWhatTheOwnerStillLinksTo) {
  const auto linked = attach(kNoteID);
  const auto unlinked = attach(kNoteID);
  // This link form in the body is what marks an attachment as in use. Without it both files would
  // be deleted below.
  setBody(kNoteID, "[f.bin](nuvaro-attachment:" + linked.id.text() + ")");
  const std::vector<platform::UUID> both{linked.id, unlinked.id};
  // Asking for a linked attachment is not an error: the call succeeds and leaves that one in
  // place.
  ASSERT_TRUE(deleteAttachment(store(), both, core::NoteOwner::note(kNoteID)).has_value());
  EXPECT_EQ(texts("SELECT id FROM attachments"), std::vector<std::string>{linked.id.text()});
  EXPECT_TRUE(stored(linked));
  EXPECT_FALSE(stored(unlinked));
}

TEST_F(AttachmentFilesTest, DeleteNeverTouchesOtherOwnersAndRefusesAMissingOwner) {
  const platform::UUID other = platform::UUID::random();
  addNote(other, "note", "");
  const auto theirs = attach(other);
  const std::vector<platform::UUID> ids{theirs.id};
  // The id exists but belongs to the other note, so the call succeeds without doing anything. A
  // missing owner, further down, is an error instead.
  ASSERT_TRUE(deleteAttachment(store(), ids, core::NoteOwner::note(kNoteID)).has_value());
  EXPECT_TRUE(stored(theirs));
  EXPECT_EQ(count("SELECT COUNT(*) FROM attachments"), 1);

  auto missing = deleteAttachment(store(), ids, core::NoteOwner::session("nope"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind, AttachmentWriteErrorKind::ownerMissing);
}

TEST_F(AttachmentFilesTest, AnUnreadableCanvasKeepsAllItsFiles) {
  const platform::UUID canvas = platform::UUID::random();
  // The body cannot be read as a canvas, so nobody can tell which files it links to. Deletion then
  // has to spare them all, even one no link is known for.
  addNote(canvas, "canvas", "{not a canvas");
  const auto file = attach(canvas);
  const std::vector<platform::UUID> ids{file.id};
  ASSERT_TRUE(deleteAttachment(store(), ids, core::NoteOwner::note(canvas)).has_value());
  EXPECT_TRUE(stored(file));
}

TEST_F(AttachmentFilesTest, RemovingFilesTakesThePreviewFolderAndSparesReferencedFiles) {
  const auto kept = attach(kNoteID);
  // The preview folder has a subfolder, so an attempt to remove it as an empty directory would
  // fail.
  std::filesystem::create_directories(folder() / ".preview" / "inner");
  // The second id has neither a row nor a file, which must not disturb the call.
  const std::vector<std::string> ids{kept.id.text(), "0B9C7D7E-0000-4000-8000-000000000000"};
  removeAttachmentFiles(store(), ids);
  EXPECT_FALSE(std::filesystem::exists(folder() / ".preview"));
  EXPECT_TRUE(stored(kept));  // its row still names it
}

TEST_F(AttachmentFilesTest, TheSweepRemovesOnlyOldStrayFiles) {
  const auto kept = attach(kNoteID);
  const std::string stray = "AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE";
  const std::string young = "AAAAAAAA-BBBB-4CCC-8DDD-000000000001";
  const std::string lower = "aaaaaaaa-bbbb-4ccc-8ddd-000000000002";
  const std::string staging = ".tmp-AAAAAAAA-BBBB-4CCC-8DDD-000000000003";
  // 600 seconds is old enough to be swept and 540 is not, so the age limit lies between the two.
  addAgedFile(stray, 600);
  addAgedFile(young, 540);
  // Old enough to go, but the name is in lower case and so does not have the form of a stored
  // file's name; the sweep leaves it alone.
  addAgedFile(lower, 3600);
  // Staging files carry a ".tmp-" prefix before the id and are swept by age as well.
  addAgedFile(staging, 3600);
  std::filesystem::create_symlink(folder() / stray, folder() / "AAAAAAAA-BBBB-4CCC-8DDD-000000000004");
  std::filesystem::create_directory(folder() / ".preview");

  ASSERT_TRUE(sweepStrayAttachmentFiles(store(), kNow).has_value());
  EXPECT_FALSE(std::filesystem::exists(folder() / stray));
  EXPECT_FALSE(std::filesystem::exists(folder() / staging));
  EXPECT_TRUE(std::filesystem::exists(folder() / young));
  EXPECT_TRUE(std::filesystem::exists(folder() / lower));
  // The link's target has just been swept, so exists, which follows links, would say false here.
  // is_symlink looks at the link itself.
  EXPECT_TRUE(std::filesystem::is_symlink(folder() / "AAAAAAAA-BBBB-4CCC-8DDD-000000000004"));
  // The sweep spares the preview folder, whereas removal by id deletes it.
  EXPECT_TRUE(std::filesystem::exists(folder() / ".preview"));
  EXPECT_TRUE(stored(kept));
}

}  // namespace
}  // namespace nuvaro::store
