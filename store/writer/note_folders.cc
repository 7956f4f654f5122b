/*
 * Writes folders, note placement, empty canvas notes and note-session links, mostly as one
 * store.write transaction per call. Names, title lengths and folder or note dates are checked
 * before the transaction opens; checks that depend on rows, such as a free folder name, run inside
 * it on the same connection as the write they guard. Functions taking a Connection rely on the
 * caller's transaction, which lets createCanvasNote and linkNoteToSession share insertNoteLink.
 * Where a write must have hit a row, db.changes() is read right after it, before another statement
 * can replace the count.
 */
#include "store/writer/note_folders.h"

#include <utility>
#include <vector>

#include "core/notes/canvas_document.h"
#include "core/notes/note_text_rules.h"
#include "platform/text/case_mapping.h"
#include "platform/text/graphemes.h"
#include "platform/text/normalization.h"
#include "store/schema/note_chunk_rebuild.h"
#include "store/writer/link_suggestions.h"

namespace nuvaro::store {
namespace {

using platform::Connection;
using platform::SqlError;

// Binds `id` to the one placeholder of `sql`. A missing row is the value false; an error means
// that the statement itself failed.
std::expected<bool, SqlError> rowExists(Connection& db, std::string_view sql, std::string_view id) {
  auto select = db.prepare(sql, id);
  if (!select) return std::unexpected(select.error());
  return select->step();
}

// `folderNameTaken` when a folder other than `excluded` has a name of the
// same key.
std::expected<void, NoteWriteError> ensureFolderNameFree(Connection& db, std::string_view name,
                                                         const std::optional<std::string>& excluded) {
  // Keys are compared here rather than in SQL, because SQLite's built-in lower() folds only ASCII
  // and it has no NFKC. The scan therefore reads folder by folder until a clash or the end.
  const std::string key = folderNameKey(name);
  auto select = db.prepare("SELECT id, name FROM folders");
  if (!select) return std::unexpected(select.error());
  while (true) {
    auto row = select->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return {};
    auto id = select->text(0);
    if (!id) return std::unexpected(id.error());
    // A rename passes its own id, so "work" can become "Work"; without this skip the folder's
    // present name would clash with the new one.
    if (excluded && *id == *excluded) continue;
    auto existing = select->text(1);
    if (!existing) return std::unexpected(existing.error());
    if (folderNameKey(*existing) == key) return std::unexpected(NoteWriteError(NoteWriteErrorKind::folderNameTaken));
  }
}

}  // namespace

// NFKC has to come first, as it can produce capitals: "™" becomes "TM" and then "tm", the key of a
// folder named "tm". Nothing is trimmed here, so callers pass names that are trimmed already.
std::string folderNameKey(std::string_view name) { return platform::lowercased(platform::nfkc(name)); }

// No id stands for "in no folder", which is valid and costs no query.
std::expected<void, NoteWriteError> ensureFolderExists(Connection& db, const std::optional<platform::UUID>& folderID) {
  if (!folderID) return {};
  auto exists = rowExists(db, "SELECT 1 FROM folders WHERE id = ?", folderID->text());
  if (!exists) return std::unexpected(exists.error());
  if (!*exists) return std::unexpected(NoteWriteError(NoteWriteErrorKind::folderMissing));
  return {};
}

std::expected<std::string, NoteWriteError> validatedFolderName(std::string_view name) {
  // Trimming before both checks makes a name of blanks count as empty and keeps outer spaces out
  // of the limit: 100 letters with a space on each side pass, 101 letters do not. Length is in
  // graphemes, so a letter with a combining accent counts once.
  const std::string_view trimmed = core::trimmedWhiteSpaceAndLineBreaks(name);
  if (trimmed.empty()) return std::unexpected(NoteWriteError(NoteWriteErrorKind::folderNameEmpty));
  if (platform::graphemeCountExceeds(trimmed, folderNameLimit)) {
    return std::unexpected(NoteWriteError(NoteWriteErrorKind::folderNameTooLong));
  }
  return std::string(trimmed);
}

std::expected<void, NoteWriteError> createFolder(Store& store, const platform::UUID& id, std::string_view name,
                                                 platform::Date at) {
  auto stored = validatedFolderName(name);
  if (!stored) return std::unexpected(stored.error());
  auto milliseconds = storedMilliseconds(at);
  if (!milliseconds) return std::unexpected(NoteWriteError(milliseconds.error()));
  // The scan and the insert share a transaction, so no other write can take the name between them.
  return store.write([&](Connection& db) -> std::expected<void, NoteWriteError> {
    if (auto free = ensureFolderNameFree(db, *stored, std::nullopt); !free) return free;
    // A plain INSERT, unlike the one for notes: a taken id comes back as the database's error
    // instead of being passed over.
    if (auto r = db.run("INSERT INTO folders (id, name, created_at, updated_at) VALUES (?, ?, ?, ?)", id.text(),
                        *stored, *milliseconds, *milliseconds);
        !r) {
      return std::unexpected(r.error());
    }
    return {};
  });
}

std::expected<void, NoteWriteError> renameFolder(Store& store, const platform::UUID& id, std::string_view name,
                                                 platform::Date at) {
  auto stored = validatedFolderName(name);
  if (!stored) return std::unexpected(stored.error());
  auto milliseconds = storedMilliseconds(at);
  if (!milliseconds) return std::unexpected(NoteWriteError(milliseconds.error()));
  const std::string folderID = id.text();
  return store.write([&](Connection& db) -> std::expected<void, NoteWriteError> {
    // Runs before the folder is known to exist, so an unknown id with a name in use gives
    // `folderNameTaken`, not `folderMissing`.
    if (auto free = ensureFolderNameFree(db, *stored, folderID); !free) return free;
    if (auto r = db.run("UPDATE folders SET name = ?, updated_at = ? WHERE id = ?", *stored, *milliseconds, folderID);
        !r) {
      return std::unexpected(r.error());
    }
    // SQLite counts matched rows even when the values stay the same, so 0 means that no folder has
    // this id.
    if (db.changes() == 0) return std::unexpected(NoteWriteError(NoteWriteErrorKind::folderMissing));
    return {};
  });
}

std::expected<void, SqlError> deleteFolder(Store& store, const platform::UUID& id) {
  return store.write([&](Connection& db) { return db.run("DELETE FROM folders WHERE id = ?", id.text()); });
}

std::expected<void, NoteWriteError> moveNote(Store& store, const platform::UUID& noteID,
                                             const std::optional<platform::UUID>& folderID) {
  return store.write([&](Connection& db) -> std::expected<void, NoteWriteError> {
    if (auto exists = ensureFolderExists(db, folderID); !exists) return exists;
    const std::optional<std::string> folder = folderID ? std::optional(folderID->text()) : std::nullopt;
    // The proposal and the question go in the same statement as the move, so a placed note keeps
    // no pending filing state. `updated_at` stays out of it: updateNote compares that value, and
    // an editor with the note open can still save after a move.
    if (auto r = db.run("UPDATE notes SET folder_id = ?, proposed_folder_name = NULL, asked_folder_id = NULL WHERE id = ?",
                        folder, noteID.text());
        !r) {
      return std::unexpected(r.error());
    }
    if (db.changes() == 0) return std::unexpected(NoteWriteError(NoteWriteErrorKind::noteMissing));
    return {};
  });
}

std::expected<void, NoteWriteError> insertNoteLink(Connection& db, const platform::UUID& noteID,
                                                   const core::NoteSessionLink& link) {
  // The session is looked up to give its absence an error of its own. The note is not: OR IGNORE
  // does not cover foreign keys in SQLite, so an unknown note still fails at the insert.
  auto exists = rowExists(db, "SELECT 1 FROM sessions WHERE id = ?", link.sessionID);
  if (!exists) return std::unexpected(exists.error());
  if (!*exists) return std::unexpected(NoteWriteError(NoteWriteErrorKind::linkedSessionMissing));
  std::optional<std::int64_t> attachedAt;
  if (link.attachedAt) {
    auto milliseconds = storedMilliseconds(*link.attachedAt);
    if (!milliseconds) return std::unexpected(NoteWriteError(milliseconds.error()));
    attachedAt = *milliseconds;
  }
  // A pair linked at 1000 and linked again at 2000 keeps 1000. A link without a time stores NULL.
  if (auto r = db.run("INSERT OR IGNORE INTO note_links (note_id, session_id, attached_at) VALUES (?, ?, ?)",
                      noteID.text(), link.sessionID, attachedAt);
      !r) {
    return std::unexpected(r.error());
  }
  return {};
}

std::expected<void, NoteWriteError> createCanvasNote(Store& store, const platform::UUID& id, std::string_view title,
                                                     const std::optional<platform::UUID>& folderID,
                                                     const std::optional<core::NoteSessionLink>& link,
                                                     platform::Date at) {
  if (platform::graphemeCountExceeds(title, kNoteTitleLimit)) {
    return std::unexpected(NoteWriteError(NoteWriteErrorKind::noteTooLong));
  }
  auto milliseconds = storedMilliseconds(at);
  if (!milliseconds) return std::unexpected(NoteWriteError(milliseconds.error()));
  const std::string noteID = id.text();
  return store.write([&](Connection& db) -> std::expected<void, NoteWriteError> {
    if (auto exists = ensureFolderExists(db, folderID); !exists) return exists;
    const std::optional<std::string> folder = folderID ? std::optional(folderID->text()) : std::nullopt;
    if (auto r = db.run("INSERT OR IGNORE INTO notes (id, title, body, created_at, updated_at, kind, folder_id) "
                        "VALUES (?, ?, ?, ?, ?, 'canvas', ?)",
                        noteID, title, core::CanvasDocument::emptyText, *milliseconds, *milliseconds, folder);
        !r) {
      return std::unexpected(r.error());
    }
    // The ignored insert turns a taken id into 0 changes. Returning here also keeps the existing
    // note's chunks from being rebuilt with the new title.
    if (db.changes() == 0) return std::unexpected(NoteWriteError(NoteWriteErrorKind::noteExists));
    // The body column holds the canvas's stored form, but chunks are made from its readable text,
    // and a new canvas has none.
    if (auto r = rebuildNoteChunks(db, NoteChunkOwnerKind::note, noteID, title, ""); !r) {
      return std::unexpected(r.error());
    }
    // Comes after the note's insert because the link row refers to the note. A failure here fails
    // the transaction, so no unlinked note is left behind.
    if (link) return insertNoteLink(db, id, *link);
    return {};
  });
}

std::expected<void, NoteWriteError> linkNoteToSession(Store& store, const platform::UUID& noteID,
                                                      std::string_view sessionID,
                                                      const std::optional<platform::Date>& attachedAt) {
  return store.write([&](Connection& db) -> std::expected<void, NoteWriteError> {
    if (auto linked = insertNoteLink(db, noteID, core::NoteSessionLink{std::string(sessionID), attachedAt}); !linked) {
      return linked;
    }
    // Runs even when the link was there before; without a suggestion it deletes nothing.
    if (auto r = db.run("DELETE FROM link_suggestions WHERE note_id = ? AND session_id = ?", noteID.text(), sessionID);
        !r) {
      return std::unexpected(r.error());
    }
    return {};
  });
}

}  // namespace nuvaro::store

namespace nuvaro::store {

std::expected<void, SqlError> unlinkNote(Store& store, const platform::UUID& noteID, std::string_view sessionID) {
  return store.write([&](Connection& db) -> std::expected<void, SqlError> {
    // Deleting and dismissing share one transaction, so the pair cannot end up unlinked with its
    // suggestion still open.
    if (auto r = db.run("DELETE FROM note_links WHERE note_id = ? AND session_id = ?", noteID.text(), sessionID); !r) {
      return r;
    }
    return dismissLinkSuggestionRow(db, noteID, sessionID);
  });
}

std::expected<void, SqlError> mergeNoteLinks(Connection& db, std::string_view sourceSessionID,
                                             std::string_view targetSessionID) {
  // Links are copied first because the last statement reads the target's full set of links, its
  // own and the copied ones.
  if (auto r = db.run(
          "INSERT OR IGNORE INTO note_links (note_id, session_id, attached_at)\n"
          "SELECT note_id, ?, attached_at FROM note_links WHERE session_id = ?",
          targetSessionID, sourceSessionID);
      !r) {
    return r;
  }
  // Only a strictly higher rank overwrites: a dismissed source (3) replaces an open target (2)
  // along with its `near_at`, while an open source leaves a dismissed target alone, and equal
  // ranks keep the target's row.
  if (auto r = db.run(
          "INSERT INTO link_suggestions (note_id, session_id, state, near_at)\n"
          "SELECT note_id, ?, state, near_at FROM link_suggestions WHERE session_id = ? AND true "
          "-- the WHERE keeps SQLite from reading ON CONFLICT as a join\n"
          "ON CONFLICT (note_id, session_id) DO UPDATE SET state = excluded.state, near_at = excluded.near_at\n"
          "WHERE CASE excluded.state WHEN 'dismissed' THEN 3 WHEN 'open' THEN 2 ELSE 1 END"
          " > CASE link_suggestions.state WHEN 'dismissed' THEN 3 WHEN 'open' THEN 2 ELSE 1 END",
          targetSessionID, sourceSessionID);
      !r) {
    return r;
  }
  return db.run(
      "DELETE FROM link_suggestions WHERE session_id = ?\n"
      "  AND note_id IN (SELECT note_id FROM note_links WHERE session_id = ?)",
      targetSessionID, targetSessionID);
}

}  // namespace nuvaro::store
