/*
 * Brings a database up to date by running registered migrations in registration order and
 * recording each identifier in a registry table. A migration's body, its registry row and a
 * foreign key check share one write transaction, so they are committed or rolled back together.
 * The first failure stops the run but keeps the migrations committed before it, and a later call
 * resumes there. The two query methods compare the registry with the registered list without
 * changing the database.
 */
#include "platform/sql/migrator.h"

#include <sqlite3.h>

#include <sstream>

namespace nuvaro::platform {

namespace {

// Puts the registry table's name between two pieces of SQL, since a table name cannot be bound as
// a statement parameter.
std::string registrySql(std::string_view before, std::string_view after = {}) {
  std::string sql(before);
  sql += kMigrationRegistryTable;
  sql += after;
  return sql;
}

// Fails when "PRAGMA foreign_key_check" reports any row.
std::expected<void, SqlError> checkForeignKeys(Connection& connection, const std::string& identifier) {
  auto check = connection.prepare("PRAGMA foreign_key_check");
  if (!check) return std::unexpected(check.error());
  auto ready = check->step();
  if (!ready) return std::unexpected(ready.error());
  // No first row means no violation. Otherwise only the first one is described, even if there are
  // more.
  if (!*ready) return {};
  std::ostringstream message;
  message << "migration " << identifier << " leaves a foreign key violation in table "
          << check->text(0).value_or("?");
  // The row number is NULL for a WITHOUT ROWID table, so it is left out of the message in that
  // case.
  if (auto row = check->optionalInt64(1); row && *row) message << " (row " << **row << ")";
  message << " referencing " << check->text(2).value_or("?");
  // Returned from inside the write transaction, this error also undoes the migration and its
  // registry row.
  return std::unexpected(sqlError(SQLITE_CONSTRAINT_FOREIGNKEY, message.str()));
}

}  // namespace

Migrator& Migrator::registerMigration(std::string identifier, Body body) {
  migrations_.push_back(Migration{std::move(identifier), std::move(body)});
  return *this;
}

std::vector<std::string> Migrator::identifiers() const {
  std::vector<std::string> result;
  result.reserve(migrations_.size());
  for (const auto& migration : migrations_) result.push_back(migration.identifier);
  return result;
}

std::expected<void, SqlError> Migrator::migrate(Connection& connection) const {
  std::set<std::string> registered;
  for (const auto& migration : migrations_) {
    // Duplicates are looked for before the database is touched. The second one would otherwise run
    // its body and then break the primary key of the registry.
    if (!registered.insert(migration.identifier).second) {
      return std::unexpected(
          layerError(SqlErrorKind::misuse, "migration " + migration.identifier + " is registered twice"));
    }
  }
  if (connection.isInTransaction()) {
    return std::unexpected(layerError(SqlErrorKind::nestedTransaction, "migrations cannot run inside a transaction"));
  }
  if (auto created = connection.execute(registrySql("CREATE TABLE IF NOT EXISTS ",
                                                    " (identifier TEXT NOT NULL PRIMARY KEY)"));
      !created) {
    return created;
  }
  // Read once before the loop. With A, B and C registered and A applied, B and C run; if C fails,
  // B stays recorded and the next call starts at C.
  auto applied = appliedIdentifiers(connection);
  if (!applied) return std::unexpected(applied.error());
  auto enforced = connection.foreignKeysEnabled();
  if (!enforced) return std::unexpected(enforced.error());
  const std::string record = registrySql("INSERT INTO ", " (identifier) VALUES (?)");

  for (const auto& migration : migrations_) {
    if (applied->contains(migration.identifier)) continue;
    // The pragma has no effect inside a transaction, so it is switched around
    // the migration's transaction, and put back even when the body throws.
    if (*enforced) {
      if (auto off = connection.execute("PRAGMA foreign_keys = OFF"); !off) return off;
    }
    struct Restore {
      Connection& connection;
      bool enforced;
      std::expected<void, SqlError> restore() {
        if (!enforced) return {};
        enforced = false;
        return connection.execute("PRAGMA foreign_keys = ON");
      }
      ~Restore() { (void)restore(); }
    } restore{connection, *enforced};

    auto result = connection.write([&](Connection& db) -> std::expected<void, SqlError> {
      if (auto body = migration.body(db); !body) return body;
      if (auto recorded = db.run(record, migration.identifier); !recorded) return recorded;
      return checkForeignKeys(db, migration.identifier);
    });
    // Restored explicitly so that a failure can be reported, which the destructor cannot do.
    auto restored = restore.restore();
    // The migration's own error takes precedence over one from the restore. If only the restore
    // failed, the migration is already committed and will be skipped next time.
    if (!result) return result;
    if (!restored) return restored;
  }
  return {};
}

std::expected<void, SqlError> Migrator::migrate(DatabasePool& pool) const {
  // Runs on the writer without an outer transaction, which the other overload would refuse. Other
  // writes through the pool wait until all migrations are done.
  return pool.barrierWriteWithoutTransaction([&](Connection& writer) { return migrate(writer); });
}

std::expected<std::set<std::string>, SqlError> Migrator::appliedIdentifiers(Connection& connection) {
  auto exists = connection.tableExists(kMigrationRegistryTable);
  if (!exists) return std::unexpected(exists.error());
  // A database without the registry counts as having nothing applied, so this also works on a
  // read-only connection, where the table could not be created.
  if (!*exists) return std::set<std::string>();
  auto statement = connection.prepare(registrySql("SELECT identifier FROM "));
  if (!statement) return std::unexpected(statement.error());
  auto rows = statement->fetchAll([](Statement& row) { return row.text(0); });
  if (!rows) return std::unexpected(rows.error());
  return std::set<std::string>(rows->begin(), rows->end());
}

std::expected<bool, SqlError> Migrator::hasCompletedMigrations(Connection& connection) const {
  auto applied = appliedIdentifiers(connection);
  if (!applied) return std::unexpected(applied.error());
  // Identifiers in the registry that are not registered here do not matter, and with no migrations
  // registered the answer is true.
  for (const auto& migration : migrations_) {
    if (!applied->contains(migration.identifier)) return false;
  }
  return true;
}

// Tells whether the database holds a migration this object does not know. With A and B registered,
// a registry of A, B and C gives true, while one of only A gives false.
std::expected<bool, SqlError> Migrator::hasBeenSuperseded(Connection& connection) const {
  auto applied = appliedIdentifiers(connection);
  if (!applied) return std::unexpected(applied.error());
  std::set<std::string> known;
  for (const auto& migration : migrations_) known.insert(migration.identifier);
  for (const auto& identifier : *applied) {
    if (!known.contains(identifier)) return true;
  }
  return false;
}

}  // namespace nuvaro::platform
