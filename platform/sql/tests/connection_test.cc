/*
 * Checks Connection against real SQLite files in a temporary folder: how it opens, how write and
 * read wrap a body in a transaction, and what comes back on failure. The fixture keeps one
 * writable connection with an empty table t, and tests about visibility open a second, read-only
 * connection on the same path, so two connections interleave within one thread. SQL failures
 * arrive as SqlError values whose kind is compared, while an exception thrown by a body passes
 * through write to the caller. The helpers turn unexpected errors into exceptions, which end the
 * test at once.
 */
#include "platform/sql/connection.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>

#include "platform/testing/temporary_folder.h"

namespace nuvaro::platform {
namespace {

// The table name is joined into the text because SQLite cannot bind an identifier as a parameter,
// so pass fixed names only. The last two value() calls unwrap first the SQL outcome and then the
// optional row, and throw if either is absent.
std::int64_t count(Connection& db, const char* table = "t") {
  auto statement = db.prepare(std::string("SELECT count(*) FROM ") + table);
  return statement.value().fetchOne([](Statement& row) { return row.int64(0); }).value().value();
}

// Throws instead of asserting because GoogleTest's ASSERT macros work only in functions returning
// void. The connection is moved out of the result to the caller.
Connection openOrFail(const std::filesystem::path& path, OpenMode mode, ConnectionOptions options = {}) {
  auto opened = Connection::open(path, mode, options);
  if (!opened) throw std::runtime_error(opened.error().message);
  return std::move(*opened);
}

// Gives each test a fresh database file and an open writable connection in write-ahead mode.
class ConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ConnectionOptions options;
    // With a write-ahead log a writer can commit while another connection holds a read transaction
    // open. With a rollback journal, the commit inside ReadIsOneSnapshot would be blocked by that
    // reader.
    options.writeAheadLog = true;
    db.emplace(openOrFail(path, OpenMode::readWriteCreate, options));
    ASSERT_TRUE(db->execute("CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT NOT NULL)"));
  }

  platform::testing::TemporaryFolder folder;
  // Member order matters: path is built from folder, and db, declared last, is destroyed first, so
  // the connection closes before folder goes away.
  std::filesystem::path path = folder / "db.sqlite";
  std::optional<Connection> db;
};

TEST_F(ConnectionTest, FailedWriteRollsBackEverything) {
  // This committed row gets id 1 and is the state that each failed write below has to restore.
  ASSERT_TRUE(db->run("INSERT INTO t (v) VALUES ('kept')"));

  // Two statements succeed before the third fails, so there is real work to undo. The UPDATE also
  // alters the row committed earlier, which a row count alone would not reveal.
  auto failed = db->write([](Connection& c) -> std::expected<void, SqlError> {
    if (auto r = c.run("INSERT INTO t (v) VALUES ('a')"); !r) return r;
    if (auto r = c.run("UPDATE t SET v = 'changed'"); !r) return r;
    return c.run("INSERT INTO t (v) VALUES (NULL)");  // NOT NULL fails
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, SqlErrorKind::constraint);

  // A check of the caller's own, with its own error type.
  struct Refused {
    // An error type other than SqlError, to show that a body may fail with a type of the caller's
    // choosing.
    explicit Refused(SqlError e) : sql(std::move(e)) {}
    std::optional<SqlError> sql;
  };
  // The rollback here has to follow from the returned error alone, with no failing SQL statement
  // behind it.
  auto refused = db->write([](Connection& c) -> std::expected<int, Refused> {
    (void)c.run("DELETE FROM t");
    return std::unexpected(Refused(layerError(SqlErrorKind::other, "no")));
  });
  EXPECT_FALSE(refused);

  // The third way to leave a body: the exception must undo the DELETE and still reach the caller
  // unchanged in type.
  EXPECT_THROW(db->write([](Connection& c) {
    (void)c.run("DELETE FROM t");
    throw std::runtime_error("caller's exception");
  }),
               std::runtime_error);

  EXPECT_FALSE(db->isInTransaction());
  // One row rules out a surviving DELETE or INSERT, and the text 'kept' rules out a surviving
  // UPDATE.
  EXPECT_EQ(count(*db), 1);
  auto value = db->prepare("SELECT v FROM t").value().fetchOne([](Statement& r) { return r.text("v"); });
  EXPECT_EQ(value.value(), std::optional<std::string>("kept"));

  auto committed = db->write([](Connection& c) -> std::expected<std::int64_t, SqlError> {
    if (auto r = c.run("INSERT INTO t (v) VALUES ('b')"); !r) return std::unexpected(r.error());
    return c.lastInsertRowID();
  });
  // The id is 2 although 'a' was inserted earlier: without AUTOINCREMENT SQLite takes the largest
  // existing id plus one, and the rollback left 1 as the largest.
  EXPECT_EQ(committed.value(), 2);
  EXPECT_EQ(count(*db), 2);
}

TEST_F(ConnectionTest, FailedCommitRollsBack) {
  ASSERT_TRUE(db->execute(
      "CREATE TABLE parent (id TEXT PRIMARY KEY);"
      "CREATE TABLE child (parent_id TEXT REFERENCES parent(id) DEFERRABLE INITIALLY DEFERRED)"));
  // The INSERT itself succeeds, so the body reports success and the error can come only from
  // ending the transaction. This relies on foreign keys being enforced on the connection.
  auto result = db->write([](Connection& c) { return c.run("INSERT INTO child VALUES ('missing')"); });
  ASSERT_FALSE(result);  // the deferred foreign key fails at COMMIT
  EXPECT_EQ(result.error().kind, SqlErrorKind::constraint);
  // SQLite leaves the transaction open when COMMIT is refused for a deferred key, so write has to
  // roll back explicitly. Otherwise the connection would stay in a transaction with the orphan row
  // visible.
  EXPECT_FALSE(db->isInTransaction());
  EXPECT_EQ(count(*db, "child"), 0);
}

TEST_F(ConnectionTest, NestedTransactionsAreRefused) {
  // The inner calls use the same connection as the outer one. They must be turned away before they
  // begin, commit or roll back anything, or the outer INSERT would be affected.
  auto outer = db->write([](Connection& c) -> std::expected<void, SqlError> {
    auto innerWrite = c.write([](Connection&) {});
    auto innerRead = c.read([](Connection&) { return 1; });
    EXPECT_EQ(innerWrite.error().kind, SqlErrorKind::nestedTransaction);
    EXPECT_EQ(innerRead.error().kind, SqlErrorKind::nestedTransaction);
    return c.run("INSERT INTO t (v) VALUES ('outer')");
  });
  EXPECT_TRUE(outer);
  EXPECT_EQ(count(*db), 1);  // the outer transaction was not disturbed
}

TEST_F(ConnectionTest, ReadIsOneSnapshot) {
  ASSERT_TRUE(db->run("INSERT INTO t (v) VALUES ('first')"));
  Connection reader = openOrFail(path, OpenMode::readOnly);

  // Writing through db inside this body is not nesting, because db and reader are separate
  // connections. The first count, the commit and the second count must stay in this order for the
  // test to mean anything.
  auto seen = reader.read([&](Connection& r) -> std::expected<std::pair<std::int64_t, std::int64_t>, SqlError> {
    std::int64_t before = count(r);
    auto written = db->write([](Connection& w) { return w.run("INSERT INTO t (v) VALUES ('second')"); });
    if (!written) return std::unexpected(written.error());
    return std::pair{before, count(r)};
  });
  ASSERT_TRUE(seen) << seen.error().message;
  EXPECT_EQ(seen->first, 1);
  EXPECT_EQ(seen->second, 1);  // the write committed meanwhile is not visible
  EXPECT_EQ(reader.read([](Connection& r) { return count(r); }).value(), 2);
}

TEST_F(ConnectionTest, SnapshotIsTakenWhenTheReadBegins) {
  // A plain BEGIN in SQLite is deferred and fixes its snapshot only at the first read. So read has
  // to touch the database before calling the body; otherwise the count here would be 1 instead of
  // 0.
  Connection reader = openOrFail(path, OpenMode::readOnly);
  // The body's first statement comes after the concurrent commit; it must
  // still see the state from the start of the read.
  auto seen = reader.read([&](Connection& r) -> std::expected<std::int64_t, SqlError> {
    auto written = db->run("INSERT INTO t (v) VALUES ('late')");
    if (!written) return std::unexpected(written.error());
    return count(r);
  });
  EXPECT_EQ(seen.value(), 0);
}

TEST_F(ConnectionTest, ReadOnlyConnectionCannotWrite) {
  ASSERT_TRUE(db->run("INSERT INTO t (v) VALUES ('x')"));
  Connection reader = openOrFail(path, OpenMode::readOnly);
  EXPECT_TRUE(reader.isReadOnly());
  auto inserted = reader.run("INSERT INTO t (v) VALUES ('y')");
  ASSERT_FALSE(inserted);
  EXPECT_EQ(inserted.error().kind, SqlErrorKind::readOnly);
  // Only failure is checked here, not its kind, so it does not matter which step of write is
  // refused.
  auto inWrite = reader.write([](Connection& c) { return c.run("DELETE FROM t"); });
  EXPECT_FALSE(inWrite);
  EXPECT_EQ(count(*db), 1);
}

TEST_F(ConnectionTest, OpeningFailuresAreTyped) {
  const auto missing = folder / "missing.sqlite";
  // Neither mode may create the file, readWrite included; the check after the loop confirms that
  // no file was left behind.
  for (OpenMode mode : {OpenMode::readOnly, OpenMode::readWrite}) {
    auto opened = Connection::open(missing, mode);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().kind, SqlErrorKind::cannotOpen);
  }
  EXPECT_FALSE(std::filesystem::exists(missing));

  // The link points to a valid database, so the refusal is about the link as the last path
  // component, and it holds in the creating mode too.
  const auto link = folder / "link.sqlite";
  std::filesystem::create_symlink(path, link);
  for (OpenMode mode : {OpenMode::readOnly, OpenMode::readWriteCreate}) {
    auto opened = Connection::open(link, mode);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().kind, SqlErrorKind::cannotOpen);
  }
  // A linked folder on the way to the file is fine (a linked home or data folder).
  const auto linkedFolder = folder / "linked";
  std::filesystem::create_directory_symlink(path.parent_path(), linkedFolder);
  EXPECT_TRUE(Connection::open(linkedFolder / path.filename(), OpenMode::readOnly));

  const auto text = folder / "notes.txt";
  // The temporary stream is destroyed at the end of this statement, so the text is flushed to disk
  // before the opening below. SQLite reads a file lazily, so open must access it to report the
  // problem this early.
  std::ofstream(text) << "this is not a database, only some text long enough to fill a header";
  auto opened = Connection::open(text, OpenMode::readOnly);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().kind, SqlErrorKind::notADatabase);

  // The creating mode makes the database file but not its parent folder.
  auto noFolder = Connection::open(folder / "absent" / "db.sqlite", OpenMode::readWriteCreate);
  ASSERT_FALSE(noFolder);
  EXPECT_EQ(noFolder.error().kind, SqlErrorKind::cannotOpen);
}

TEST_F(ConnectionTest, SetUpRunsBeforeFirstUseAndItsFailureFailsTheOpening) {
  auto opened = Connection::open(path, OpenMode::readOnly, [](Connection& c) { return c.execute("PRAGMA secure_delete = ON"); });
  ASSERT_TRUE(opened);
  EXPECT_TRUE(opened->foreignKeysEnabled().value());
  auto secure = opened->prepare("PRAGMA secure_delete").value().fetchOne([](Statement& r) { return r.int64(0); });
  EXPECT_EQ(secure.value(), std::optional<std::int64_t>(1));

  // The callback's error becomes the result of open, so the caller never receives a half-prepared
  // connection.
  auto failing = Connection::open(path, OpenMode::readOnly, [](Connection& c) { return c.execute("NOT SQL"); });
  ASSERT_FALSE(failing);
  EXPECT_EQ(failing.error().kind, SqlErrorKind::other);
}

// For example, a file created with mode 0666 under this umask would end up as 0444, while 0600 is
// expected.
TEST(ConnectionFileTest, NewFilesAreOwnerOnlyWhateverTheUmask) {
  platform::testing::TemporaryFolder folder;
  const auto path = folder / "private.sqlite";
  // A umask that would take the owner's write bit and leave the group's
  // read bit is not allowed to decide the database's mode.
  mode_t previous = ::umask(0222);
  ConnectionOptions options;
  options.writeAheadLog = true;
  auto opened = Connection::open(path, OpenMode::readWriteCreate, options);
  // Writing a table makes SQLite create the log and shared-memory files while the odd umask is
  // still in force. The result is dropped here because the umask belongs to the whole process and
  // must be restored before an assertion can leave the test.
  if (opened) (void)opened->execute("CREATE TABLE t (x); INSERT INTO t VALUES (1)");
  ::umask(previous);
  ASSERT_TRUE(opened) << opened.error().message;
  // The connection must still be open here, since closing the last one normally removes the two
  // side files.
  for (const char* suffix : {"", "-wal", "-shm"}) {
    struct stat info {};
    ASSERT_EQ(::stat((path.string() + suffix).c_str(), &info), 0) << suffix;
    // The mask drops the file-type bits of st_mode and leaves just the permissions.
    EXPECT_EQ(info.st_mode & 0777, 0600u) << suffix;
  }
  auto journal = opened->prepare("PRAGMA journal_mode").value().fetchOne([](Statement& r) { return r.text(0); });
  EXPECT_EQ(journal.value(), std::optional<std::string>("wal"));
}

}  // namespace
}  // namespace nuvaro::platform
