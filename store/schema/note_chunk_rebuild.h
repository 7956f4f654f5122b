// The shared step that rewrites one owner's note_chunks rows to match its
// current title and text, run inside the caller's write transaction.
#pragma once

#include <expected>
#include <string_view>

#include "platform/sql/connection.h"
#include "platform/sql/sql_error.h"

namespace nuvaro::store {

// Whose text a chunk row holds: the column of note_chunks that names the owner.
enum class NoteChunkOwnerKind { note, session, attachment };

// "note_id", "session_id" or "attachment_id".
std::string_view noteChunkOwnerColumn(NoteChunkOwnerKind kind);

// Cuts `title` and `body` into chunks and makes the owner's rows match them:
// rows whose index and text are unchanged are kept (with their vector, row id
// and full-text entry), other rows are deleted, and missing chunks are
// inserted with a new id and no vector. Runs on `db` inside its open write
// transaction and begins none; a database error is returned and the caller's
// transaction should then be rolled back.
std::expected<void, platform::SqlError> rebuildNoteChunks(platform::Connection& db, NoteChunkOwnerKind ownerKind,
                                                          std::string_view ownerID, std::string_view title,
                                                          std::string_view body);

}  // namespace nuvaro::store
