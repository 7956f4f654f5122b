/*
 * Opens the store on new, old, foreign, damaged and newer database files and checks what happens
 * to the file, then exercises reads, writes and upkeep on an open store. Files are prepared and
 * inspected through plain connections that bypass Store, so a test can set up a state that opening
 * must react to. Migrations are recorded in a registry table, whose row count tells how far a file
 * has come. Several tests close one connection before the next opens, and the order of those steps
 * matters.
 */
#include "store/writer/store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <latch>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/sql/connection.h"
#include "platform/sql/migrator.h"
#include "store/schema/migration_identifiers.h"
#include "store/schema/store_migrator.h"
#include "store/schema/tests/schema_reading.h"
#include "platform/testing/temporary_folder.h"

namespace nuvaro::store {
namespace {

using platform::Connection;
using platform::SqlError;
using testing::countOf;
using testing::expectOk;
using testing::namesOf;

const std::string kRegistry(platform::kMigrationRegistryTable);

// A file that cannot be opened gives an empty string, not an error.
std::string fileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// lstat looks at the entry itself and does not follow a symbolic link. The mask drops the file
// type but keeps the setuid, setgid and sticky bits, so a comparison with 0600 rules those out
// too.
mode_t permissions(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

class StoreTest : public ::testing::Test {
 protected:
  std::filesystem::path databasePath() const { return folder_ / "nuvaro.sqlite"; }

  // ASSERT cannot be used in a function that returns a value, so a failure is recorded and nullptr
  // comes back; callers check the pointer before using it. The error carries an SQL part in some
  // cases and not in others, hence the test before describe.
  std::shared_ptr<Store> openStore() {
    auto store = Store::open(databasePath());
    EXPECT_TRUE(store.has_value()) << (store || !store.error().sql ? "" : platform::describe(*store.error().sql));
    return store ? *store : nullptr;
  }

  // A file as a build that knew only the first `count` migrations left it.
  void makeFileAtVersion(std::size_t count) {
    auto db = Connection::open(databasePath(), platform::OpenMode::readWriteCreate);
    ASSERT_TRUE(db);
    expectOk(makeStoreMigrator(count).migrate(*db));
  }

  // Opens without creating, so the file must already be there. The connection lives until the body
  // has returned and is closed before the next step, so results must not refer to it.
  template <class F>
  auto onConnection(F&& body) {
    auto db = Connection::open(databasePath(), platform::OpenMode::readWrite);
    EXPECT_TRUE(db);
    return body(*db);
  }

  platform::testing::TemporaryFolder folder_;
};

TEST_F(StoreTest, OpeningAMissingFileCreatesItWithTheWholeSchemaInWalMode) {
  // Neither of the two nested folders exists yet; opening creates both.
  auto store = Store::openInDataFolder(folder_ / "Application Support" / "Nuvaro");
  ASSERT_TRUE(store);
  EXPECT_EQ((*store)->directory(), folder_ / "Application Support" / "Nuvaro");
  auto state = (*store)->read([](Connection& db) -> std::expected<std::vector<std::string>, SqlError> {
    return std::vector<std::string>{namesOf(db, "PRAGMA journal_mode")[0],
                                    std::to_string(countOf(db, "SELECT count(*) FROM " + kRegistry)),
                                    std::to_string(countOf(db, "PRAGMA foreign_keys"))};
  });
  ASSERT_TRUE(state);
  // 22 is the number of migrations. A new one changes this value, the count after the retried
  // migration and the first case of the newer-build test.
  EXPECT_EQ(*state, (std::vector<std::string>{"wal", "22", "1"}));
}

TEST_F(StoreTest, DataFolderAndDatabaseFilesAreOwnerOnlyWhateverTheUmask) {
  // A umask of 0 takes no permission bits away, so the strict modes checked below must come from
  // the store itself. The mask belongs to the whole process; the destructor restores it even when
  // an ASSERT leaves the test early.
  struct PermissiveUmask {
    mode_t previous = ::umask(0);
    ~PermissiveUmask() { ::umask(previous); }
  } permissive;
  const auto dataFolder = folder_ / "Nuvaro";
  auto store = Store::openInDataFolder(dataFolder);
  ASSERT_TRUE(store);
  // A write makes sure that the -wal and -shm files exist. The store has to stay open for the
  // checks, since SQLite removes both when the last connection closes cleanly.
  expectOk((*store)->setSetting({{"mic_enabled", "1"}}));
  EXPECT_EQ(permissions(dataFolder), 0700);
  for (const char* suffix : {"", "-wal", "-shm"}) {
    const auto file = dataFolder / (std::string(kDatabaseFileName) + suffix);
    EXPECT_EQ(permissions(file), 0600) << file;
  }
}

TEST_F(StoreTest, AnUnusableDataFolderFailsToOpen) {
  // An ordinary file takes the place of the folder, so the folder cannot be created.
  std::ofstream(folder_ / "Nuvaro") << "a file, not a folder";
  auto store = Store::openInDataFolder(folder_ / "Nuvaro");
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error().kind, StoreOpenErrorKind::dataFolder);

  // Store::open does not create a missing parent folder, so the failure shows as a database error
  // and not as a folder error.
  auto inMissingFolder = Store::open(folder_ / "missing" / "nuvaro.sqlite");
  ASSERT_FALSE(inMissingFolder);
  EXPECT_EQ(inMissingFolder.error().kind, StoreOpenErrorKind::database);
}

TEST_F(StoreTest, AFileThatIsNotADatabaseIsRefusedAndLeftAlone) {
  const std::string garbage(4096, 'x');
  std::ofstream(databasePath(), std::ios::binary) << garbage;
  auto store = Store::open(databasePath());
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error().kind, StoreOpenErrorKind::database);
  // Byte for byte the same: a file that may belong to something else is neither repaired nor
  // replaced.
  EXPECT_EQ(fileBytes(databasePath()), garbage);
}

TEST_F(StoreTest, ReopeningACurrentFileRunsNoMigrationAndKeepsItsRows) {
  {
    // The inner block closes the first store, so that the later opening starts from a file at
    // rest.
    auto store = openStore();
    ASSERT_TRUE(store);
    expectOk(store->write([](Connection& db) {
      return db.run("INSERT INTO sessions (id, started_at, summary) VALUES ('s1', 0, 'Kept summary')");
    }));
  }
  const auto schemaBefore = onConnection([](Connection& db) { return testing::snapshotOf(db); });
  auto store = openStore();
  ASSERT_TRUE(store);
  auto after = store->read([](Connection& db) -> std::expected<testing::SchemaSnapshot, SqlError> {
    return testing::snapshotOf(db);
  });
  ASSERT_TRUE(after);
  // An equal snapshot shows that the schema did not change, and the kept summary that no migration
  // touched the row again.
  EXPECT_EQ(*after, schemaBefore);
  auto summary = store->read([](Connection& db) -> std::expected<std::vector<std::string>, SqlError> {
    return namesOf(db, "SELECT summary FROM sessions");
  });
  EXPECT_EQ(*summary, std::vector<std::string>{"Kept summary"});
}

TEST_F(StoreTest, AnOlderFileGetsExactlyTheMissingMigrations) {
  // Ten of the 22 migrations are recorded, so opening has to add the remaining twelve.
  makeFileAtVersion(10);
  // A row a migration before 10 would have reset stays: migration 5 does not run again.
  onConnection([](Connection& db) {
    expectOk(db.run("INSERT INTO sessions (id, started_at, summary) VALUES ('s1', 0, 'Enriched')"));
    return 0;
  });
  auto store = openStore();
  ASSERT_TRUE(store);
  auto rows = store->read([](Connection& db) -> std::expected<std::vector<std::string>, SqlError> {
    auto rows = namesOf(db, "SELECT identifier FROM " + kRegistry + " ORDER BY identifier");
    rows.push_back(namesOf(db, "SELECT summary FROM sessions")[0]);
    return rows;
  });
  ASSERT_TRUE(rows);
  std::vector<std::string> expected(kStoreMigrationIdentifiers.begin(), kStoreMigrationIdentifiers.end());
  // SQLite orders text by bytes unless told otherwise, and so does std::sort on these strings. The
  // summary is appended after sorting on both sides so that it stays last.
  std::sort(expected.begin(), expected.end());
  expected.push_back("Enriched");
  EXPECT_EQ(*rows, expected);
}

TEST_F(StoreTest, AFailedMigrationLeavesTheFileAtTheLastGoodOneAndIsRetriedOnTheNextOpening) {
  makeFileAtVersion(13);
  // A stray table makes migration 14 fail.
  onConnection([](Connection& db) {
    expectOk(db.execute("CREATE TABLE notes (x)"));
    return 0;
  });
  auto failed = Store::open(databasePath());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, StoreOpenErrorKind::migration);
  ASSERT_TRUE(failed.error().sql.has_value());
  onConnection([](Connection& db) {
    // The 13 earlier migrations stay recorded, and no attachments table is left from the failed
    // one: a migration takes effect as a whole or not at all.
    EXPECT_EQ(countOf(db, "SELECT count(*) FROM " + kRegistry), 13);
    EXPECT_EQ(countOf(db, "SELECT count(*) FROM sqlite_master WHERE name = 'attachments'"), 0);
    expectOk(db.execute("DROP TABLE notes"));
    return 0;
  });
  // With the stray table gone, opening picks up at migration 14 and runs to the end, without any
  // reset of the file.
  auto store = openStore();
  ASSERT_TRUE(store);
  auto count = store->read([](Connection& db) -> std::expected<std::int64_t, SqlError> {
    return countOf(db, "SELECT count(*) FROM " + kRegistry);
  });
  EXPECT_EQ(*count, 22);
}

TEST_F(StoreTest, AFileFromANewerBuildIsRefusedAndNeverWritten) {
  struct Case {
    const char* what;
    std::size_t known;
  };
  // An identifier this build does not know is enough for refusal. The second case has one registry
  // row in total, fewer than this build's 22, so comparing counts would let it through.
  for (const Case& c : {Case{"all known migrations and one more", 22}, Case{"an unknown migration only", 0}}) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(databasePath());
    makeFileAtVersion(c.known);
    onConnection([](Connection& db) {
      expectOk(db.run("INSERT INTO " + kRegistry + " (identifier) VALUES (?)", "v23-something-newer"));
      return 0;
    });
    // Taken after the preparing connection has closed, so the bytes on disk are complete.
    const std::string before = fileBytes(databasePath());
    auto store = Store::open(databasePath());
    ASSERT_FALSE(store);
    EXPECT_EQ(store.error().kind, StoreOpenErrorKind::newerDatabase);
    EXPECT_EQ(fileBytes(databasePath()), before);
    onConnection([&](Connection& db) {
      EXPECT_EQ(countOf(db, "SELECT count(*) FROM " + kRegistry), static_cast<std::int64_t>(c.known + 1));
      // Not even switched to write-ahead logging.
      EXPECT_EQ(namesOf(db, "PRAGMA journal_mode")[0], "delete");
      return 0;
    });
  }
}

TEST_F(StoreTest, SetSettingUpsertsAndAClearedSettingLosesItsRow) {
  auto store = openStore();
  ASSERT_TRUE(store);
  // Reads the table afresh on each call, so the checks below see the state after the write just
  // made.
  auto settings = [&] {
    return *store->read([](Connection& db) -> std::expected<std::vector<std::string>, SqlError> {
      return namesOf(db, "SELECT key || '=' || value FROM settings ORDER BY key");
    });
  };
  expectOk(store->setSetting({}));
  EXPECT_TRUE(settings().empty());

  // The apostrophe in O'Brien would break a statement into which the value was pasted as text.
  expectOk(store->setSetting({{"external_tool_access_enabled", "1"}, {"ai_model", "local"}, {"user_name", "O'Brien"}}));
  EXPECT_EQ(settings(),
            (std::vector<std::string>{"ai_model=local", "external_tool_access_enabled=1", "user_name=O'Brien"}));

  // One call updates a key and deletes another. ai_model is not mentioned and therefore stays.
  expectOk(store->setSetting({{"external_tool_access_enabled", "0"}, {"user_name", std::nullopt}}));
  EXPECT_EQ(settings(), (std::vector<std::string>{"ai_model=local", "external_tool_access_enabled=0"}));

  // Clearing a key that has no row is fine.
  expectOk(store->setSetting({{"never_set", std::nullopt}}));
  EXPECT_EQ(settings().size(), 2u);
}

TEST_F(StoreTest, AFailedWriteRollsBackAndTheStoreStaysUsable) {
  auto store = openStore();
  ASSERT_TRUE(store);
  auto failed = store->write([](Connection& db) -> std::expected<void, SqlError> {
    // This insert succeeds, so its row can vanish only through the rollback. The next one breaks
    // the foreign key, as no session has the id 'missing'.
    expectOk(db.run("INSERT INTO sessions (id, started_at) VALUES ('s1', 0)"));
    return db.run("INSERT INTO transcript_segments (id, session_id, started_at, ended_at, source, text) "
                  "VALUES ('g1', 'missing', 0, 1, 'mic', 'x')");
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, platform::SqlErrorKind::constraint);
  expectOk(store->write([](Connection& db) { return db.run("INSERT INTO sessions (id, started_at) VALUES ('s2', 0)"); }));
  auto ids = store->read([](Connection& db) -> std::expected<std::vector<std::string>, SqlError> {
    return namesOf(db, "SELECT id FROM sessions");
  });
  // s1 is gone and s2 is there: the failure undid its own transaction and did not block the next
  // write.
  EXPECT_EQ(*ids, std::vector<std::string>{"s2"});
}

// A deleting write removes the graph cache before its transaction, so that
// a process ended right after the commit leaves none of before it, and
// again after the commit, for one a server wrote meanwhile.
TEST_F(StoreTest, ADeletingWriteRemovesTheGraphCacheBeforeItsTransactionAndAfterItsCommit) {
  auto store = openStore();
  ASSERT_TRUE(store);
  const std::filesystem::path cache = folder_ / std::string(kGraphCacheFileName);
  std::ofstream(cache) << "graph of before";
  // The body runs inside the transaction. The file missing at its start shows the first removal,
  // and the file it writes itself can disappear only through the second.
  expectOk(store->writeDeleting([&](Connection& db) -> std::expected<void, SqlError> {
    EXPECT_FALSE(std::filesystem::exists(cache));
    std::ofstream(cache) << "graph a server wrote meanwhile";
    return db.run("INSERT INTO sessions (id, started_at) VALUES ('s1', 0)");
  }));
  EXPECT_FALSE(std::filesystem::exists(cache));
}

TEST_F(StoreTest, OptimizeAndCheckpointEmptiesTheLogOfAnIdleDatabase) {
  auto store = openStore();
  ASSERT_TRUE(store);
  expectOk(store->write([](Connection& db) -> std::expected<void, SqlError> {
    // Returning the error makes the whole write fail, so a half-filled table cannot reach the
    // checks.
    if (auto session = db.run("INSERT INTO sessions (id, started_at) VALUES ('s1', 0)"); !session) return session;
    for (int i = 0; i < 50; ++i) {
      auto inserted = db.run("INSERT INTO transcript_segments (id, session_id, started_at, ended_at, source, text) "
                             "VALUES (?, 's1', ?, ?, 'mic', ?)",
                             "g" + std::to_string(i), i, i + 1, "segment text number " + std::to_string(i));
      if (!inserted) return inserted;
    }
    return {};
  }));
  EXPECT_GT(std::filesystem::file_size(folder_ / "nuvaro.sqlite-wal"), 0u);
  auto done = store->optimizeAndCheckpoint();
  ASSERT_TRUE(done) << platform::describe(done.error());
  // The result has two layers: an error if a statement failed, otherwise a bool, which is true
  // here since nothing else is using the database.
  EXPECT_TRUE(*done);
  EXPECT_EQ(std::filesystem::file_size(folder_ / "nuvaro.sqlite-wal"), 0u);
  auto found = store->read([](Connection& db) -> std::expected<std::int64_t, SqlError> {
    return countOf(db, "SELECT count(*) FROM transcript_fts WHERE transcript_fts MATCH '\"number 4\"'");
  });
  // The match works on parts of words: whole-word search would find just the one text ending in 4.
  // The search also shows that the index still answers after the upkeep.
  EXPECT_EQ(*found, 11);  // "number 4" and "number 40" … "number 49"
}

// Secure delete, and the journal size limit that cuts a grown log file back.
TEST_F(StoreTest, EveryPoolConnectionHasSecureDeleteOnAndTheJournalSizeLimit) {
  auto store = openStore();
  ASSERT_TRUE(store);
  // Both settings belong to a connection and not to the file, so the writer and the readers have
  // to be checked separately.
  auto onWriter = store->write([](Connection& db) -> std::expected<std::int64_t, SqlError> {
    return countOf(db, "PRAGMA secure_delete");
  });
  EXPECT_EQ(*onWriter, 1);
  auto limit = store->write([](Connection& db) -> std::expected<std::int64_t, SqlError> {
    return countOf(db, "PRAGMA journal_size_limit");
  });
  EXPECT_EQ(*limit, 8 * 1024 * 1024);

  // Three reads held open at once need three reader connections.
  constexpr int kReaders = 3;
  // No read gets past the latch until three are inside, which forces three connections at the same
  // time. Run one after another, the reads could all get the same one. A pool with fewer than
  // three readers would wait here forever.
  std::latch allInside(kReaders);
  // Starts at -1, which no good reading gives, so a failed read or a wrong size limit shows in the
  // final comparison. Each thread writes its own element, and the vector is read after the joins,
  // so no lock is needed.
  std::vector<std::int64_t> seen(kReaders, -1);
  std::vector<std::thread> threads;
  for (int i = 0; i < kReaders; ++i) {
    threads.emplace_back([&, i] {
      auto value = store->read([&](Connection& db) -> std::expected<std::int64_t, SqlError> {
        allInside.arrive_and_wait();
        if (countOf(db, "PRAGMA journal_size_limit") != 8 * 1024 * 1024) return -1;
        return countOf(db, "PRAGMA secure_delete");
      });
      if (value) seen[static_cast<std::size_t>(i)] = *value;
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(seen, std::vector<std::int64_t>(kReaders, 1));
}

}  // namespace
}  // namespace nuvaro::store
