/*
 * Takes files and raw bytes into the attachment folder and checks the stored copy, its row, name
 * chunk and text job, or that a refusal leaves none of them. Sources are placed in a second
 * temporary folder, since anything within the data folder is refused. The later tests cover type
 * detection from a file's first bytes and the cleaning of display names.
 */
#include "store/writer/attachment_intake.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/testing/temporary_folder.h"
#include "platform/text/graphemes.h"
#include "store/writer/tests/job_queue_fixture.h"

namespace nuvaro::store {
namespace {

using Reason = AttachmentRejectedError::Reason;
using testing::kNow;

const platform::UUID kNoteID = *platform::UUID::parse("11111111-2222-3333-4444-555555555555");

// Takes a view with its length and writes in binary mode, so the file holds exactly the given
// bytes.
void writeBytes(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A file of `size` bytes without writing them (a sparse file).
void makeSizedFile(const std::filesystem::path& path, off_t size) {
  // Truncating an empty file upwards sets its length without writing data, which keeps the tests
  // at the size limit quick.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, size), 0);
  ::close(fd);
}

class AttachmentIntakeTest : public testing::StoreFixture {
 protected:
  void SetUp() override {
    StoreFixture::SetUp();
    exec("INSERT INTO notes (id, title, body, created_at, updated_at) VALUES ('" + kNoteID.text() +
         "', 'N', '', 0, 0)");
  }

  std::filesystem::path outside(const std::string& name) const { return elsewhere_.path() / name; }
  std::filesystem::path attachmentsPath() const { return dataFolder() / "Attachments"; }
  // Every name in the attachment folder, hidden ones included.
  std::vector<std::string> storedNames() const {
    // The folder need not exist before the first intake, and the iterator would throw on a missing
    // one, so that case counts as empty.
    std::vector<std::string> names;
    if (!std::filesystem::exists(attachmentsPath())) return names;
    for (const auto& entry : std::filesystem::directory_iterator(attachmentsPath())) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }

  // Gives the reason for a refusal, or none when the file was taken. An error without a reason
  // also gives none, but is recorded as a test failure.
  std::optional<Reason> refusalOf(const std::filesystem::path& source) {
    auto result = addAttachmentFromFile(store(), source, core::NoteOwner::note(kNoteID), kNow);
    if (result) return std::nullopt;
    EXPECT_TRUE(result.error().rejected.has_value());
    return result.error().rejected ? std::optional(result.error().rejected->reason) : std::nullopt;
  }

  platform::testing::TemporaryFolder elsewhere_;
};

TEST_F(AttachmentIntakeTest, AFileBecomesAStoredCopyWithItsRowNameChunkAndJob) {
  writeBytes(outside("report.v2.pdf"), "%PDF-1.7 body");
  // The extra 0.0004 seconds is 0.4 milliseconds, which must be gone from createdAt below.
  auto stored = addAttachmentFromFile(store(), outside("report.v2.pdf"), core::NoteOwner::note(kNoteID), kNow + 0.0004);
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->fileName, "report.v2.pdf");
  EXPECT_EQ(stored->contentType, "com.adobe.pdf");
  EXPECT_EQ(stored->byteSize, 13);
  EXPECT_EQ(stored->createdAt, kNow);  // whole milliseconds
  EXPECT_EQ(stored->textStatus, core::AttachmentTextStatus::pending);

  struct stat info {};
  ASSERT_EQ(::stat(attachmentsPath().c_str(), &info), 0);
  // The mask drops the file type bits. The folder and the copy must be open to their owner only.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((attachmentsPath() / stored->id.text()).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // The exact list also shows that no staging file was left beside the copy.
  EXPECT_EQ(storedNames(), std::vector<std::string>{stored->id.text()});
  EXPECT_EQ(texts("SELECT note_id || '|' || text_status FROM attachments"),
            std::vector<std::string>{kNoteID.text() + "|pending"});
  // Until its text has been extracted, the attachment's chunk holds just the file name.
  EXPECT_EQ(texts("SELECT text FROM note_chunks WHERE attachment_id IS NOT NULL"),
            std::vector<std::string>{"report.v2.pdf"});
  EXPECT_EQ(jobs(), std::vector<std::string>{"attachment_text|" + stored->id.text() + "|pending|0"});
}

TEST_F(AttachmentIntakeTest, DataWithoutTextGetsNoJob) {
  // The length is given because the bytes contain zeros, at which a plain literal would end.
  auto stored = addAttachmentFromData(store(), std::string("PK\x03\x04\0\0", 6), "archive.zip",
                                      core::NoteOwner::note(kNoteID), kNow);
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->contentType, "public.data");
  EXPECT_EQ(stored->textStatus, core::AttachmentTextStatus::unsupported);
  // Even an attachment without readable text keeps its one chunk.
  EXPECT_EQ(count("SELECT COUNT(*) FROM note_chunks WHERE attachment_id IS NOT NULL"), 1);
  EXPECT_TRUE(jobs().empty());
}

TEST_F(AttachmentIntakeTest, RefusalsLeaveNothingBehind) {
  writeBytes(outside("target.txt"), "text");
  std::filesystem::create_symlink(outside("target.txt"), outside("link.txt"));
  std::filesystem::create_directory(outside("folder"));
  // Opening a pipe for reading normally waits until a writer appears. With no writer here, a
  // blocking open would hang the test.
  ASSERT_EQ(::mkfifo(outside("pipe").c_str(), 0600), 0);
  // One byte over the limit; the next test shows that the limit itself is still accepted.
  makeSizedFile(outside("big"), kAttachmentByteLimit + 1);
  writeBytes(dataFolder() / "inside.txt", "inside");
  // A path through this link does not begin with the data folder although it leads there, so
  // comparing path text alone would miss it.
  std::filesystem::create_directory_symlink(dataFolder(), outside("data-link"));

  EXPECT_EQ(refusalOf(outside("link.txt")), Reason::link);
  EXPECT_EQ(refusalOf(outside("folder")), Reason::notAFile);
  EXPECT_EQ(refusalOf(outside("pipe")), Reason::notAFile);  // and the open did not block
  EXPECT_EQ(refusalOf(outside("big")), Reason::tooLarge);
  EXPECT_EQ(refusalOf(outside("missing")), Reason::unreadable);
  EXPECT_EQ(refusalOf(dataFolder() / "inside.txt"), Reason::insideNuvaroData);
  EXPECT_EQ(refusalOf(outside("data-link") / "inside.txt"), Reason::insideNuvaroData);
  EXPECT_EQ(refusalOf(dataFolder() / "nuvaro.sqlite"), Reason::insideNuvaroData);

  // Bytes handed over directly must meet the same size limit as files, here exceeded by one.
  auto data = addAttachmentFromData(store(), std::string(static_cast<std::size_t>(kAttachmentByteLimit) + 1, 'a'),
                                    "big.txt", core::NoteOwner::note(kNoteID), kNow);
  ASSERT_FALSE(data.has_value());
  EXPECT_EQ(data.error().rejected, AttachmentRejectedError{Reason::tooLarge});

  // Hidden names are listed too, so a staging file left by any refusal above would show up.
  EXPECT_TRUE(storedNames().empty());
  EXPECT_EQ(count("SELECT COUNT(*) FROM attachments"), 0);
}

TEST_F(AttachmentIntakeTest, AFileOfExactlyTheLimitIsTaken) {
  makeSizedFile(outside("exact"), kAttachmentByteLimit);
  auto stored = addAttachmentFromFile(store(), outside("exact"), core::NoteOwner::note(kNoteID), kNow);
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->byteSize, kAttachmentByteLimit);
}

TEST_F(AttachmentIntakeTest, AMissingOwnerRemovesTheCopy) {
  writeBytes(outside("a.txt"), "hello");
  // The source is fine and the owner is not, so the error comes from the write and not as a
  // rejection. Neither the copy nor a row may remain.
  auto stored = addAttachmentFromFile(store(), outside("a.txt"), core::NoteOwner::session("no-such"), kNow);
  ASSERT_FALSE(stored.has_value());
  EXPECT_EQ(stored.error().write.kind, AttachmentWriteErrorKind::ownerMissing);
  EXPECT_TRUE(storedNames().empty());
  EXPECT_EQ(count("SELECT COUNT(*) FROM attachments"), 0);
}

TEST_F(AttachmentIntakeTest, SniffingReadsSignaturesAndText) {
  auto staging = makeAttachmentStagingURL(store());
  ASSERT_TRUE(staging.has_value());
  struct Case {
    std::string bytes;
    std::string type;
  };
  // The three-byte character starts at offset 65535, so a sample cut inside it ends in incomplete
  // UTF-8. That must still count as text.
  const std::string cutCharacter = std::string(65535, 'a') + "\xE3\x81\x82";  // the sample ends inside あ
  // Lengths are given where the bytes contain zeros. The "\x18" and "ftyp" parts are separate
  // literals because "f" is a hex digit and would become part of the escape.
  const std::vector<Case> cases{
      {"\xFF\xD8\xFF", "public.jpeg"},
      {std::string("\x89PNG\r\n", 6), "public.png"},
      {"GIF89a", "com.compuserve.gif"},
      {std::string("II*\0", 4), "public.tiff"},
      {std::string("MM\0*", 4), "public.tiff"},
      {std::string("\0\0\0\x18" "ftypheic", 12), "public.heic"},
      {std::string("\0\0\0\x18" "ftypmif1", 12), "public.heic"},
      {"", "public.data"},
      {std::string("text\0more", 9), "public.data"},
      {"plain \xE6\x96\x87", "public.plain-text"},
      {"\xFF\xFE", "public.data"},
      {cutCharacter, "public.plain-text"},
  };
  int index = 0;
  for (const Case& c : cases) {
    // A new name for each case keeps the samples apart and tells which one failed.
    const std::string name = "sample-" + std::to_string(index++);
    ASSERT_TRUE(staging->folder.createFile(name, c.bytes).has_value());
    EXPECT_EQ(sniffAttachment(staging->folder, name), c.type) << name;
  }
  // A file that cannot be read gets the general type, not an error.
  EXPECT_EQ(sniffAttachment(staging->folder, "absent"), "public.data");
}

TEST_F(AttachmentIntakeTest, DisplayNamesAreCleaned) {
  // Each slash becomes the full-width slash U+FF0F, so the name cannot be taken for a path. The
  // literals are split because "b" and "c" are hex digits.
  EXPECT_EQ(sanitizedAttachmentFileName("a/b/c.txt"), "a\xEF\xBC\x8F" "b\xEF\xBC\x8F" "c.txt");
  EXPECT_EQ(sanitizedAttachmentFileName("\t\n\r\n"), "attachment");
  // White space at the ends is removed, while a line break in the middle becomes one space.
  EXPECT_EQ(sanitizedAttachmentFileName("  line\nbreak.txt\t"), "line break.txt");
  EXPECT_EQ(sanitizedAttachmentFileName(""), "attachment");
  // The 200 limit counts graphemes, not bytes.
  EXPECT_EQ(platform::graphemeCount(sanitizedAttachmentFileName(std::string(300, 'x'))), 200u);
}

}  // namespace
}  // namespace nuvaro::store
