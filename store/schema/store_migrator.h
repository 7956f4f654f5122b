// The store's migrator: every schema migration, in order, with its SQL and
// the code steps that move data.
#pragma once

#include <cstddef>

#include "platform/sql/migrator.h"
#include "store/schema/migration_identifiers.h"

namespace nuvaro::store {

// A migrator holding the store's migrations under kStoreMigrationIdentifiers,
// in that order. The writer applies it when it opens the file; the read-only
// reader uses its identifiers for the schema check. Built afresh per use.
// `count` keeps only the first migrations, to build a file as an earlier
// version left it; a count past the list keeps them all.
platform::Migrator makeStoreMigrator(std::size_t count = kStoreMigrationIdentifiers.size());

}  // namespace nuvaro::store
