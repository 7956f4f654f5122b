// The reader's two reads of attachment rows: the attachments of one note or
// session, and one attachment by id.
#pragma once

#include <expected>
#include <optional>
#include <vector>

#include "core/notes/note_attachment.h"
#include "core/notes/note_owner.h"
#include "platform/sql/connection.h"
#include "platform/sql/sql_error.h"
#include "platform/sql/statement.h"
#include "platform/uuid/uuid.h"
#include "store/reader/store_reader.h"

namespace nuvaro::store {

// The attachment of a full `attachments` row; none when its id is not UUID
// text or it has no owner (see noteOwnerFromRow). An unknown text status
// reads as failed. Fails only with a column error.
std::expected<std::optional<core::NoteAttachment>, platform::SqlError> attachmentFromRow(const platform::Statement& row);

// The attachments of `owner`, oldest first (equal times in insertion order);
// rows that do not decode are left out. One read; fails with the database's error.
std::expected<std::vector<core::NoteAttachment>, platform::SqlError> attachments(const StoreReader& reader,
                                                                                 const core::NoteOwner& owner);

// The attachment whose stored id is the UUID's upper-case text; none when
// there is none or its row does not decode. One read; fails with the
// database's error.
std::expected<std::optional<core::NoteAttachment>, platform::SqlError> attachment(const StoreReader& reader,
                                                                                  const platform::UUID& id);

// The same read on the connection of a read the caller runs.
std::expected<std::optional<core::NoteAttachment>, platform::SqlError> attachment(platform::Connection& db,
                                                                                  const platform::UUID& id);

}  // namespace nuvaro::store
