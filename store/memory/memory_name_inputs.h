// The fingerprint of what the names the memory knows (brainKnownNames) are
// read from, which lets a caller that keeps the names tell after a commit
// whether they are as they were without reading them again. It relies on
// the names being a function of the status and scope columns of the items
// they come from alone, which an index holds whole.
#pragma once

#include <cstdint>
#include <expected>

#include "platform/sql/connection.h"
#include "platform/sql/sql_error.h"

namespace nuvaro::store {

// A hash of what the names the memory knows (store::brainKnownNames) are
// read from, as the caller's transaction sees it: equal hashes, equal
// names. Fails with the database's error.
std::expected<std::uint64_t, platform::SqlError> readMemoryNameInputs(platform::Connection& connection);

}  // namespace nuvaro::store
