// The reader's notes library: one note, note lists with their attachment
// counts and linked or suggested sessions (all notes, or one folder's),
// folders, the notes linked to a session, the sessions linked to a note,
// every session with linked notes, and a session's own note.
#pragma once

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/notes/note.h"
#include "core/notes/note_folder.h"
#include "core/notes/note_session_links.h"
#include "platform/sql/connection.h"
#include "platform/sql/sql_error.h"
#include "platform/uuid/uuid.h"
#include "store/reader/store_reader.h"
#include "store/schema/sql_condition.h"

namespace nuvaro::store {

// A suggestion row (alias x) still offered to the user: open, with a near
// time, for a session the note is not linked to yet.
inline constexpr std::string_view kOpenSuggestionCondition =
    "x.state = 'open' AND x.near_at IS NOT NULL\n"
    "AND NOT EXISTS (SELECT 1 FROM note_links l WHERE l.note_id = x.note_id AND l.session_id = x.session_id)";

// The note stored under the UUID's upper-case text; none when there is none.
// A kind outside the three reads as note, a folder id that is no UUID as
// none. One read; fails with the database's error.
std::expected<std::optional<core::Note>, platform::SqlError> note(const StoreReader& reader, const platform::UUID& id);

// Every note with its linked and suggested sessions (newest session first),
// newest change first, equal times the later inserted first. One read;
// fails with the database's error.
std::expected<std::vector<core::NoteSummary>, platform::SqlError> noteSummaries(const StoreReader& reader);

// The first `limit` notes of noteSummaries, with the same session lists;
// the notes after them are not read. One read; fails with the database's
// error.
std::expected<std::vector<core::NoteSummary>, platform::SqlError> noteSummaryPage(const StoreReader& reader,
                                                                                 std::int64_t limit);

// Every note without its session lists (all three empty), in the order of
// noteSummaries: the library's plain list. One read; fails with the
// database's error.
std::expected<std::vector<core::NoteSummary>, platform::SqlError> allNotes(const StoreReader& reader);

// The notes of the folder, or with none the notes in no folder, with their
// session lists, in the order of noteSummaries. One read; fails with the
// database's error.
std::expected<std::vector<core::NoteSummary>, platform::SqlError> noteSummaries(
    const StoreReader& reader, const std::optional<platform::UUID>& folderID);

// The shared summary read on the caller's connection: the notes (alias n)
// that `condition` keeps, in the order of noteSummaries; rows whose id is no
// UUID are left out.
std::expected<std::vector<core::NoteSummary>, platform::SqlError> noteSummaries(platform::Connection& db,
                                                                                const SqlCondition& condition);

// The notes linked to the session, by the time they were attached (no time
// last), then by title; empty for an unknown session. One read; fails with
// the database's error.
std::expected<std::vector<core::LinkedNote>, platform::SqlError> linkedNotes(const StoreReader& reader,
                                                                             std::string_view sessionID);

// Every folder with its note count, by name (ASCII case folded), then
// creation time. One read; fails with the database's error.
std::expected<std::vector<core::NoteFolder>, platform::SqlError> folders(const StoreReader& reader);

// The sessions the note is linked to, newest first. One read; fails with the
// database's error.
std::expected<std::vector<core::NoteLink>, platform::SqlError> noteLinks(const StoreReader& reader,
                                                                         const platform::UUID& noteID);

// Every session with at least one linked note, once however many it has,
// newest first. One read; fails with the database's error.
std::expected<std::vector<core::LinkedSession>, platform::SqlError> linkedSessions(const StoreReader& reader);

// For every note that has links, its linked session ids, newest session
// first. One read; fails with the database's error.
std::expected<std::map<platform::UUID, std::vector<std::string>>, platform::SqlError> linkedSessionIDsByNote(
    const StoreReader& reader);

// The same for the listed notes only (notes without links have no entry).
// An empty list reads nothing. One read; fails with the database's error.
std::expected<std::map<platform::UUID, std::vector<std::string>>, platform::SqlError> linkedSessionIDsByNote(
    const StoreReader& reader, const std::vector<platform::UUID>& noteIDs);

// True when a session has the id. One read; fails with the database's error.
std::expected<bool, platform::SqlError> sessionExists(const StoreReader& reader, std::string_view sessionID);

// The session's own note; none when the session does not exist or has no
// note. One read; fails with the database's error.
std::expected<std::optional<std::string>, platform::SqlError> sessionNote(const StoreReader& reader,
                                                                         std::string_view sessionID);

}  // namespace nuvaro::store
