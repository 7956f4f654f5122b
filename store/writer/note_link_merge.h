// The step of a session merge that carries one session's note links and
// link suggestions over to the session it is merged into.
#pragma once

#include <expected>
#include <string_view>

#include "platform/sql/connection.h"
#include "platform/sql/sql_error.h"

namespace nuvaro::store {

// On the caller's open write transaction: every note linked to
// `sourceSessionID` becomes linked to `targetSessionID` (a link the target
// has keeps its own time); suggestions the target lacks are copied, shared
// ones take the source's state when it ranks higher (dismissed over open
// over far); the target then drops suggestions for notes now linked to it.
// The source's rows stay. Returns the database's error.
std::expected<void, platform::SqlError> mergeNoteLinks(platform::Connection& db, std::string_view sourceSessionID,
                                                       std::string_view targetSessionID);

}  // namespace nuvaro::store
