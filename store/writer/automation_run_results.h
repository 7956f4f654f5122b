// Clearing what automation runs produced about a session whose transcript
// changed, inside the caller's write transaction.
#pragma once

#include <expected>
#include <string_view>

#include "platform/sql/connection.h"
#include "store/schema/store_write_error.h"

namespace nuvaro::store {

// Empties the result of every automation run linked to `sessionID`, flags it
// as cleared and replaces its stored step log by the log's cleared copy (see
// clearStepLogsOfSessionRuns). Begins no transaction. Fails with
// `unwritableJson` or the database's error; the caller's transaction should
// then be rolled back.
std::expected<void, StoreWriteError> clearAutomationRunResults(platform::Connection& db, std::string_view sessionID);

}  // namespace nuvaro::store
