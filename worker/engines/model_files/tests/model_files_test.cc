/*
 * Tests the opening of a model folder, the deadline of a decode and the process's memory figures.
 * The folder tests build real files, links and FIFOs in temporary folders and compare the error
 * kind and part of the message. The deadline tests use limits of zero or an hour, so that no test
 * has to wait for time to pass.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "platform/testing/temporary_folder.h"
#include "worker/engines/model_files/decode_deadline.h"
#include "worker/engines/model_files/model_folder.h"
#include "worker/engines/model_files/process_memory.h"

namespace nuvaro::worker::model_files {
namespace {

namespace fs = std::filesystem;
using platform::testing::TemporaryFolder;

// The stream is a temporary, closed at the end of the statement, so the bytes are in the file
// before the next line opens it.
void write(const fs::path& file, const std::string& bytes) { std::ofstream(file, std::ios::binary) << bytes; }

TEST(ModelFolderTest, TheOneFileOfTheExtensionIsOpened) {
  TemporaryFolder folder;
  write(folder / "model.gguf", "GGUF and more");
  write(folder / "README.md", "ignored");
  // Neither this folder nor the README ends in ".gguf", so the count stays at one.
  fs::create_directory(folder / "tokenizer");
  auto file = openModelFile(folder.path(), ".gguf", "GGUF model");
  ASSERT_TRUE(file.has_value()) << file.error().message;
  EXPECT_EQ(file->path, folder / "model.gguf");
  EXPECT_EQ(file->size, 13u);
  char head[4];
  ASSERT_TRUE(readAt(file->fd.get(), 0, head, sizeof head));
  // The length is given because `head` has no terminating null.
  EXPECT_EQ(std::string(head, 4), "GGUF");
  // Four bytes from 10 would need 14 of the 13 there are: the first read gives 3, the next gives
  // 0, and that counts as failure.
  EXPECT_FALSE(readAt(file->fd.get(), 10, head, sizeof head));  // past the end
}

TEST(ModelFolderTest, AnythingButOneRegularFileIsRefused) {
  struct Case {
    const char* folder;
    std::function<void(const fs::path&)> make;
    ModelFolderErrorKind kind;
    const char* message;
  };
  // Holds the link's target outside the folder under test, so that the link is the only ".bin"
  // entry there.
  TemporaryFolder elsewhere;
  write(elsewhere / "real.bin", "a model");
  // The dangling link shows that the link itself is refused, not its missing target. The FIFO has
  // no writer, so a blocking open would hang the test here.
  const std::vector<Case> cases{
      {"no file", [](const fs::path&) {}, ModelFolderErrorKind::fileCount, "0 whisper.cpp model files (.bin) in "},
      {"two files",
       [](const fs::path& f) {
         write(f / "a.bin", "a");
         write(f / "b.bin", "b");
       },
       ModelFolderErrorKind::fileCount, "2 whisper.cpp model files (.bin) in "},
      {"a link to a model", [&](const fs::path& f) { fs::create_symlink(elsewhere / "real.bin", f / "model.bin"); },
       ModelFolderErrorKind::link, "is a link"},
      {"a dangling link", [](const fs::path& f) { fs::create_symlink(f / "gone.bin", f / "model.bin"); },
       ModelFolderErrorKind::link, "is a link"},
      {"a folder of that name", [](const fs::path& f) { fs::create_directory(f / "model.bin"); },
       ModelFolderErrorKind::notRegularFile, "is not a regular file"},
      {"a FIFO of that name", [](const fs::path& f) { ASSERT_EQ(::mkfifo((f / "model.bin").c_str(), 0600), 0); },
       ModelFolderErrorKind::notRegularFile, "is not a regular file"},
  };
  for (const Case& c : cases) {
    // Names the case in each failure message, since all of them fail on the same lines.
    SCOPED_TRACE(c.folder);
    TemporaryFolder folder;
    c.make(folder.path());
    auto file = openModelFile(folder.path(), ".bin", "whisper.cpp model");
    ASSERT_FALSE(file.has_value());
    EXPECT_EQ(file.error().kind, c.kind);
    EXPECT_NE(file.error().message.find(c.message), std::string::npos) << file.error().message;
  }
  auto missing = openModelFile(elsewhere / "missing", ".bin", "whisper.cpp model");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind, ModelFolderErrorKind::folderUnreadable);
}

TEST(DecodeDeadlineTest, ADecodeStopsAtItsDeadlineOnCancellationOrWhenStopped) {
  const DecodeDeadline lasting(std::chrono::hours(1));
  // The callback takes a plain void pointer, hence the cast; reached() is const and changes
  // nothing but the mutable timedOut_.
  EXPECT_FALSE(DecodeDeadline::abortCallback(const_cast<DecodeDeadline*>(&lasting)));

  // With a limit of 0 the end is the moment of construction, and a steady clock never runs
  // backwards, so the first check already finds the time up.
  DecodeDeadline passed(std::chrono::milliseconds(0));
  EXPECT_TRUE(DecodeDeadline::abortCallback(&passed));
  EXPECT_TRUE(passed.timedOut());
  EXPECT_FALSE(passed.stopped());

  platform::CancellationSource source;
  DecodeDeadline cancelled(std::chrono::hours(1), source.token());
  EXPECT_FALSE(cancelled.reached());
  source.cancel();
  EXPECT_TRUE(cancelled.reached());
  EXPECT_TRUE(cancelled.cancelled());
  // An hour is left, so only the token can have stopped it, and the reason stays distinct from a
  // timeout.
  EXPECT_FALSE(cancelled.timedOut());

  DecodeDeadline stopped(std::chrono::hours(1));
  stopped.stop();
  EXPECT_TRUE(stopped.reached());
  EXPECT_FALSE(stopped.timedOut());

  // Rounded up, so a limit of 1.5 seconds is not reported as 1; an exact value such as 0 stays as
  // it is.
  EXPECT_EQ(wholeSeconds(std::chrono::milliseconds(1500)), 2);
  EXPECT_EQ(wholeSeconds(std::chrono::seconds(0)), 0);
}

TEST(ProcessMemoryTest, TheSystemsFiguresAreRead) {
  EXPECT_GT(availableMemoryBytes(), 0u);
  const auto resident = residentMemoryBytes();
  ASSERT_TRUE(resident.has_value());
  EXPECT_GT(*resident, 0u);
  // Has no result to compare; the test only shows that the call returns.
  returnFreedMemory();
}

}  // namespace
}  // namespace nuvaro::worker::model_files
