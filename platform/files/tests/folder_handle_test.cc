/*
 * Tests a handle that stands for an open folder and reaches the items in it by single names. The
 * tests first open a handle, then arrange or swap things behind its back through ordinary paths,
 * and finally compare what the handle reports with what is on disk. Links are planted at the
 * folder's path, at names inside it and deep in trees to be removed, with content outside that
 * must survive. The last test uses two handles together to move a file between folders.
 */
#include "platform/files/folder_handle.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/testing/temporary_folder.h"

namespace nuvaro::platform {
namespace {

namespace fs = std::filesystem;
using Missing = FolderHandle::Missing;

// A template because the calls return different value types. Success gives the enum's zero value,
// so error() is never called on a result that holds none.
template <class T>
FileErrorKind kindOf(const std::expected<T, FileError>& result) {
  return result ? FileErrorKind{} : result.error().kind;
}

// A failure here is silent, and an existing link would be followed, so call it with names that are
// not links.
void put(const fs::path& file, const std::string& bytes) { std::ofstream(file, std::ios::binary) << bytes; }

// A file that cannot be opened reads as "", so compare with text that is not empty, or a missing
// file would pass.
std::string content(const fs::path& file) {
  std::ifstream stream(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(stream), {});
}

mode_t permissions(const fs::path& path) {
  struct stat status {};
  // lstat, so that a link would be measured itself and not its target.
  EXPECT_EQ(::lstat(path.c_str(), &status), 0);
  return status.st_mode & 07777;
}

class FolderHandleTest : public ::testing::Test {
 protected:
  testing::TemporaryFolder root_;
};

TEST_F(FolderHandleTest, OpensOnlyRealFoldersAndMakesMissingOnesOwnerOnly) {
  auto made = FolderHandle::open(root_ / "a/b", Missing::create);
  ASSERT_TRUE(made);
  EXPECT_EQ(permissions(root_ / "a/b"), 0700u);
  // The name is looked up in the open folder a/b, so the new one appears at a/b/logs.
  auto sub = made->folder("logs", Missing::create);
  ASSERT_TRUE(sub);
  EXPECT_EQ(permissions(root_ / "a/b/logs"), 0700u);
  EXPECT_TRUE(made->folder("logs", Missing::create));  // existing is fine

  fs::create_directory_symlink(root_ / "a", root_ / "link");
  fs::create_directory_symlink(root_ / "a", root_ / "a/b/inner-link");
  put(root_ / "file", "x");
  EXPECT_EQ(kindOf(FolderHandle::open(root_ / "link", Missing::fail)), FileErrorKind::symbolicLink);
  // Missing::create makes only what is absent; a link already there is refused just as with
  // Missing::fail.
  EXPECT_EQ(kindOf(FolderHandle::open(root_ / "link", Missing::create)), FileErrorKind::symbolicLink);
  EXPECT_EQ(kindOf(FolderHandle::open(root_ / "file", Missing::fail)), FileErrorKind::notAFolder);
  EXPECT_EQ(kindOf(FolderHandle::open(root_ / "missing", Missing::fail)), FileErrorKind::notFound);
  EXPECT_FALSE(fs::exists(root_ / "missing"));
  EXPECT_EQ(kindOf(made->folder("inner-link", Missing::create)), FileErrorKind::symbolicLink);
  EXPECT_EQ(kindOf(made->folder("absent", Missing::fail)), FileErrorKind::notFound);

  // None of these names one item directly inside the folder: "" and "." mean the folder itself,
  // ".." its parent, and a slash leads elsewhere. The last is built with its length of 3, since a
  // C call would stop at the NUL and act on "a".
  for (const std::string& name : std::vector<std::string>{"", ".", "..", "x/y", "/etc", std::string("a\0b", 3)}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(kindOf(made->folder(name, Missing::create)), FileErrorKind::invalidName);
    EXPECT_EQ(kindOf(made->createFile(name, "x")), FileErrorKind::invalidName);
    EXPECT_EQ(kindOf(made->readFile(name, 10)), FileErrorKind::invalidName);
    EXPECT_EQ(kindOf(made->removeItem(name)), FileErrorKind::invalidName);
    // There is no "x" in the folder, so getting invalidName and not notFound shows that the new
    // name is checked before the source is looked for.
    EXPECT_EQ(kindOf(made->rename("x", name)), FileErrorKind::invalidName);
  }
}

TEST_F(FolderHandleTest, RefusesAFolderOfAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a folder away";
  fs::create_directory(root_ / "theirs");
  ASSERT_EQ(::chown((root_ / "theirs").c_str(), 4242, 4242), 0);
  // Root passes ordinary permission checks, so the refusal can only come from comparing the owner.
  EXPECT_EQ(kindOf(FolderHandle::open(root_ / "theirs", Missing::fail)), FileErrorKind::permissionDenied);
  auto root = FolderHandle::open(root_.path(), Missing::fail);
  ASSERT_TRUE(root);
  // The same rule holds for a subfolder reached through a handle that is itself fine.
  EXPECT_EQ(kindOf(root->folder("theirs", Missing::fail)), FileErrorKind::permissionDenied);
}

// Once open, the handle is the folder: replacing its path by a link to
// somewhere else changes nothing about where files go.
TEST_F(FolderHandleTest, OperationsFollowTheOpenFolderNotItsPath) {
  auto folder = FolderHandle::open(root_ / "data", Missing::create);
  ASSERT_TRUE(folder);
  fs::create_directory(root_ / "victim");
  fs::rename(root_ / "data", root_ / "moved");
  // From here the path "data" leads to "victim", so an operation that looked the path up again
  // would leave a file there. The check at the end that "victim" is empty would catch it.
  fs::create_directory_symlink(root_ / "victim", root_ / "data");

  ASSERT_TRUE(folder->createFile("new.json", "one"));
  EXPECT_EQ(kindOf(folder->createFile("new.json", "two")), FileErrorKind::alreadyExists);
  ASSERT_TRUE(folder->replaceFile("settings.json", "a"));
  ASSERT_TRUE(folder->replaceFile("settings.json", "b"));
  ASSERT_TRUE(folder->rename("new.json", "renamed.json"));
  EXPECT_EQ(folder->readFile("renamed.json", 10), "one");
  // "one" has three bytes, one over the cap of 2.
  EXPECT_EQ(kindOf(folder->readFile("renamed.json", 2)), FileErrorKind::tooLarge);
  // No mode is given with O_CREAT; the file must still come out as 0600, checked below.
  auto appended = folder->openFile("log", O_WRONLY | O_CREAT | O_APPEND);
  ASSERT_TRUE(appended);
  ASSERT_EQ(::write(appended->get(), "x", 1), 1);

  // The exact listing also shows that the two replacements left no temporary behind.
  EXPECT_EQ(folder->entries(), (std::vector<std::string>{"log", "renamed.json", "settings.json"}));
  EXPECT_EQ(content(root_ / "moved/settings.json"), "b");
  EXPECT_EQ(permissions(root_ / "moved/renamed.json"), 0600u);
  EXPECT_EQ(permissions(root_ / "moved/log"), 0600u);
  EXPECT_TRUE(fs::is_empty(root_ / "victim"));
}

TEST_F(FolderHandleTest, NamesThatAreLinksAreNeverFollowed) {
  auto folder = FolderHandle::open(root_ / "data", Missing::create);
  ASSERT_TRUE(folder);
  put(root_ / "target", "kept");
  fs::create_symlink(root_ / "target", root_ / "data/link");
  // Nothing writes to this FIFO, so a plain blocking open for reading would hang the test.
  ASSERT_EQ(::mkfifo((root_ / "data/fifo").c_str(), 0600), 0);

  EXPECT_EQ(kindOf(folder->readFile("link", 100)), FileErrorKind::symbolicLink);
  EXPECT_EQ(kindOf(folder->openFile("link", O_WRONLY | O_APPEND)), FileErrorKind::symbolicLink);
  // Creating is exclusive, so the link counts as a taken name and the error is alreadyExists, not
  // symbolicLink.
  EXPECT_EQ(kindOf(folder->createFile("link", "x")), FileErrorKind::alreadyExists);
  EXPECT_EQ(kindOf(folder->readFile("fifo", 100)), FileErrorKind::notRegularFile);
  EXPECT_EQ(folder->itemKind("link"), FolderHandle::ItemKind::symbolicLink);
  EXPECT_EQ(folder->itemKind("fifo"), FolderHandle::ItemKind::other);
  EXPECT_EQ(kindOf(folder->itemKind("absent")), FileErrorKind::notFound);
  // Removing is the one operation here that accepts a link, because it acts on the name alone.
  ASSERT_TRUE(folder->removeFile("link"));
  EXPECT_EQ(content(root_ / "target"), "kept");
}

TEST_F(FolderHandleTest, RemovalWalksFoldersAndLeavesWhatLinksPointTo) {
  fs::create_directories(root_ / "outside/deep");
  put(root_ / "outside/deep/kept", "kept");
  auto folder = FolderHandle::open(root_ / "data", Missing::create);
  ASSERT_TRUE(folder);
  fs::create_directories(root_ / "data/tree/a/b");
  put(root_ / "data/tree/a/b/file", "x");
  put(root_ / "data/tree/top", "x");
  // The removal has to unlink this one and not descend into it, or "outside/deep/kept" would be
  // deleted.
  fs::create_directory_symlink(root_ / "outside", root_ / "data/tree/a/folder-link");
  fs::create_symlink(root_ / "outside/deep/kept", root_ / "data/tree/file-link");
  put(root_ / "data/loose", "x");

  ASSERT_TRUE(folder->removeItem("tree"));
  // symlink_status does not follow links, so even a dangling link left under this name would count
  // as existing.
  EXPECT_FALSE(fs::exists(fs::symlink_status(root_ / "data/tree")));
  EXPECT_EQ(content(root_ / "outside/deep/kept"), "kept");
  EXPECT_EQ(kindOf(folder->removeItem("tree")), FileErrorKind::notFound);
  ASSERT_TRUE(folder->removeItem("loose"));

  fs::create_directories(root_ / "data/x/y");
  put(root_ / "data/z", "x");
  fs::create_directory_symlink(root_ / "outside", root_ / "data/w");
  // Empties the folder but keeps the folder itself, so the handle still stands for a folder that
  // has a name.
  ASSERT_TRUE(folder->removeContents());
  EXPECT_TRUE(fs::is_directory(root_ / "data"));
  EXPECT_TRUE(fs::is_empty(root_ / "data"));
  EXPECT_EQ(content(root_ / "outside/deep/kept"), "kept");
}

}  // namespace
}  // namespace nuvaro::platform

namespace nuvaro::platform {
namespace {

TEST(FolderHandleMoves, MovesWithoutReplacingAndKeepsTimesOfLinksThemselves) {
  testing::TemporaryFolder root;
  auto from = FolderHandle::open(root / "from", FolderHandle::Missing::create);
  auto to = FolderHandle::open(root / "to", FolderHandle::Missing::create);
  ASSERT_TRUE(from && to);
  ASSERT_TRUE(from->createFile("a", "one"));
  ASSERT_TRUE(to->createFile("taken", "kept"));
  // The refused move must leave both files as they were: "a" can still be moved next, and "taken"
  // still reads "kept".
  EXPECT_EQ(from->moveWithoutReplacing("a", *to, "taken").error().kind, FileErrorKind::alreadyExists);
  ASSERT_TRUE(from->moveWithoutReplacing("a", *to, "b"));
  EXPECT_EQ(to->readFile("b", 10), "one");
  EXPECT_EQ(to->readFile("taken", 10), "kept");
  // The move took the name "a" away from the source folder, so a second one finds nothing.
  EXPECT_EQ(from->moveWithoutReplacing("a", *to, "c").error().kind, FileErrorKind::notFound);
  EXPECT_EQ(to->itemSize("b"), 3u);

  const std::filesystem::path target = root / "target";
  std::ofstream(target) << "t";
  std::filesystem::create_symlink(target, root / "to" / "link");
  // The half second shows that fractions are kept. It is exact in binary floating point, so the
  // time read back can be compared with plain equality.
  const Date when = 800000000.5;
  ASSERT_TRUE(to->setModificationTime("link", when));
  EXPECT_EQ(to->modificationTime("link"), when);
  // "target" lies in the top folder, outside both handles, and a handle takes only single names,
  // so a third one is needed to read its time.
  auto top = FolderHandle::open(root.path(), FolderHandle::Missing::fail);
  ASSERT_TRUE(top);
  EXPECT_NE(top->modificationTime("target"), when);  // the link's own time, not its target's
}

}  // namespace
}  // namespace nuvaro::platform
