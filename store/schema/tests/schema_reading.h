// Reads back the schema SQLite holds for a database: tables with their
// columns, foreign keys and checks, indexes, triggers and full-text declarations.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/sql/connection.h"
#include "store/schema/tests/expected_schema.h"

namespace nuvaro::store::testing {

// Fails the test on a database error; the value otherwise.
template <class T>
T valueOrFail(std::expected<T, platform::SqlError> result) {
  // The failure is recorded without ending the test, and the caller goes on with T{}, an empty
  // list or optional. T must therefore be default-constructible.
  if (!result) {
    ADD_FAILURE() << platform::describe(result.error());
    return T{};
  }
  return std::move(*result);
}

template <class E>
void expectOk(const std::expected<void, E>& result) {
  // describe is used for SqlError alone; for another error type this branch is discarded at
  // compile time, so E needs no description.
  if constexpr (std::is_same_v<E, platform::SqlError>) {
    EXPECT_TRUE(result.has_value()) << (result ? "" : platform::describe(result.error()));
  } else {
    EXPECT_TRUE(result.has_value());
  }
}

// The text with every run of blanks and line breaks turned into one space.
inline std::string collapsedSpaces(const std::string& text) {
  // "a\n\t b" becomes "a b". A leading or trailing run shrinks to one space and is not trimmed,
  // and blanks inside quoted SQL literals collapse too.
  std::string collapsed;
  for (char c : text) {
    if (c == '\n' || c == '\t') c = ' ';
    if (c == ' ' && !collapsed.empty() && collapsed.back() == ' ') continue;
    collapsed += c;
  }
  return collapsed;
}

// Column 0 of each row as text, in the order the query asks for. A statement that can't be
// prepared gives an empty list.
inline std::vector<std::string> namesOf(platform::Connection& db, const std::string& sql) {
  auto statement = db.prepare(sql);
  if (!statement) return {};
  return valueOrFail(statement->fetchAll([](platform::Statement& row) { return row.text(0); }));
}

// Returns -1 when the query fails or has no row. No count(*) can be -1, so such a result can't
// match an expected count by accident.
inline std::int64_t countOf(platform::Connection& db, const std::string& sql) {
  auto statement = db.prepare(sql);
  if (!statement) {
    ADD_FAILURE() << platform::describe(statement.error());
    return -1;
  }
  auto count = valueOrFail(statement->fetchOne([](platform::Statement& row) { return row.int64(0); }));
  return count.value_or(-1);
}

// Ordinary tables (not virtual tables, not their shadow tables), sorted by name.
inline std::vector<std::string> tableNames(platform::Connection& db) {
  // A virtual table's shadow tables are listed by SQLite as ordinary ones, so they are recognised
  // by name: transcript_fts_data is dropped because a virtual table transcript_fts exists. The
  // underscore before the % is escaped since LIKE would otherwise take it for any character. The
  // migrator's registry table stays in the list.
  return namesOf(db,
                 "SELECT m.name FROM sqlite_master m WHERE m.type = 'table' AND m.sql NOT LIKE 'CREATE VIRTUAL%' "
                 "AND m.name NOT LIKE 'sqlite\\_%' ESCAPE '\\' AND NOT EXISTS (SELECT 1 FROM sqlite_master v "
                 "WHERE v.sql LIKE 'CREATE VIRTUAL%' AND m.name LIKE v.name || '\\_%' ESCAPE '\\') ORDER BY m.name");
}

inline std::vector<ExpectedColumn> columnsOf(platform::Connection& db, const std::string& table) {
  auto statement = db.prepare(
      "SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_xinfo(?) ORDER BY cid", table);
  if (!statement) return {};
  return valueOrFail(statement->fetchAll([](platform::Statement& row) -> std::expected<ExpectedColumn, platform::SqlError> {
    ExpectedColumn column;
    auto name = row.text(0);
    auto type = row.text(1);
    auto notNull = row.boolean(2);
    auto defaultValue = row.optionalText(3);
    auto pk = row.int64(4);
    // These test whether each value could be read. A column without a default still passes, as
    // defaultValue then holds an empty optional.
    if (!name || !type || !notNull || !defaultValue || !pk) return std::unexpected(platform::SqlError{});
    column.name = *name;
    column.type = *type;
    column.notNull = *notNull;
    column.defaultValue = *defaultValue;
    // 0 for a column outside the primary key, otherwise its position in the key counted from 1.
    column.primaryKeyPosition = static_cast<int>(*pk);
    return column;
  }));
}

inline std::vector<ExpectedIndex> indexesOf(platform::Connection& db) {
  auto statement = db.prepare(
      "SELECT m.name, m.tbl_name, l.\"unique\", l.partial, m.sql FROM sqlite_master m "
      "JOIN pragma_index_list(m.tbl_name) l ON l.name = m.name WHERE m.type = 'index' ORDER BY m.name");
  if (!statement) return {};
  auto indexes = valueOrFail(statement->fetchAll([](platform::Statement& row) -> std::expected<ExpectedIndex, platform::SqlError> {
    auto name = row.text(0);
    auto table = row.text(1);
    auto unique = row.boolean(2);
    auto partial = row.boolean(3);
    auto sql = row.optionalText(4);
    if (!name || !table || !unique || !partial || !sql) return std::unexpected(platform::SqlError{});
    std::string where;
    if (*partial) {
      const std::string text = collapsedSpaces(sql->value_or(""));
      // The condition is cut from the CREATE INDEX text: "... ON t (a) WHERE a IS NOT NULL" gives
      // "a IS NOT NULL", 7 being the length of " WHERE ". Collapsing first lets a line break
      // before WHERE match as well. An index that is not partial keeps an empty condition.
      const auto at = text.find(" WHERE ");
      where = at == std::string::npos ? "?" : text.substr(at + 7);
    }
    return ExpectedIndex{*name, *table, {}, *unique, where};
  }));
  // Columns are filled in by a second query per index, ordered by seqno because the column order
  // is part of what an index means.
  for (ExpectedIndex& index : indexes) {
    index.columns = [&] {
      auto columns = db.prepare("SELECT name FROM pragma_index_info(?) ORDER BY seqno", index.name);
      if (!columns) return std::vector<std::string>{};
      return valueOrFail(columns->fetchAll([](platform::Statement& row) { return row.text(0); }));
    }();
  }
  return indexes;
}

inline std::vector<ExpectedTrigger> triggersOf(platform::Connection& db) {
  auto statement = db.prepare("SELECT name, tbl_name, sql FROM sqlite_master WHERE type = 'trigger' ORDER BY name");
  if (!statement) return {};
  return valueOrFail(statement->fetchAll([](platform::Statement& row) -> std::expected<ExpectedTrigger, platform::SqlError> {
    auto name = row.text(0);
    auto table = row.text(1);
    auto sql = row.text(2);
    if (!name || !table || !sql) return std::unexpected(platform::SqlError{});
    // Collapsed, so that a trigger laid out over other lines still compares equal.
    return ExpectedTrigger{*name, *table, collapsedSpaces(*sql)};
  }));
}

// The foreign keys of every ordinary table, ordered by table and column.
inline std::vector<ExpectedForeignKey> foreignKeysOf(platform::Connection& db) {
  // Tables without foreign keys join to nothing and add no rows. The quoted names are SQL
  // keywords.
  auto statement = db.prepare(
      "SELECT m.name, f.\"from\", f.\"table\", f.\"to\", f.on_delete FROM sqlite_master m "
      "JOIN pragma_foreign_key_list(m.name) f WHERE m.type = 'table' ORDER BY m.name, f.\"from\"");
  if (!statement) return {};
  return valueOrFail(statement->fetchAll([](platform::Statement& row) -> std::expected<ExpectedForeignKey, platform::SqlError> {
    ExpectedForeignKey key;
    // The targets stand in the order of the selected columns, as the loop writes column n to entry
    // n. Change the SELECT and this array together.
    const std::array<std::string*, 5> fields{&key.table, &key.column, &key.parentTable, &key.parentColumn,
                                             &key.onDelete};
    for (int index = 0; index < static_cast<int>(fields.size()); ++index) {
      auto text = row.text(index);
      if (!text) return std::unexpected(text.error());
      *fields[static_cast<std::size_t>(index)] = std::move(*text);
    }
    return key;
  }));
}

// The CHECK constraints written in the tables' CREATE TABLE texts, ordered by
// table, each from "CHECK" to its closing parenthesis with blanks collapsed.
inline std::vector<ExpectedCheck> checksOf(platform::Connection& db) {
  auto statement = db.prepare("SELECT name, sql FROM sqlite_master WHERE type = 'table' AND sql IS NOT NULL ORDER BY name");
  if (!statement) return {};
  struct Table {
    std::string name;
    std::string sql;
  };
  auto tables = valueOrFail(statement->fetchAll([](platform::Statement& row) -> std::expected<Table, platform::SqlError> {
    auto name = row.text(0);
    auto sql = row.text(1);
    if (!name || !sql) return std::unexpected(platform::SqlError{});
    return Table{*name, collapsedSpaces(*sql)};
  }));
  std::vector<ExpectedCheck> checks;
  for (const Table& table : tables) {
    // The search is case-sensitive and goes on one character past the last hit, so a table's
    // constraints come out in the order they are written.
    for (auto at = table.sql.find("CHECK"); at != std::string::npos; at = table.sql.find("CHECK", at + 1)) {
      int depth = 0;
      bool quoted = false;
      std::size_t end = at;
      for (; end < table.sql.size(); ++end) {
        const char c = table.sql[end];
        // Parentheses inside a string literal must not count. In CHECK (k IN ('a)', 'b')) the one
        // after a is skipped, the next brings the depth to 1, and the last brings it to 0 and ends
        // the scan. A doubled quote flips the flag twice and changes nothing.
        if (c == '\'') quoted = !quoted;
        if (quoted) continue;
        if (c == '(') ++depth;
        if (c == ')' && --depth == 0) break;
      }
      checks.push_back({table.name, table.sql.substr(at, end + 1 - at)});
    }
  }
  return checks;
}

// Every table, index and trigger with what SQLite reports of it, so that two
// files can be compared as a whole.
struct SchemaSnapshot {
  std::map<std::string, std::vector<ExpectedColumn>> tables;
  std::vector<ExpectedIndex> indexes;
  std::vector<ExpectedTrigger> triggers;
  std::vector<ExpectedForeignKey> foreignKeys;
  std::vector<ExpectedCheck> checks;
  std::vector<std::string> allNames;  // sqlite_master names, virtual and shadow tables included
  // Compares member by member, so each Expected type held here needs its own equality.
  bool operator==(const SchemaSnapshot&) const = default;
};

inline SchemaSnapshot snapshotOf(platform::Connection& db) {
  SchemaSnapshot snapshot;
  // Columns are read for ordinary tables alone; virtual and shadow tables take part through
  // allNames.
  for (const std::string& table : tableNames(db)) snapshot.tables[table] = columnsOf(db, table);
  snapshot.indexes = indexesOf(db);
  snapshot.triggers = triggersOf(db);
  snapshot.foreignKeys = foreignKeysOf(db);
  snapshot.checks = checksOf(db);
  snapshot.allNames = namesOf(db, "SELECT type || ' ' || name FROM sqlite_master ORDER BY type, name");
  return snapshot;
}

// Takes the list by value, so the caller's copy keeps its order and the result can stand directly
// inside an expectation.
template <class T, class Less>
std::vector<T> sortedBy(std::vector<T> values, Less less) {
  std::sort(values.begin(), values.end(), less);
  return values;
}

}  // namespace nuvaro::store::testing
