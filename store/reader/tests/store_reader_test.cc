/*
 * Covers how a StoreReader opens a database file, judges its schema, reads flags and refuses
 * writes. Plain tests build their own files in a temporary folder, where the state before or
 * during migration matters; the fixture-based ones change a fully migrated store and then read it.
 * Schema state is decided by comparing the names in the migration registry with those this build
 * knows, so the tests can alter the registry alone.
 */
#include "store/reader/store_reader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/sql/connection.h"
#include "platform/sql/migrator.h"
#include "store/reader/tests/reader_fixtures.h"
#include "store/schema/migration_identifiers.h"
#include "store/schema/store_migrator.h"

namespace nuvaro::store {
namespace {

using platform::Connection;
using platform::OpenMode;
using platform::SqlErrorKind;
using platform::testing::TemporaryFolder;
using SchemaState = StoreReader::SchemaState;

// Held as a string so that it can be joined into SQL text, since a table name cannot be bound as a
// parameter.
const std::string kRegistry(platform::kMigrationRegistryTable);

// The directory iterator gives no fixed order, so the result suits a check for emptiness but not a
// comparison with an ordered list.
std::vector<std::string> folderNames(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  return names;
}

TEST(StoreReaderOpen, MissingFileFailsAndCreatesNothing) {
  TemporaryFolder folder;
  auto reader = StoreReader::open(folder / "nuvaro.sqlite");
  ASSERT_FALSE(reader.has_value());
  // The kind matters as well as the failure: a missing file is cannotOpen, while a file with
  // foreign contents is notADatabase in the next test.
  EXPECT_EQ(reader.error().kind, SqlErrorKind::cannotOpen);
  EXPECT_TRUE(folderNames(folder.path()).empty());
}

TEST(StoreReaderOpen, FileThatIsNoDatabaseFails) {
  TemporaryFolder folder;
  std::FILE* file = std::fopen((folder / "plain").c_str(), "w");
  std::fputs("these bytes are not an SQLite database, not even its header, padded ......................", file);
  // Closing flushes the buffered text to disk, which has to happen before the reader looks at the
  // file.
  std::fclose(file);
  auto reader = StoreReader::open(folder / "plain");
  ASSERT_FALSE(reader.has_value());
  EXPECT_EQ(reader.error().kind, SqlErrorKind::notADatabase);
}

class StoreReaderTest : public testing::ReaderTest {
 protected:
  // Replaces the registry with exactly `identifiers`.
  void setRegistry(const std::vector<std::string>& identifiers) {
    // Only the recorded names change; the tables themselves stay fully migrated.
    run("DELETE FROM " + kRegistry);
    for (const auto& identifier : identifiers) run("INSERT INTO " + kRegistry + " (identifier) VALUES (?)", identifier);
  }

  static std::vector<std::string> allIdentifiers() {
    return {kStoreMigrationIdentifiers.begin(), kStoreMigrationIdentifiers.end()};
  }
};

TEST_F(StoreReaderTest, SchemaStates) {
  const auto all = allIdentifiers();
  auto withoutV22 = all;
  // Drops the newest identifier, as in a file that is one migration behind.
  withoutV22.pop_back();
  auto withoutV5 = all;
  // Leaves a gap in the middle while the newest identifier is still present, so looking at the
  // last name alone would wrongly report the schema as current.
  std::erase(withoutV5, "v5-summary-evidence");
  auto withFuture = all;
  withFuture.push_back("v23-from-a-later-build");
  // Lacks most known migrations and also holds an unknown one. The unknown name must win, giving
  // newer instead of older.
  std::vector<std::string> futureAlone = {"v1-transcript-segments", "v23-from-a-later-build"};

  struct Case {
    const char* name;
    std::vector<std::string> registry;
    SchemaState expected;
  } cases[] = {
      {"all twenty-two", all, SchemaState::current},
      {"last one missing", withoutV22, SchemaState::older},
      {"early one missing", withoutV5, SchemaState::older},
      {"none", {}, SchemaState::older},
      {"unknown one besides all", withFuture, SchemaState::newer},
      {"unknown one besides few", futureAlone, SchemaState::newer},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The registry is replaced as a whole, so one case leaves nothing behind for the next.
    setRegistry(c.registry);
    EXPECT_EQ(testing::valueOf(openReader().schemaState()), c.expected);
  }
}

TEST(StoreReaderSchema, FileMigratedByAnOlderBuildOrEmptyIsOlder) {
  TemporaryFolder folder;
  {
    // The inner block ends the life of both writing connections before the readers open the files.
    auto older = Connection::open(folder / "older.sqlite", OpenMode::readWriteCreate);
    ASSERT_TRUE(older);
    // Runs all known migrations but the last, which gives a file that really is one step behind,
    // not just one with an edited registry.
    ASSERT_TRUE(makeStoreMigrator(kStoreMigrationIdentifiers.size() - 1).migrate(*older));
    auto empty = Connection::open(folder / "empty.sqlite", OpenMode::readWriteCreate);
    ASSERT_TRUE(empty);
  }
  for (const char* name : {"older.sqlite", "empty.sqlite"}) {
    auto reader = StoreReader::open(folder / name);
    ASSERT_TRUE(reader) << name;
    // The database that was never migrated must also report older, not an error.
    EXPECT_EQ(testing::valueOf(reader->schemaState()), SchemaState::older) << name;
  }
}

// The comparison is with the exact text, so values that a number parser would accept as one, such
// as "01" or " 1", are false. A missing row is false too.
TEST_F(StoreReaderTest, FlagIsTrueOnlyForTheDigitOne) {
  struct Case {
    std::optional<std::string> stored;
    bool expected;
  } cases[] = {{"1", true}, {"0", false}, {"true", false}, {" 1", false}, {"01", false}, {"1 ", false},
               {"", false}, {std::nullopt, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored.value_or("(no row)"));
    // Removes the previous case's row, which also leaves the key absent for the case without a
    // value.
    run("DELETE FROM settings WHERE key = 'external_tool_access_enabled'");
    if (c.stored) run("INSERT INTO settings (key, value) VALUES ('external_tool_access_enabled', ?)", *c.stored);
    EXPECT_EQ(testing::valueOf(openReader().flag("external_tool_access_enabled")), c.expected);
  }
}

TEST(StoreReaderFlag, MissingSettingsTableIsAnErrorNotFalse) {
  TemporaryFolder folder;
  {
    auto db = Connection::open(folder / "v2.sqlite", OpenMode::readWriteCreate);
    ASSERT_TRUE(db);
    // Stops after two migrations, when the settings table does not exist yet. The caller can thus
    // tell a flag that is off from a store that cannot answer.
    ASSERT_TRUE(makeStoreMigrator(2).migrate(*db));
  }
  auto reader = StoreReader::open(folder / "v2.sqlite");
  ASSERT_TRUE(reader);
  EXPECT_FALSE(reader->flag("external_tool_access_enabled").has_value());
}

TEST_F(StoreReaderTest, OpenedReaderRefusesWritesAndLeavesTheFileUnchanged) {
  run("INSERT INTO settings (key, value) VALUES ('k', 'before')");
  auto reader = openReader();
  // The read callback receives a full connection and could try any statement, so the refusal has
  // to come from the connection being read-only.
  auto written = reader.read([](Connection& connection) {
    return connection.run("UPDATE settings SET value = 'after' WHERE key = 'k'");
  });
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().kind, SqlErrorKind::readOnly);
  // Reads again through the same reader, which shows both that the row is unchanged and that the
  // refused write left the reader usable.
  auto value = reader.read([](Connection& connection) -> std::expected<std::string, platform::SqlError> {
    auto statement = connection.prepare("SELECT value FROM settings WHERE key = 'k'");
    if (!statement) return std::unexpected(statement.error());
    auto row = statement->fetchOne([](platform::Statement& r) { return r.text(0); });
    if (!row) return std::unexpected(row.error());
    return row->value_or("");
  });
  EXPECT_EQ(testing::valueOf(value), "before");
}

TEST_F(StoreReaderTest, ReadsWhatTheWriterCommitsWhileItIsOpen) {
  auto opened = openReader();
  // Shares the fixture's store, while the other reader opened the file by itself. Both must see
  // the row committed below without being opened again.
  StoreReader pooled(store_);
  EXPECT_FALSE(testing::valueOf(opened.flag("f")));
  run("INSERT INTO settings (key, value) VALUES ('f', '1')");
  EXPECT_TRUE(testing::valueOf(opened.flag("f")));
  EXPECT_TRUE(testing::valueOf(pooled.flag("f")));
  // The reported path has symbolic links resolved, so the expected one is made canonical too; a
  // temporary folder may lie behind such a link.
  EXPECT_EQ(testing::valueOf(opened.databasePath()), std::filesystem::canonical(databasePath()));
  EXPECT_EQ(testing::valueOf(pooled.schemaState()), SchemaState::current);
}

}  // namespace
}  // namespace nuvaro::store
