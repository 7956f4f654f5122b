#include "platform/sql/database_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include "platform/testing/temporary_folder.h"

namespace nuvaro::platform {
namespace {

// Passes SQL errors on instead of throwing, so it can serve directly as the body of a read and be
// called inside a write.
std::expected<std::int64_t, SqlError> countRows(Connection& db) {
  auto statement = db.prepare("SELECT count(*) FROM t");
  if (!statement) return std::unexpected(statement.error());
  auto row = statement->fetchOne([](Statement& r) { return r.int64(0); });
  if (!row) return std::unexpected(row.error());
  return row->value_or(0);
}

std::expected<std::int64_t, SqlError> pragmaValue(Connection& db, const char* pragma) {
  auto statement = db.prepare(std::string("PRAGMA ") + pragma);
  if (!statement) return std::unexpected(statement.error());
  auto row = statement->fetchOne([](Statement& r) { return r.int64(0); });
  if (!row) return std::unexpected(row.error());
  return row->value_or(-1);
}

// Opens a pool limited to two readers and creates table t through its writer.
class DatabasePoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PoolOptions options;
    options.readerCount = 2;
    // The callback keeps a pointer to the fixture and can run later, on whichever thread first
    // needs a new reader. That is why the counter is atomic.
    options.setUp = [this](Connection& c) {
      ++setUps;
      return c.execute("PRAGMA secure_delete = ON");
    };
    auto opened = DatabasePool::open(folder / "pool.sqlite", options);
    ASSERT_TRUE(opened) << opened.error().message;
    pool = std::move(*opened);
    ASSERT_TRUE(pool->write([](Connection& c) { return c.execute("CREATE TABLE t (id INTEGER PRIMARY KEY, v INTEGER)"); }));
  }

  platform::testing::TemporaryFolder folder;
  // Declared before pool, so the counter outlives the pool whose callback increments it.
  std::atomic<int> setUps = 0;
  std::unique_ptr<DatabasePool> pool;
};

TEST_F(DatabasePoolTest, EveryConnectionIsSetUpAndReadersSeeCommittedWrites) {
  EXPECT_EQ(setUps, 1);  // the writer; readers open when first needed
  ASSERT_TRUE(pool->write([](Connection& c) { return c.run("INSERT INTO t (v) VALUES (1)"); }));
  EXPECT_EQ(pool->read(countRows).value(), 1);
  // The first read opened one reader: writer plus reader makes 2.
  EXPECT_EQ(setUps, 2);

  // Two reads at once need two reader connections; both are set up.
  std::promise<void> firstInside;
  // The first read signals that it is inside and then waits, holding its reader. The second read
  // can therefore not borrow that connection and must open another.
  std::promise<void> release;
  auto first = std::async(std::launch::async, [&] {
    return pool->read([&](Connection& c) -> std::expected<std::int64_t, SqlError> {
      firstInside.set_value();
      release.get_future().wait();
      return pragmaValue(c, "secure_delete");
    });
  });
  firstInside.get_future().wait();
  auto second = pool->read([](Connection& c) { return pragmaValue(c, "secure_delete"); });
  // Released only after the second read has finished, which proves that the two overlapped. If
  // readers excluded each other, the second read would never return and this line would not be
  // reached.
  release.set_value();
  EXPECT_EQ(first.get().value(), 1);
  EXPECT_EQ(second.value(), 1);
  // One writer and two readers give 3.
  EXPECT_EQ(setUps, 3);
  EXPECT_EQ(pool->barrierWriteWithoutTransaction([](Connection& c) { return pragmaValue(c, "secure_delete"); }).value(), 1);
  EXPECT_EQ(pool->barrierWriteWithoutTransaction([](Connection& c) { return pragmaValue(c, "foreign_keys"); }).value(), 1);
  EXPECT_EQ(pool->read([](Connection& c) { return pragmaValue(c, "query_only"); }).value(), 1);
}

TEST_F(DatabasePoolTest, WritesFromManyThreadsAreSerialised) {
  std::vector<std::thread> writers;
  for (int w = 0; w < 6; ++w) {
    writers.emplace_back([&] {
      for (int i = 0; i < 30; ++i) {
        // Read-modify-write: lost updates would show if two writes overlapped.
        auto written = pool->write([](Connection& c) -> std::expected<void, SqlError> {
          // If two writes overlapped, both could read the same count, say 7, and both insert 8.
          // The total would still be right, but the number of distinct values would fall short.
          auto n = countRows(c);
          if (!n) return std::unexpected(n.error());
          return c.run("INSERT INTO t (v) VALUES (?)", *n + 1);
        });
        EXPECT_TRUE(written) << written.error().message;
        // Six threads share two readers, so a read may find both busy and must still succeed.
        auto read = pool->read(countRows);
        EXPECT_TRUE(read) << read.error().message;
      }
    });
  }
  for (auto& writer : writers) writer.join();
  // 6 threads times 30 inserts make 180 rows, and the distinct count below must match it.
  EXPECT_EQ(pool->read(countRows).value(), 180);
  auto distinct = pool->read([](Connection& c) {
    return c.prepare("SELECT count(DISTINCT v) FROM t").value().fetchOne([](Statement& r) { return r.int64(0); });
  });
  EXPECT_EQ(distinct.value(), std::optional<std::int64_t>(180));
}

// A nested write that waited for its turn would wait for its own thread and never finish, so each
// combination must fail at once instead.
TEST_F(DatabasePoolTest, NestedAccessOnOneThreadIsRefused) {
  auto outer = pool->write([&](Connection& c) -> std::expected<void, SqlError> {
    EXPECT_EQ(pool->write([](Connection&) {}).error().kind, SqlErrorKind::nestedTransaction);
    EXPECT_EQ(pool->read(countRows).error().kind, SqlErrorKind::nestedTransaction);
    EXPECT_EQ(pool->barrierWriteWithoutTransaction([](Connection&) {}).error().kind, SqlErrorKind::nestedTransaction);
    return c.run("INSERT INTO t (v) VALUES (1)");
  });
  EXPECT_TRUE(outer);
  // Even a read within a read is refused, although the pool could open a second reader for it.
  auto outerRead = pool->read([&](Connection&) -> std::expected<void, SqlError> {
    EXPECT_EQ(pool->read(countRows).error().kind, SqlErrorKind::nestedTransaction);
    EXPECT_EQ(pool->write([](Connection&) {}).error().kind, SqlErrorKind::nestedTransaction);
    return {};
  });
  EXPECT_TRUE(outerRead);
  // The pool is usable afterwards from the same thread.
  EXPECT_EQ(pool->read(countRows).value(), 1);
}

TEST_F(DatabasePoolTest, ReadersCannotWrite) {
  auto attempt = pool->read([](Connection& c) { return c.run("INSERT INTO t (v) VALUES (1)"); });
  ASSERT_FALSE(attempt);
  EXPECT_EQ(attempt.error().kind, SqlErrorKind::readOnly);
}

TEST(SerialDatabaseTest, ReadOnlyReaderSeesTheWritersCommitsAndNeverCreatesAFile) {
  platform::testing::TemporaryFolder folder;
  auto missing = SerialDatabase::open(folder / "none.sqlite", OpenMode::readOnly);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, SqlErrorKind::cannotOpen);
  EXPECT_FALSE(std::filesystem::exists(folder / "none.sqlite"));

  auto pool = DatabasePool::open(folder / "db.sqlite").value();
  ASSERT_TRUE(pool->write([](Connection& c) { return c.execute("CREATE TABLE t (v); INSERT INTO t VALUES (1)"); }));
  ConnectionOptions options;
  // Sets how long SQLite keeps retrying on a locked file before it reports busy, which matters
  // because the pool has the same file open.
  options.busyTimeoutMilliseconds = 3000;
  auto reader = SerialDatabase::open(folder / "db.sqlite", OpenMode::readOnly, options);
  ASSERT_TRUE(reader) << reader.error().message;
  EXPECT_EQ((*reader)->read(countRows).value(), 1);
  ASSERT_TRUE(pool->write([](Connection& c) { return c.run("INSERT INTO t VALUES (2)"); }));
  EXPECT_EQ((*reader)->read(countRows).value(), 2);
  // The inner error is returned by the outer body and so becomes the outer result.
  auto nested = (*reader)->read([&](Connection&) { return (*reader)->read(countRows); });
  EXPECT_EQ(nested.error().kind, SqlErrorKind::nestedTransaction);

  // With the host gone, its last close removed the -wal and -shm files; a
  // later read-only opening must still read the file.
  reader->reset();
  // The pool is closed last on purpose: a read-only connection that closed last could not write
  // the log back into the database file and delete it.
  pool.reset();
  EXPECT_FALSE(std::filesystem::exists(folder / "db.sqlite-wal"));
  auto later = SerialDatabase::open(folder / "db.sqlite", OpenMode::readOnly, options);
  ASSERT_TRUE(later) << later.error().message;
  // Both rows are found without the log, so they had reached the main file when the pool closed.
  EXPECT_EQ((*later)->read(countRows).value(), 2);
}

}  // namespace
}  // namespace nuvaro::platform
