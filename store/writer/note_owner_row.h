// The owner of an attachment or chunk row, decoded from its "note_id" and
// "session_id" columns.
#pragma once

#include <expected>
#include <optional>

#include "core/notes/note_owner.h"
#include "platform/sql/sql_error.h"
#include "platform/sql/statement.h"

namespace nuvaro::store {

// The note when "note_id" holds UUID text, else the session when
// "session_id" is set, else none. Fails only with a column error (a column
// the row lacks, or a value that is not text).
std::expected<std::optional<core::NoteOwner>, platform::SqlError> noteOwnerFromRow(const platform::Statement& row);

}  // namespace nuvaro::store
