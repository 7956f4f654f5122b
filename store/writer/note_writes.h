// The host's writes of plain notes (create, edit with a revision check,
// delete with the note's attachment files), and the scrub of a deleted
// note's filing previews from trial workflow runs.
#pragma once

#include <expected>
#include <optional>
#include <string_view>

#include "core/notes/canvas_document.h"
#include "platform/sql/connection.h"
#include "platform/sql/sql_error.h"
#include "platform/time/date.h"
#include "platform/uuid/uuid.h"
#include "store/schema/store_write_error.h"
#include "store/writer/store.h"

namespace nuvaro::store {

// The most characters (grapheme clusters) of a note title and a note body.
inline constexpr std::size_t kNoteTitleLimit = 200;
inline constexpr std::size_t kNoteBodyLimit = 100000;

enum class NoteWriteErrorKind {
  noteTooLong,    // the title or the body is over its limit; nothing was read or written
  noteExists,     // a note with that id is already stored
  noteMissing,    // no note has that id
  noteChanged,    // the stored revision is not the one the editor read
  canvasInvalid,  // a canvas note's new body is not canvas JSON (see `canvas`)
  database,       // SQLite refused a statement (see `sql`)
  invalidDate,    // a time that cannot be stored as milliseconds since 1970
  // Folders and links (note_folders.h):
  folderNameEmpty,        // nothing is left of the name after trimming
  folderNameTooLong,      // more than 100 characters after trimming
  folderNameTaken,        // another folder has the same name key
  folderMissing,          // no folder has the id
  linkedSessionMissing,   // the session to link to does not exist
};

struct NoteWriteError {
  NoteWriteErrorKind kind = NoteWriteErrorKind::database;
  std::optional<platform::SqlError> sql;
  std::optional<core::CanvasInvalidError> canvas;

  NoteWriteError() = default;
  NoteWriteError(platform::SqlError error) : kind(NoteWriteErrorKind::database), sql(std::move(error)) {}
  NoteWriteError(const StoreWriteError& error)
      : kind(error.kind == StoreWriteErrorKind::invalidDate ? NoteWriteErrorKind::invalidDate
                                                            : NoteWriteErrorKind::database),
        sql(error.sql) {}
  explicit NoteWriteError(NoteWriteErrorKind errorKind) : kind(errorKind) {}
  bool operator==(const NoteWriteError&) const = default;
};

// Creates a note of kind "note" with both times at `at` and its chunk rows.
// Fails with `noteTooLong` (before any database work), `noteExists` (the
// stored note is left as it was), `invalidDate` or the database's error.
std::expected<void, NoteWriteError> createNote(Store& store, const platform::UUID& id, std::string_view title,
                                               std::string_view body, platform::Date at,
                                               const std::optional<std::string>& createdBy);

// Replaces title and body when the stored revision (updated_at) is
// `expectedUpdatedAt`, and returns the new revision: the larger of `at` and
// the old revision plus 1 ms. A canvas note's body must be canvas JSON; the
// sessions its speech nodes newly show are linked (attached at the new
// revision for `currentSessionID`, else without a time). Fails with
// `noteTooLong`, `noteMissing`, `noteChanged`, `canvasInvalid`,
// `invalidDate` or the database's error, and then changes nothing.
std::expected<platform::Date, NoteWriteError> updateNote(Store& store, const platform::UUID& id,
                                                         std::string_view title, std::string_view body,
                                                         platform::Date expectedUpdatedAt, platform::Date at,
                                                         const std::optional<std::string>& currentSessionID);

// Deletes the note with everything hanging on it (chunks, links,
// suggestions, attachment rows, filing previews of trial runs), then,
// after the commit, its attachment files. An unknown id changes nothing.
// Fails with the database's error; no file is removed then.
std::expected<void, platform::SqlError> deleteNote(Store& store, const platform::UUID& id);

// Inside the caller's transaction: drops the filing preview of every trial
// run's step record whose input is exactly the one note `noteID`; logs that
// do not decode are left alone. Fails with the database's error or
// `unwritableJson`.
std::expected<void, StoreWriteError> scrubTrialPreviews(platform::Connection& db, std::string_view noteID);

}  // namespace nuvaro::store
