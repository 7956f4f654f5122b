/*
 * Runs the file functions against real files in a new temporary folder for each test, and judges
 * them by error kind, permission bits and exact folder listings. Links, FIFOs and most input files
 * are made with plain POSIX or std::filesystem calls, so the setup does not lean on the code being
 * tested. Reading back and listing do use that code, so a break in either also shows up in the
 * write tests. The umask and the file-size limit belong to the whole process, so the tests that
 * change them put them back before going on.
 */
#include "platform/files/files.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace nuvaro::platform {
namespace {

namespace fs = std::filesystem;

class FilesTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "nuvaro-files-XXXXXX").string();
    // mkdtemp fills in the X's in place, so the pattern has to be a writable string, and root_ may
    // be taken from it only afterwards.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
  }
  void TearDown() override {
    // The overload with an error code does not throw on a file system error, so a failed cleanup
    // cannot throw out of the teardown.
    std::error_code ignored;
    fs::remove_all(root_, ignored);  // removes links, never their targets
  }

  // Writes a file with plain POSIX calls, independent of the code under test.
  void put(const fs::path& file, std::string_view bytes) {
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // A failed ASSERT returns from this helper only; the test that called it carries on.
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
  }
  // A failed read comes back as the number of its error kind in angle brackets, so a comparison
  // with the expected text fails and shows why. Files over 1 MiB count as failed.
  static std::string content(const fs::path& file) {
    auto read = readFileNoFollow(file, 1 << 20);
    return read ? *read : "<" + std::to_string(static_cast<int>(read.error().kind)) + ">";
  }
  static mode_t permissions(const fs::path& path) {
    struct stat status {};
    // lstat describes a link itself, not its target. The mask drops the file type but keeps the
    // setuid, setgid and sticky bits, so comparing with 0700 or 0600 also proves those are clear.
    EXPECT_EQ(::lstat(path.c_str(), &status), 0);
    return status.st_mode & 07777;
  }

  fs::path root_;
};

// Runs `body` under each umask callers commonly have, restoring the old one.
template <class Body>
void underUmasks(Body body) {
  for (mode_t mask : {mode_t{022}, mode_t{077}}) {
    SCOPED_TRACE(mask);
    mode_t old = ::umask(mask);
    // An ASSERT that fails inside the lambda returns from the lambda alone, so the umask is still
    // restored below.
    body(mask);
    ::umask(old);
  }
}

// Success maps to the enum's zero value, which avoids calling error() on a result that has none. A
// kind whose value is zero could not be told from success here.
FileErrorKind kindOf(const std::expected<void, FileError>& result) {
  return result ? FileErrorKind{} : result.error().kind;
}

TEST_F(FilesTest, CreateFolderMakesOwnerOnlyFolders) {
  underUmasks([&](mode_t mask) {
    // The mask is part of the name so that the second round also starts with folders that do not
    // exist yet.
    fs::path nested = root_ / ("a" + std::to_string(mask)) / "b" / "c";
    ASSERT_TRUE(createFolder(nested));
    EXPECT_EQ(permissions(nested), 0700u);
    // Parents made on the way must be as private as the last folder.
    EXPECT_EQ(permissions(nested.parent_path()), 0700u);
    EXPECT_TRUE(createFolder(nested));  // existing is fine
    EXPECT_TRUE(createFolder(nested.string() + "/"));
  });
}

TEST_F(FilesTest, CreateFolderRefusesLinksAndFiles) {
  ASSERT_TRUE(createFolder(root_ / "real"));
  fs::create_directory_symlink(root_ / "real", root_ / "link");
  put(root_ / "file", "x");

  EXPECT_EQ(createFolder(root_ / "link").error().kind, FileErrorKind::symbolicLink);
  // A trailing slash normally makes the system resolve the link, so this spelling has to be
  // refused separately.
  EXPECT_EQ(createFolder(root_ / "link/").error().kind, FileErrorKind::symbolicLink);
  EXPECT_EQ(createFolder(root_ / "file").error().kind, FileErrorKind::notAFolder);
  EXPECT_EQ(createFolder(root_ / "file" / "sub").error().kind, FileErrorKind::notAFolder);
  EXPECT_EQ(createFolder("").error().kind, FileErrorKind::notFound);
}

TEST_F(FilesTest, OpenNoFollowRefusesLinks) {
  put(root_ / "target", "old");
  fs::create_symlink(root_ / "target", root_ / "link");

  EXPECT_EQ(openNoFollow(root_ / "link", O_RDONLY).error().kind, FileErrorKind::symbolicLink);
  // Following the link with O_TRUNC would empty the target; the content check below would then see
  // "" instead of "old".
  EXPECT_EQ(openNoFollow(root_ / "link", O_WRONLY | O_TRUNC).error().kind, FileErrorKind::symbolicLink);
  // With O_EXCL the taken name is what gets reported, whether or not it is a link.
  EXPECT_EQ(openNoFollow(root_ / "link", O_WRONLY | O_CREAT | O_EXCL).error().kind, FileErrorKind::alreadyExists);
  fs::create_directory_symlink(root_, root_ / "folderLink");
  // Even with O_DIRECTORY the answer must be that this is a link, not that it is no folder.
  EXPECT_EQ(openNoFollow(root_ / "folderLink", O_RDONLY | O_DIRECTORY).error().kind, FileErrorKind::symbolicLink);
  EXPECT_EQ(content(root_ / "target"), "old");

  underUmasks([&](mode_t mask) {
    fs::path created = root_ / ("new" + std::to_string(mask));
    auto fd = openNoFollow(created, O_WRONLY | O_CREAT | O_EXCL);
    ASSERT_TRUE(fd);
    EXPECT_EQ(permissions(created), 0600u);
  });
}

TEST_F(FilesTest, ReadFileNoFollowRefusesWhatIsNotAPlainFile) {
  put(root_ / "target", "secret");
  fs::create_symlink(root_ / "target", root_ / "link");
  ASSERT_EQ(::mkfifo((root_ / "fifo").c_str(), 0600), 0);

  EXPECT_EQ(readFileNoFollow(root_ / "target", 100), "secret");
  EXPECT_EQ(readFileNoFollow(root_ / "link", 100).error().kind, FileErrorKind::symbolicLink);
  EXPECT_EQ(readFileNoFollow(root_, 100).error().kind, FileErrorKind::notRegularFile);
  // A FIFO with no writer would block a plain open forever.
  EXPECT_EQ(readFileNoFollow(root_ / "fifo", 100).error().kind, FileErrorKind::notRegularFile);
  EXPECT_EQ(readFileNoFollow(root_ / "missing", 100).error().kind, FileErrorKind::notFound);
}

TEST_F(FilesTest, ReadFileNoFollowCapsTheSize) {
  put(root_ / "empty", "");
  put(root_ / "ten", "0123456789");
  // The cap is inclusive: ten bytes pass a cap of 10 and fail at 9, and an empty file passes a cap
  // of 0.
  EXPECT_EQ(readFileNoFollow(root_ / "empty", 0), "");
  EXPECT_EQ(readFileNoFollow(root_ / "ten", 10), "0123456789");
  // Compares the whole error, so the errno stored beside the kind is checked too.
  EXPECT_EQ(readFileNoFollow(root_ / "ten", 9).error(), (FileError{FileErrorKind::tooLarge, EFBIG}));
  EXPECT_EQ(readFileNoFollow(root_ / "ten", 0).error().kind, FileErrorKind::tooLarge);

  // 204807 bytes: an odd length, so it is no multiple of an even chunk size and the last read is a
  // partial one.
  std::string big(200 * 1024 + 7, 'b');  // several read chunks
  put(root_ / "big", big);
  EXPECT_EQ(readFileNoFollow(root_ / "big", big.size()), big);
  EXPECT_EQ(readFileNoFollow(root_ / "big", big.size() - 1).error().kind, FileErrorKind::tooLarge);
}

TEST_F(FilesTest, WriteFileAtomicallyCreatesAndReplaces) {
  underUmasks([&](mode_t mask) {
    // to_string prints the mask in decimal, 022 as 18 and 077 as 63, which gives the two names in
    // the listing at the end.
    fs::path file = root_ / ("settings" + std::to_string(mask) + ".json");
    ASSERT_TRUE(writeFileAtomically(file, "first"));
    EXPECT_EQ(permissions(file), 0600u);
    ASSERT_TRUE(writeFileAtomically(file, "second, longer"));
    EXPECT_EQ(content(file), "second, longer");
    // Replacing with nothing must leave an empty file, with no tail of the longer content before
    // it.
    ASSERT_TRUE(writeFileAtomically(file, ""));
    EXPECT_EQ(content(file), "");
  });
  // No temporary left behind.
  EXPECT_EQ(folderEntries(root_), (std::vector<std::string>{"settings18.json", "settings63.json"}));
}

TEST_F(FilesTest, WriteFileAtomicallyReplacesALinkNotItsTarget) {
  put(root_ / "target", "kept");
  fs::create_symlink(root_ / "target", root_ / "link");
  // The new file takes over the name "link" itself; writing through the link would have changed
  // "target".
  ASSERT_TRUE(writeFileAtomically(root_ / "link", "new"));
  EXPECT_FALSE(fs::is_symlink(root_ / "link"));
  EXPECT_EQ(content(root_ / "link"), "new");
  EXPECT_EQ(content(root_ / "target"), "kept");
}

TEST_F(FilesTest, FailedAtomicWriteLeavesNoTemporary) {
  ASSERT_TRUE(createFolder(root_ / "folder"));
  put(root_ / "folder" / "inside", "x");
  // A folder in the way is refused even though it could not be replaced by a file anyway; the two
  // exact listings would show a temporary left beside it or inside it.
  EXPECT_EQ(kindOf(writeFileAtomically(root_ / "folder", "bytes")), FileErrorKind::notRegularFile);
  EXPECT_EQ(folderEntries(root_), (std::vector<std::string>{"folder"}));
  EXPECT_EQ(folderEntries(root_ / "folder"), (std::vector<std::string>{"inside"}));

  // A missing parent is an error; it is not created on the way.
  EXPECT_EQ(kindOf(writeFileAtomically(root_ / "missing" / "file", "bytes")), FileErrorKind::notFound);
}

// A file-size limit makes the write itself fail, even for root.
TEST_F(FilesTest, FailedAtomicWriteKeepsTheOldFile) {
  fs::path file = root_ / "notes.json";
  ASSERT_TRUE(writeFileAtomically(file, "old content"));

  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // By default SIGXFSZ ends the process. Ignored, it lets the write past the limit fail with EFBIG
  // instead.
  auto savedSignal = ::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  // Only the soft limit is lowered: a process without privileges may raise that again up to the
  // hard limit, but could not restore a lowered hard one. 4096 bytes is far below the 64 KiB
  // written next.
  small.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // The result is kept and judged after the limit is lifted, so that the checks do not run under
  // it.
  auto result = writeFileAtomically(file, std::string(64 * 1024, 'n'));
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, savedSignal);

  EXPECT_EQ(kindOf(result), FileErrorKind::tooLarge);
  EXPECT_EQ(content(file), "old content");
  EXPECT_EQ(folderEntries(root_), (std::vector<std::string>{"notes.json"}));
}

TEST_F(FilesTest, CreateFileExclusively) {
  underUmasks([&](mode_t mask) {
    fs::path file = root_ / ("new" + std::to_string(mask));
    ASSERT_TRUE(createFileExclusively(file, "one"));
    EXPECT_EQ(permissions(file), 0600u);
    // The refused second call must not touch the file, which still holds "one".
    EXPECT_EQ(kindOf(createFileExclusively(file, "two")), FileErrorKind::alreadyExists);
    EXPECT_EQ(content(file), "one");
  });
  // A dangling link must not lead to a file created where it points.
  fs::create_symlink(root_ / "elsewhere", root_ / "dangling");
  EXPECT_EQ(kindOf(createFileExclusively(root_ / "dangling", "x")), FileErrorKind::alreadyExists);
  EXPECT_FALSE(fs::exists(root_ / "elsewhere"));
}

TEST_F(FilesTest, RemoveFileNoFollowRemovesTheNameOnly) {
  put(root_ / "target", "kept");
  fs::create_symlink(root_ / "target", root_ / "link");
  ASSERT_TRUE(createFolder(root_ / "folder"));

  ASSERT_TRUE(removeFileNoFollow(root_ / "link"));
  EXPECT_FALSE(fs::is_symlink(root_ / "link"));
  EXPECT_EQ(content(root_ / "target"), "kept");
  EXPECT_EQ(kindOf(removeFileNoFollow(root_ / "link")), FileErrorKind::notFound);
  // Folders are refused, even empty ones like this.
  EXPECT_EQ(kindOf(removeFileNoFollow(root_ / "folder")), FileErrorKind::notRegularFile);
  EXPECT_TRUE(fs::is_directory(root_ / "folder"));
  ASSERT_TRUE(removeFileNoFollow(root_ / "target"));
  EXPECT_FALSE(fs::exists(root_ / "target"));
}

TEST_F(FilesTest, FolderEntriesAreSortedNames) {
  for (auto name : {"b", ".hidden", "a", "B", "\xc3\xa9"}) put(root_ / name, "");
  ASSERT_TRUE(createFolder(root_ / "sub"));
  // The order is by byte value, not by locale: "." is 0x2E, "B" 0x42, "a" 0x61, and the last name
  // starts with 0xC3. Hidden files and subfolders are listed too.
  EXPECT_EQ(folderEntries(root_), (std::vector<std::string>{".hidden", "B", "a", "b", "sub", "\xc3\xa9"}));
  // An empty folder gives an empty list, without "." and "..", and is no error.
  EXPECT_EQ(folderEntries(root_ / "sub"), std::vector<std::string>{});
  EXPECT_EQ(folderEntries(root_ / "missing").error().kind, FileErrorKind::notFound);
  EXPECT_EQ(folderEntries(root_ / "a").error().kind, FileErrorKind::notAFolder);
}

}  // namespace
}  // namespace nuvaro::platform
