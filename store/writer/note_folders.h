// The host's writes of the notes library around plain notes: folders (with
// their name rules: create, rename, delete), moving a note into or out of a
// folder, empty canvas notes, and links between notes and sessions (link,
// unlink, and their merge when sessions are merged).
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

// The key under which two folder names are the same name: the NFKC form of
// the name as given, lower-cased.
std::string folderNameKey(std::string_view name);

// The stored form of a folder name: trimmed of white space and line breaks.
// Fails with `folderNameEmpty` or `folderNameTooLong`.
std::expected<std::string, NoteWriteError> validatedFolderName(std::string_view name);

// Creates a user folder named `name` (trimmed) at `at`. Fails with the name
// errors (`folderNameTaken` when another folder's name has the same NFKC,
// lower-cased key), `invalidDate` or the database's error (a taken id).
std::expected<void, NoteWriteError> createFolder(Store& store, const platform::UUID& id, std::string_view name,
                                                 platform::Date at);

// Renames the folder to `name` (trimmed); the folder may take another
// spelling of its own name. Fails with the name errors, `folderMissing`,
// `invalidDate` or the database's error.
std::expected<void, NoteWriteError> renameFolder(Store& store, const platform::UUID& id, std::string_view name,
                                                 platform::Date at);

// Deletes the folder: its notes become unfiled and questions about it go.
// An unknown id is no error. Fails with the database's error.
std::expected<void, platform::SqlError> deleteFolder(Store& store, const platform::UUID& id);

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

// Removes the note's link to the session and records the pair's suggestion
// as dismissed (when both exist), so it is not suggested again. Fails with
// the database's error.
std::expected<void, platform::SqlError> unlinkNote(Store& store, const platform::UUID& noteID,
                                                   std::string_view sessionID);

// Inside the caller's write transaction of a session merge: the notes linked
// to `sourceSessionID` become linked to `targetSessionID` (a link the target
// has keeps its time), the source's suggestions are copied where the target
// has none or a lower-ranked one (dismissed over open over far), and the
// target keeps no suggestion for a note now linked to it. Fails with the
// database's error.
std::expected<void, platform::SqlError> mergeNoteLinks(platform::Connection& db, std::string_view sourceSessionID,
                                                       std::string_view targetSessionID);

// Inside the caller's transaction: `folderMissing` when a folder id is given
// and no folder has it; nothing without an id.
std::expected<void, NoteWriteError> ensureFolderExists(platform::Connection& db,
                                                       const std::optional<platform::UUID>& folderID);

// Inside the caller's transaction: the link of insertNoteLink. Fails as
// linkNoteToSession does.
std::expected<void, NoteWriteError> insertNoteLink(platform::Connection& db, const platform::UUID& noteID,
                                                   const core::NoteSessionLink& link);

}  // namespace nuvaro::store
