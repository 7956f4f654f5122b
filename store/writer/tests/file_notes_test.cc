/*
 * Imports files chosen outside the data folder as notes and checks the database and the attachment
 * folder together. An import copies the file under its attachment id, then leaves a note, an
 * attachment row and, where text can be extracted, a job to read it. Rows and files cannot share
 * one transaction, so the failure cases look at both sides for leftovers. chosen() and outside()
 * supply the source paths, and storedNames() and expectNothingLeft() inspect what remains.
 */
#include "store/writer/file_notes.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/testing/temporary_folder.h"
#include "store/writer/note_folders.h"
#include "store/writer/tests/job_queue_fixture.h"

namespace nuvaro::store {
namespace {

using Reason = AttachmentRejectedError::Reason;
using testing::kNow;
using testing::kNowMilliseconds;

// import() uses this id on each call, so a second import in the same test clashes with the first
// one that succeeded. To store several notes, call importFileNote with an id of your own.
const platform::UUID kNote = *platform::UUID::parse("11111111-2222-3333-4444-555555555555");
const platform::UUID kFolder = *platform::UUID::parse("F0000000-0000-4000-8000-000000000001");

constexpr std::string_view kPdfBytes = "%PDF-1.7\n% a small document\n";
constexpr std::string_view kPngBytes = "\x89PNG\r\n\x1a\n\0\0\0\rIHDR";

class FileNotesTest : public testing::StoreFixture {
 protected:
  // Writes the file anew on each call, so a name can be reused within a test. The stream closes
  // when the function returns, which puts the bytes on disk before the import reads them.
  std::filesystem::path chosen(const std::string& name, std::string_view bytes) const {
    const std::filesystem::path path = elsewhere_.path() / name;
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
  }
  // Only builds the path and creates nothing, as needed for links, pipes and files that must not
  // exist.
  std::filesystem::path outside(const std::string& name) const { return elsewhere_.path() / name; }
  // Every name in the data folder's attachment folder, hidden ones included.
  std::vector<std::string> storedNames() const {
    std::vector<std::string> names;
    const auto folder = dataFolder() / "Attachments";
    // The folder may not exist yet when no import has got that far; that counts as empty, since
    // iterating over a missing folder would throw.
    if (!std::filesystem::exists(folder)) return names;
    // The order of a directory listing is unspecified, so sort the names before comparing a list
    // of more than one.
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    return names;
  }
  std::expected<core::NoteAttachment, FileNoteError> import(const std::filesystem::path& file,
                                                            const std::optional<platform::UUID>& folder = std::nullopt,
                                                            const std::optional<core::NoteSessionLink>& link = {}) {
    return importFileNote(store(), kNote, file, folder, link, kNow);
  }
  // Nothing of an import is left: no note, no attachment row, no file.
  void expectNothingLeft() {
    EXPECT_EQ(count("SELECT COUNT(*) FROM notes"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM attachments"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM note_chunks"), 0);
    EXPECT_EQ(storedNames(), std::vector<std::string>{});
  }

  // Kept apart from the data folder, so source files never show up in storedNames().
  platform::testing::TemporaryFolder elsewhere_;
};

TEST_F(FileNotesTest, APdfWithTwoDotsBecomesAFileNoteWithPendingText) {
  ASSERT_TRUE(createFolder(store(), kFolder, "Papers", kNow).has_value());
  addSession("S", 0, 10);
  auto attachment = import(chosen("report.v2.pdf", kPdfBytes), kFolder, core::NoteSessionLink{"S", std::nullopt});
  ASSERT_TRUE(attachment.has_value());
  EXPECT_EQ(attachment->contentType, "com.adobe.pdf");
  EXPECT_EQ(attachment->fileName, "report.v2.pdf");
  EXPECT_EQ(attachment->byteSize, static_cast<std::int64_t>(kPdfBytes.size()));
  const std::string id = attachment->id.text();
  // Only the last extension is dropped for the title, which gives "report.v2", while the link text
  // in the body keeps the full file name. The link points to the attachment's id, not to a path.
  EXPECT_EQ(texts("SELECT kind || '|' || title || '|' || body || '|' || folder_id || '|' || created_at FROM notes"),
            std::vector<std::string>{"file|report.v2|[report.v2.pdf](nuvaro-attachment:" + id + ")|" + kFolder.text() + "|" +
                                     std::to_string(kNowMilliseconds)});
  EXPECT_EQ(texts("SELECT note_id || '|' || text_status || '|' || byte_size FROM attachments"),
            std::vector<std::string>{kNote.text() + "|pending|" + std::to_string(kPdfBytes.size())});
  EXPECT_EQ(jobs(), std::vector<std::string>{"attachment_text|" + id + "|pending|0"});
  EXPECT_EQ(count("SELECT COUNT(*) FROM note_links WHERE session_id = 'S' AND attached_at IS NULL"), 1);
  // The note has its chunk at once, while the text of the file is still pending.
  EXPECT_EQ(count("SELECT COUNT(*) FROM note_chunks WHERE note_id IS NOT NULL"), 1);
  // The copy is the attachment's file, owner-only; no staging file is left.
  EXPECT_EQ(storedNames(), std::vector<std::string>{id});
  // The word struct is required, because stat is also the name of the function called below.
  struct stat info {};
  ASSERT_EQ(::stat((dataFolder() / "Attachments" / id).c_str(), &info), 0);
  // The mask removes the file type bits and leaves the permissions: 0600 lets the owner read and
  // write and gives others nothing.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(FileNotesTest, ImagesGetAnImageBlockAndTextFilesTheirNameWithoutExtension) {
  auto image = import(chosen("shot.png", kPngBytes));
  ASSERT_TRUE(image.has_value());
  EXPECT_EQ(image->contentType, "public.png");
  // The leading '!' makes the Markdown link an embedded image.
  EXPECT_EQ(texts("SELECT title || '|' || body FROM notes"),
            std::vector<std::string>{"shot|![shot.png](nuvaro-attachment:" + image->id.text() + ")"});

  const platform::UUID other = platform::UUID::random();
  // Needs its own note id, since kNote is taken by the image. The name ".plan" has no extension,
  // so the type has to come from something else, and the title keeps the whole name.
  auto text = importFileNote(store(), other, chosen(".plan", "plain words"), std::nullopt, std::nullopt, kNow);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(text->contentType, "public.plain-text");
  EXPECT_EQ(texts("SELECT title FROM notes WHERE id = '" + other.text() + "'"), std::vector<std::string>{".plan"});

  // Content without extractable text gets no text job.
  const platform::UUID data = platform::UUID::random();
  // The length is passed because the data begins with a zero byte; read as a C string it would be
  // empty.
  auto binary = importFileNote(store(), data, chosen("blob.bin", std::string_view("\0\1\2", 3)), std::nullopt,
                               std::nullopt, kNow);
  ASSERT_TRUE(binary.has_value());
  EXPECT_EQ(binary->contentType, "public.data");
  EXPECT_EQ(binary->textStatus, core::AttachmentTextStatus::unsupported);
  // The unsupported status and the missing job go together: a job here would have nothing to
  // extract.
  EXPECT_EQ(count("SELECT COUNT(*) FROM jobs WHERE target_id = '" + binary->id.text() + "'"), 0);
  EXPECT_EQ(texts("SELECT body FROM notes WHERE id = '" + data.text() + "'"),
            std::vector<std::string>{"[blob.bin](nuvaro-attachment:" + binary->id.text() + ")"});
}

TEST_F(FileNotesTest, RefusalsAndFailuresLeaveNothingBehind) {
  chosen("target.pdf", kPdfBytes);
  // The target is a valid PDF that exists, so the refusal can only come from the link itself.
  std::filesystem::create_symlink(outside("target.pdf"), outside("link.pdf"));
  // Opening a pipe that has no writer normally blocks, so an import that opened it like a plain
  // file would hang here.
  ASSERT_EQ(::mkfifo(outside("pipe").c_str(), 0600), 0);
  // Gives nullopt for a success as well as for an error that is not a rejection, so either one
  // fails the comparisons below.
  auto refusalOf = [&](const std::filesystem::path& file) -> std::optional<Reason> {
    auto result = import(file);
    if (result || !result.error().intake || !result.error().intake->rejected) return std::nullopt;
    return result.error().intake->rejected->reason;
  };
  EXPECT_EQ(refusalOf(outside("link.pdf")), Reason::link);
  EXPECT_EQ(refusalOf(outside("pipe")), Reason::notAFile);
  EXPECT_EQ(refusalOf(outside("missing.pdf")), Reason::unreadable);
  expectNothingLeft();

  // The file is acceptable in these two cases and the note is what fails, so the error is in
  // `note` and a copy already made has to be removed.
  auto unknownFolder = import(chosen("a.pdf", kPdfBytes), platform::UUID::random());
  ASSERT_FALSE(unknownFolder.has_value());
  EXPECT_EQ(unknownFolder.error().note.kind, NoteWriteErrorKind::folderMissing);
  auto unknownSession = import(chosen("a.pdf", kPdfBytes), std::nullopt, core::NoteSessionLink{"nope", std::nullopt});
  ASSERT_FALSE(unknownSession.has_value());
  EXPECT_EQ(unknownSession.error().note.kind, NoteWriteErrorKind::linkedSessionMissing);
  expectNothingLeft();

  // A taken note id is the database's constraint error; the second copy goes.
  ASSERT_TRUE(import(chosen("a.pdf", kPdfBytes)).has_value());
  auto again = import(chosen("b.pdf", kPdfBytes));
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().note.kind, NoteWriteErrorKind::database);
  EXPECT_EQ(count("SELECT COUNT(*) FROM attachments"), 1);
  // The file that remains belongs to the first import; cleaning up after the second must not touch
  // it.
  EXPECT_EQ(storedNames().size(), 1u);
}

TEST(FileNoteTitleTest, TheNameUpToItsLastDot) {
  EXPECT_EQ(fileNoteTitle("a.b.pdf"), "a.b");
  EXPECT_EQ(fileNoteTitle("notes"), "notes");
  // A dot at the very start does not begin an extension, or the title would be empty.
  EXPECT_EQ(fileNoteTitle(".profile"), ".profile");
  // Titles stop at 200 characters: 250 without the extension become 200.
  EXPECT_EQ(fileNoteTitle(std::string(250, 'x') + ".txt"), std::string(200, 'x'));
}

}  // namespace
}  // namespace nuvaro::store
