/*
 * Decodes a row's owner from the note column first and the session column second, keeping column
 * errors apart from a row without an owner.
 */
#include "store/writer/note_owner_row.h"

#include <utility>

namespace nuvaro::store {

std::expected<std::optional<core::NoteOwner>, platform::SqlError> noteOwnerFromRow(const platform::Statement& row) {
  auto noteID = row.optionalText("note_id");
  if (!noteID) return std::unexpected(noteID.error());
  if (*noteID) {
    // Text that is no UUID falls through to the session.
    if (auto id = platform::UUID::parse(**noteID)) return core::NoteOwner::note(*id);
  }
  auto sessionID = row.optionalText("session_id");
  if (!sessionID) return std::unexpected(sessionID.error());
  if (*sessionID) return core::NoteOwner::session(std::move(**sessionID));
  return std::nullopt;
}

}  // namespace nuvaro::store
