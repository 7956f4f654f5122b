// Stored events as SavedEvent values with the people, companies and projects
// they name; reads that run inside the caller's read transaction.
#pragma once

#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/intelligence/events.h"
#include "platform/sql/connection.h"
#include "platform/sql/sql_error.h"
#include "platform/sql/statement.h"
#include "store/schema/sql_condition.h"

namespace nuvaro::store {

// The entities of each of the events `ids`, keyed by event id, each list by
// kind text (company, person, project), then name. Rows of an unknown kind
// are left out; events without entities have no entry; no ids run no
// statement. Fails with the database's error.
std::expected<std::map<std::string, std::vector<core::EventEntity>>, platform::SqlError> eventEntities(
    platform::Connection& connection, std::span<const std::string> ids);

// The event of a row with the columns id, session_id, kind, text, said_at and
// supersedes, with its entities from `entities` (none there: no entities);
// none when its kind text is none of "decision", "plan", "fact". Fails when
// a required column is missing or of the wrong type.
std::expected<std::optional<core::SavedEvent>, platform::SqlError> savedEventFromRow(
    const platform::Statement& row, const std::map<std::string, std::vector<core::EventEntity>>& entities);

// The events (alias "e") that meet `condition`, ordered by `orderBy`, with
// their entities; `condition` and `orderBy` are fixed texts of the caller and
// every value is in `arguments`. Rows of an unknown kind are left out. Fails
// with the database's error.
std::expected<std::vector<core::SavedEvent>, platform::SqlError> savedEvents(platform::Connection& connection,
                                                                             std::string_view condition,
                                                                             const std::vector<SqlArgument>& arguments,
                                                                             std::string_view orderBy);

}  // namespace nuvaro::store
