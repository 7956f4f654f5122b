/*
 * Checks that Migrator applies named migrations in registration order, each in its own
 * transaction, and records their identifiers in a registry table inside the database. Registering
 * only builds a list; migrate compares it with the registry and runs what is missing, stopping at
 * the first failure. The tests follow this from two sides, through a log filled by the bodies and
 * through the registry and tables left in the file. Foreign key enforcement is followed too, since
 * it is switched off around each migration and must be back on afterwards.
 */
#include "platform/sql/migrator.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/testing/temporary_folder.h"

namespace nuvaro::platform {
namespace {

// Logs the name before running the SQL, so a migration that fails still appears in the log. The
// body owns its text, but log is a bare pointer that must outlive the migrator; null turns logging
// off.
Migrator::Body sql(std::string text, std::vector<std::string>* log = nullptr, std::string name = {}) {
  return [text = std::move(text), log, name = std::move(name)](Connection& c) -> std::expected<void, SqlError> {
    if (log) log->push_back(name);
    return c.execute(text);
  };
}

// Returns a sorted set, so it shows which migrations were recorded but not their order; the tests
// use the log for that. An SQL error throws.
std::set<std::string> applied(Connection& c) { return Migrator::appliedIdentifiers(c).value(); }

// Starts each test with a database that has no tables, so the registry table is absent too.
class MigratorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = Connection::open(folder / "db.sqlite", OpenMode::readWriteCreate);
    ASSERT_TRUE(opened);
    db.emplace(std::move(*opened));
  }

  platform::testing::TemporaryFolder folder;
  std::optional<Connection> db;
};

TEST_F(MigratorTest, AppliesMissingMigrationsInOrderOnceAndRecordsThem) {
  EXPECT_TRUE(applied(*db).empty());  // no registry table yet
  // Asking for the applied identifiers must not create the table as a side effect.
  EXPECT_FALSE(db->tableExists(kMigrationRegistryTable).value());

  std::vector<std::string> log;
  Migrator migrator;
  // The second migration alters the table made by the first, so running them in the wrong order
  // would fail. Nothing runs until migrate is called.
  migrator.registerMigration("v1", sql("CREATE TABLE a (x)", &log, "v1"))
      .registerMigration("v2", sql("ALTER TABLE a ADD COLUMN y", &log, "v2"));
  EXPECT_FALSE(migrator.hasCompletedMigrations(*db).value());
  ASSERT_TRUE(migrator.migrate(*db));
  EXPECT_EQ(log, (std::vector<std::string>{"v1", "v2"}));
  EXPECT_EQ(applied(*db), (std::set<std::string>{"v1", "v2"}));
  EXPECT_TRUE(migrator.hasCompletedMigrations(*db).value());

  ASSERT_TRUE(migrator.migrate(*db));
  EXPECT_EQ(log.size(), 2u);  // nothing ran twice

  // A later build appends a migration: only that one runs.
  migrator.registerMigration("v3", sql("CREATE TABLE b (z)", &log, "v3"));
  EXPECT_EQ(migrator.identifiers(), (std::vector<std::string>{"v1", "v2", "v3"}));
  ASSERT_TRUE(migrator.migrate(*db));
  EXPECT_EQ(log, (std::vector<std::string>{"v1", "v2", "v3"}));
  EXPECT_FALSE(migrator.hasBeenSuperseded(*db).value());

  // An older build that knows only v1 sees a newer file.
  Migrator older;
  // The file holds v1, v2 and v3. It is superseded because v2 and v3 are unknown to this migrator,
  // yet completed because its single migration v1 is recorded. Both answers can be true at once,
  // so a caller has to ask both questions.
  older.registerMigration("v1", sql("CREATE TABLE a (x)"));
  EXPECT_TRUE(older.hasBeenSuperseded(*db).value());
  EXPECT_TRUE(older.hasCompletedMigrations(*db).value());
}

TEST_F(MigratorTest, FailingMigrationRollsBackWithItsRegistryRowAndStopsTheList) {
  std::vector<std::string> log;
  Migrator migrator;
  // In v2 the table and the row are made before the bad statement, so a rollback has something to
  // undo. v1 was committed on its own and must survive, while v3 must not be attempted.
  migrator.registerMigration("v1", sql("CREATE TABLE a (x)", &log, "v1"))
      .registerMigration("v2", sql("CREATE TABLE half (x); INSERT INTO a VALUES (1); NOT SQL", &log, "v2"))
      .registerMigration("v3", sql("CREATE TABLE c (x)", &log, "v3"));
  auto result = migrator.migrate(*db);
  ASSERT_FALSE(result);
  EXPECT_EQ(log, (std::vector<std::string>{"v1", "v2"}));
  EXPECT_EQ(applied(*db), std::set<std::string>{"v1"});
  EXPECT_TRUE(db->tableExists("a").value());
  EXPECT_FALSE(db->tableExists("half").value());
  EXPECT_FALSE(db->tableExists("c").value());
  EXPECT_TRUE(db->foreignKeysEnabled().value());  // enforcement is back on after the failure
  EXPECT_FALSE(db->isInTransaction());
}

TEST_F(MigratorTest, ForeignKeysAreOffDuringAMigrationAndCheckedBeforeItsCommit) {
  // Optional, so that a body that never ran can be told from one that saw enforcement off.
  std::optional<bool> enforcedInside;
  Migrator migrator;
  migrator
      .registerMigration("v1", sql("CREATE TABLE parent (id TEXT PRIMARY KEY);"
                                   "CREATE TABLE child (pid TEXT REFERENCES parent(id) ON DELETE CASCADE);"
                                   "INSERT INTO parent VALUES ('p'); INSERT INTO child VALUES ('p')"))
      // Rebuilding a referenced table: with enforcement on, dropping the
      // parent would cascade into the children.
      .registerMigration("v2", [&](Connection& c) -> std::expected<void, SqlError> {
        // SQLite ignores changes to foreign key enforcement inside a transaction, so it has to be
        // switched off before the migration's transaction begins.
        enforcedInside = c.foreignKeysEnabled().value();
        // Copy, drop, then rename, so that the child's reference to the name parent stays valid.
        // Renaming the old table out of the way first could rewrite that reference.
        return c.execute(
            "CREATE TABLE parent_v2 (id TEXT PRIMARY KEY, extra TEXT);"
            "INSERT INTO parent_v2 (id) SELECT id FROM parent;"
            "DROP TABLE parent; ALTER TABLE parent_v2 RENAME TO parent");
      })
      .registerMigration("v3", sql("CREATE TABLE other (x); INSERT INTO child VALUES ('nobody')"));

  auto result = migrator.migrate(*db);
  EXPECT_EQ(enforcedInside, std::optional<bool>(false));
  // With enforcement off, inserting 'nobody' succeeds as a statement. The orphan is found only by
  // the check before the commit, which undoes the new table and the row together.
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, SqlErrorKind::constraint);  // v3 leaves an orphan child
  EXPECT_EQ(applied(*db), (std::set<std::string>{"v1", "v2"}));
  EXPECT_FALSE(db->tableExists("other").value());
  auto children = db->prepare("SELECT count(*) FROM child").value().fetchOne([](Statement& r) { return r.int64(0); });
  EXPECT_EQ(children.value(), std::optional<std::int64_t>(1));  // v2 kept the child, v3's orphan is gone
  EXPECT_TRUE(db->foreignKeysEnabled().value());
}

TEST_F(MigratorTest, RefusesDuplicatesAndOpenTransactions) {
  Migrator duplicated;
  // Registering the same identifier twice reports nothing at that point; the misuse surfaces when
  // migrate is called.
  duplicated.registerMigration("v1", sql("SELECT 1")).registerMigration("v1", sql("SELECT 2"));
  EXPECT_EQ(duplicated.migrate(*db).error().kind, SqlErrorKind::misuse);

  Migrator migrator;
  migrator.registerMigration("v1", sql("CREATE TABLE a (x)"));
  // Refused because each migration needs a transaction of its own, which cannot begin inside the
  // open one.
  auto inside = db->write([&](Connection& c) { return migrator.migrate(c); });
  EXPECT_EQ(inside.error().kind, SqlErrorKind::nestedTransaction);
}

TEST(MigratorPoolTest, MigratesThePoolAndTheReadOnlyReaderSeesTheRegistry) {
  platform::testing::TemporaryFolder folder;
  auto pool = DatabasePool::open(folder / "db.sqlite").value();
  // Opened after the pool, which creates the file; a read-only opening would fail on a missing
  // one. With no registry table yet, the reader gets an empty set rather than an error.
  auto reader = SerialDatabase::open(folder / "db.sqlite", OpenMode::readOnly).value();
  EXPECT_TRUE(reader->read([](Connection& c) { return Migrator::appliedIdentifiers(c); }).value().empty());

  Migrator migrator;
  migrator.registerMigration("v1", sql("CREATE TABLE a (x)")).registerMigration("v2", sql("CREATE TABLE b (x)"));
  ASSERT_TRUE(migrator.migrate(*pool));
  auto seen = reader->read([](Connection& c) { return Migrator::appliedIdentifiers(c); });
  EXPECT_EQ(seen.value(), (std::set<std::string>{"v1", "v2"}));
  // Runs on one of the pool's readers, so asking about completion must work without writing to the
  // database.
  EXPECT_TRUE(pool->read([&](Connection& c) { return migrator.hasCompletedMigrations(c); }).value());
}

}  // namespace
}  // namespace nuvaro::platform
