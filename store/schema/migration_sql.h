// The fixed SQL text of each schema migration: tables, indexes, full-text
// tables, triggers and the data moves that plain SQL can do.
#pragma once

#include <cstddef>
#include <string_view>

namespace nuvaro::store {

// The SQL of the migration at `index` (0 for the first) of
// kStoreMigrationIdentifiers, several statements separated by ";". Holds no
// values from outside; empty for an index past the list.
std::string_view migrationSql(std::size_t index);

}  // namespace nuvaro::store
