// An ordered list of named schema migrations and the registry table recording which were applied.
#pragma once

#include <expected>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sql/connection.h"
#include "platform/sql/database_pool.h"
#include "platform/sql/sql_error.h"

namespace nuvaro::platform {

// The registry of applied migrations: one row per identifier, in a table
//   CREATE TABLE schema_migrations (identifier TEXT NOT NULL PRIMARY KEY)
// which the writer's migrator creates and the read-only reader inspects.
inline constexpr std::string_view kMigrationRegistryTable = "schema_migrations";

class Migrator {
 public:
  using Body = std::function<std::expected<void, SqlError>(Connection&)>;

  struct Migration {
    std::string identifier;
    Body body;
  };

  // Appends a migration; the list's order is the order of application.
  Migrator& registerMigration(std::string identifier, Body body);

  // The identifiers in registration order.
  std::vector<std::string> identifiers() const;

  // Applies, in list order, every migration whose identifier is not in the
  // registry (creating the registry when missing). Each runs with foreign-key
  // enforcement off, in its own write transaction that also records its
  // identifier; before the commit "PRAGMA foreign_key_check" must return no
  // row. Enforcement is then put back as it was. A failing migration is rolled
  // back with its registry row, its error is returned, and later migrations are
  // not attempted. Fails with `misuse` for duplicate identifiers and with
  // `nestedTransaction` when a transaction is open on `connection`.
  std::expected<void, SqlError> migrate(Connection& connection) const;
  // The same on the pool's writer, in turn with its writes.
  std::expected<void, SqlError> migrate(DatabasePool& pool) const;

  // The identifiers recorded in the registry; empty when the registry table
  // does not exist. Any other read failure is returned.
  static std::expected<std::set<std::string>, SqlError> appliedIdentifiers(Connection& connection);

  // True when every migration of this list is recorded.
  std::expected<bool, SqlError> hasCompletedMigrations(Connection& connection) const;
  // True when the registry records an identifier this list does not hold (a file written by a newer build).
  std::expected<bool, SqlError> hasBeenSuperseded(Connection& connection) const;

 private:
  std::vector<Migration> migrations_;
};

}  // namespace nuvaro::platform
