// The host's writes of the notes library around plain notes: folders (with
// their name rules), filing a note into a folder, empty canvas notes, and
// links between notes and sessions.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/notes/note_session_links.h"
#include "platform/sql/connection.h"
#include "platform/time/date.h"
#include "platform/uuid/uuid.h"
#include "store/writer/note_writes.h"
#include "store/writer/store.h"

namespace nuvaro::store {

// The most characters of a folder name, after trimming.
inline constexpr std::size_t folderNameLimit = 100;

// The stored form of a folder name: trimmed of white space and line breaks.
// Fails with `folderNameEmpty` or `folderNameTooLong`.
std::expected<std::string, NoteWriteError> validatedFolderName(std::string_view name);

// Creates a user folder named `name` (trimmed) at `at`. Fails with the name
// errors (`folderNameTaken` when another folder's name has the same NFKC,
// lower-cased key), `invalidDate` or the database's error (a taken id).
std::expected<void, NoteWriteError> createFolder(Store& store, const platform::UUID& id, std::string_view name,
                                                 platform::Date at);

// Files the note into the folder, or makes it unfiled without one, and
// clears its filing question; its revision is not touched. Fails with
// `folderMissing`, `noteMissing` or the database's error.
std::expected<void, NoteWriteError> moveNote(Store& store, const platform::UUID& noteID,
                                             const std::optional<platform::UUID>& folderID);

// Creates an empty canvas note (chunked by its title alone), in the folder
// and linked to the session when given. Fails with `noteTooLong` (title),
// `folderMissing`, `noteExists`, `linkedSessionMissing`, `invalidDate` or
// the database's error; nothing is written then.
std::expected<void, NoteWriteError> createCanvasNote(Store& store, const platform::UUID& id, std::string_view title,
                                                     const std::optional<platform::UUID>& folderID,
                                                     const std::optional<core::NoteSessionLink>& link,
                                                     platform::Date at);

// Links the note to the session (an existing link keeps its time) and drops
// the pair's suggestion. Fails with `linkedSessionMissing`, `invalidDate` or
// the database's error (an unknown note fails on its foreign key).
std::expected<void, NoteWriteError> linkNoteToSession(Store& store, const platform::UUID& noteID,
                                                      std::string_view sessionID,
                                                      const std::optional<platform::Date>& attachedAt);

// Inside the caller's transaction: the link of insertNoteLink. Fails as
// linkNoteToSession does.
std::expected<void, NoteWriteError> insertNoteLink(platform::Connection& db, const platform::UUID& noteID,
                                                   const core::NoteSessionLink& link);

}  // namespace nuvaro::store
