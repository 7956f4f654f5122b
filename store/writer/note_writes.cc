/*
 * Creates, updates and deletes notes and, in the same transaction, brings along what depends on
 * them: text chunks, the session links of canvases and the previews in trial-run logs.
 * `updated_at` doubles as the note's revision: updateNote takes the value its caller last saw,
 * refuses when the row has moved on, and returns the new value for the next save. Lengths and
 * dates are checked before a transaction opens, while attachment files are removed only after the
 * delete has gone through.
 */
#include "store/writer/note_writes.h"

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "core/automation/workflow_items.h"
#include "core/notes/canvas_text.h"
#include "platform/text/graphemes.h"
#include "store/schema/note_chunk_rebuild.h"
#include "store/schema/sql_condition.h"
#include "store/writer/attachment_files.h"
#include "store/writer/workflow_run_log.h"

namespace nuvaro::store {
namespace {

using platform::Connection;
using platform::SqlError;

// Text of exactly the limit still passes; lengths are in graphemes, not bytes.
bool tooLong(std::string_view title, std::string_view body) {
  return platform::graphemeCountExceeds(body, kNoteBodyLimit) || platform::graphemeCountExceeds(title, kNoteTitleLimit);
}

// The sessions the speech nodes of `canvas` show through their segment ids;
// nodes without a segment id show none, and no statement runs without one.
std::expected<std::set<std::string>, SqlError> canvasSessions(Connection& db, const core::CanvasDocument& canvas) {
  std::vector<std::string> segmentIDs;
  for (const core::SessionLink& link : core::sessionLinks(canvas)) {
    if (link.segmentID) segmentIDs.push_back(*link.segmentID);
  }
  std::set<std::string> sessions;
  if (segmentIDs.empty()) return sessions;
  std::string sql = "SELECT DISTINCT session_id FROM transcript_segments WHERE id IN (";
  // One placeholder per id, so three ids give "(?,?,?)"; the ids are bound and never become part
  // of the SQL text.
  for (std::size_t index = 0; index < segmentIDs.size(); ++index) sql += index == 0 ? "?" : ",?";
  sql += ")";
  auto select = db.prepare(sql);
  if (!select) return std::unexpected(select.error());
  if (auto bound = bindArguments(*select, std::vector<SqlArgument>(segmentIDs.begin(), segmentIDs.end())); !bound) {
    return std::unexpected(bound.error());
  }
  auto rows = select->fetchAll([](platform::Statement& row) { return row.optionalText(0); });
  if (!rows) return std::unexpected(rows.error());
  // A segment's `session_id` may be NULL; such segments add no session.
  for (auto& session : *rows) {
    if (session) sessions.insert(std::move(*session));
  }
  return sessions;
}

// Links the note to the sessions that the new canvas shows and the old one
// did not; links of sessions no longer shown stay.
std::expected<void, SqlError> linkNewCanvasSessions(Connection& db, std::string_view noteID, std::string_view oldBody,
                                                    const core::CanvasDocument& newCanvas, std::int64_t updatedAt,
                                                    const std::optional<std::string>& currentSessionID) {
  auto oldCanvas = core::CanvasDocument::parse(oldBody);
  // Without a readable old canvas there is nothing to compare with, so nothing is linked and the
  // save goes on. Treating it as empty would link every session shown.
  if (!oldCanvas) return {};
  auto before = canvasSessions(db, *oldCanvas);
  if (!before) return std::unexpected(before.error());
  auto after = canvasSessions(db, newCanvas);
  if (!after) return std::unexpected(after.error());
  // If the old canvas shows A and B and the new one B and C, only C is linked. A session the user
  // unlinked while its node stayed on the canvas is thus not linked again by the next save.
  for (const std::string& session : *after) {
    if (before->contains(session)) continue;
    auto exists = db.prepare("SELECT 1 FROM sessions WHERE id = ?", session);
    if (!exists) return std::unexpected(exists.error());
    auto found = exists->step();
    if (!found) return std::unexpected(found.error());
    // A segment can name a session that has no row. It is skipped, since trying to link it could
    // fail the whole save.
    if (!*found) continue;
    // Only the session the caller names as current gets a time, the note's new revision; other
    // links store NULL.
    const std::optional<std::int64_t> attachedAt =
        currentSessionID && *currentSessionID == session ? std::optional(updatedAt) : std::nullopt;
    if (auto r = db.run("INSERT OR IGNORE INTO note_links (note_id, session_id, attached_at) VALUES (?, ?, ?)",
                        noteID, session, attachedAt);
        !r) {
      return r;
    }
    // Same rule as in linkNoteToSession: a linked pair keeps no suggestion.
    if (auto r = db.run("DELETE FROM link_suggestions WHERE note_id = ? AND session_id = ?", noteID, session); !r) {
      return r;
    }
  }
  return {};
}

// What updateNote needs from the row before overwriting it: the revision to compare, the kind that
// decides how the body is read, and the old body to find newly shown sessions.
struct StoredNote {
  std::int64_t updatedAt = 0;
  std::string kind;
  std::string body;
};

}  // namespace

std::expected<void, NoteWriteError> createNote(Store& store, const platform::UUID& id, std::string_view title,
                                               std::string_view body, platform::Date at,
                                               const std::optional<std::string>& createdBy) {
  if (tooLong(title, body)) return std::unexpected(NoteWriteError(NoteWriteErrorKind::noteTooLong));
  auto milliseconds = storedMilliseconds(at);
  if (!milliseconds) return std::unexpected(NoteWriteError(milliseconds.error()));
  const std::string noteID = id.text();
  return store.write([&](Connection& db) -> std::expected<void, NoteWriteError> {
    if (auto r = db.run(
            "INSERT OR IGNORE INTO notes (id, title, body, created_at, updated_at, created_by) VALUES (?, ?, ?, ?, ?, ?)",
            noteID, title, body, *milliseconds, *milliseconds, createdBy);
        !r) {
      return std::unexpected(r.error());
    }
    // A taken id shows up as 0 changes. Going on would rebuild the existing note's chunks from
    // text it does not hold.
    if (db.changes() == 0) return std::unexpected(NoteWriteError(NoteWriteErrorKind::noteExists));
    if (auto r = rebuildNoteChunks(db, NoteChunkOwnerKind::note, noteID, title, body); !r) {
      return std::unexpected(r.error());
    }
    return {};
  });
}

std::expected<platform::Date, NoteWriteError> updateNote(Store& store, const platform::UUID& id,
                                                         std::string_view title, std::string_view body,
                                                         platform::Date expectedUpdatedAt, platform::Date at,
                                                         const std::optional<std::string>& currentSessionID) {
  if (tooLong(title, body)) return std::unexpected(NoteWriteError(NoteWriteErrorKind::noteTooLong));
  // Converted in the same way as stored times, so the check below compares two values in the
  // database's own unit.
  auto expected = storedMilliseconds(expectedUpdatedAt);
  if (!expected) return std::unexpected(NoteWriteError(expected.error()));
  auto now = storedMilliseconds(at);
  if (!now) return std::unexpected(NoteWriteError(now.error()));
  const std::string noteID = id.text();
  auto updated = store.write([&](Connection& db) -> std::expected<std::int64_t, NoteWriteError> {
    auto select = db.prepare("SELECT updated_at, kind, body FROM notes WHERE id = ?", noteID);
    if (!select) return std::unexpected(select.error());
    auto stored = select->fetchOne([](platform::Statement& row) -> std::expected<StoredNote, SqlError> {
      auto updatedAt = row.int64(0);
      if (!updatedAt) return std::unexpected(updatedAt.error());
      auto kind = row.text(1);
      if (!kind) return std::unexpected(kind.error());
      auto oldBody = row.text(2);
      if (!oldBody) return std::unexpected(oldBody.error());
      return StoredNote{*updatedAt, std::move(*kind), std::move(*oldBody)};
    });
    if (!stored) return std::unexpected(stored.error());
    if (!*stored) return std::unexpected(NoteWriteError(NoteWriteErrorKind::noteMissing));
    const StoredNote& note = **stored;
    // Two editors both hold revision 1000. The first save stores 1500; the second still passes
    // 1000 and fails here instead of overwriting the first.
    if (note.updatedAt != *expected) return std::unexpected(NoteWriteError(NoteWriteErrorKind::noteChanged));

    std::optional<core::CanvasDocument> canvas;
    // The stored kind decides, not the caller. A body that does not parse as a canvas returns
    // before the UPDATE, with the parse error attached.
    if (note.kind == "canvas") {
      auto parsed = core::CanvasDocument::parse(body);
      if (!parsed) {
        NoteWriteError error(NoteWriteErrorKind::canvasInvalid);
        error.canvas = parsed.error();
        return std::unexpected(error);
      }
      canvas = std::move(*parsed);
    }
    // The revision grows even when the clock went back.
    const std::int64_t revision = std::max(*now, note.updatedAt + 1);
    if (auto r = db.run("UPDATE notes SET title = ?, body = ?, updated_at = ? WHERE id = ?", title, body, revision,
                        noteID);
        !r) {
      return std::unexpected(r.error());
    }
    // Chunks of a canvas come from its plain text, so its stored markup does not get into them.
    const std::string chunkText = canvas ? core::plainText(*canvas) : std::string(body);
    if (auto r = rebuildNoteChunks(db, NoteChunkOwnerKind::note, noteID, title, chunkText); !r) {
      return std::unexpected(r.error());
    }
    if (canvas) {
      // `note.body` is the copy read before the UPDATE; reading the row now would give the new
      // canvas twice and find no new sessions.
      if (auto r = linkNewCanvasSessions(db, noteID, note.body, *canvas, revision, currentSessionID); !r) {
        return std::unexpected(r.error());
      }
    }
    // The caller needs this value for its next save, as it can differ from `at`: with 1000 stored
    // and a clock at 900 it is 1001.
    return revision;
  });
  if (!updated) return std::unexpected(updated.error());
  return platform::dateFromMillisecondsSince1970(*updated);
}

std::expected<void, platform::SqlError> deleteNote(Store& store, const platform::UUID& id) {
  const std::string noteID = id.text();
  auto attachmentIDs = store.writeDeleting([&](Connection& db) -> std::expected<std::vector<std::string>, SqlError> {
    // The ids are collected before the note is deleted, while the attachment rows can still be
    // found by it.
    auto select = db.prepare("SELECT id FROM attachments WHERE note_id = ? ORDER BY rowid", noteID);
    if (!select) return std::unexpected(select.error());
    auto ids = select->fetchAll([](platform::Statement& row) { return row.text(0); });
    if (!ids) return std::unexpected(ids.error());
    if (auto r = db.run("DELETE FROM notes WHERE id = ?", noteID); !r) return std::unexpected(r.error());
    if (auto r = scrubTrialPreviews(db, noteID); !r) {
      // Only a database error stops the delete here.
      if (r.error().sql) return std::unexpected(*r.error().sql);
      // A log that cannot be written again is left as it was; the delete goes on.
    }
    return std::move(*ids);
  });
  if (!attachmentIDs) return std::unexpected(attachmentIDs.error());
  // Files go last: if the transaction failed after they were removed, attachment rows would remain
  // without their files.
  removeAttachmentFiles(store, *attachmentIDs);
  return {};
}

std::expected<void, StoreWriteError> scrubTrialPreviews(Connection& db, std::string_view noteID) {
  struct TrialRun {
    std::string id;
    std::string stepLog;
  };
  // LIKE only narrows the rows to decode; it also matches logs that have the word elsewhere, and
  // the record check below decides. The rows are fetched in full before the loop updates the same
  // table.
  auto select = db.prepare("SELECT id, step_log FROM automation_runs WHERE is_trial = 1 AND step_log LIKE '%preview%'");
  if (!select) return std::unexpected(select.error());
  auto runs = select->fetchAll([](platform::Statement& row) -> std::expected<TrialRun, SqlError> {
    auto id = row.text(0);
    if (!id) return std::unexpected(id.error());
    auto log = row.text(1);
    if (!log) return std::unexpected(log.error());
    return TrialRun{std::move(*id), std::move(*log)};
  });
  if (!runs) return std::unexpected(runs.error());

  // Compared as a whole with a step's input, so a step that ran on this note together with others
  // keeps its preview.
  const core::WorkflowItems onlyThisNote = core::WorkflowItems::notes({std::string(noteID)});
  for (const TrialRun& run : *runs) {
    auto log = decodeWorkflowRunLog(run.stepLog);
    // One unreadable log is passed over so that the remaining runs are still handled.
    if (!log) continue;
    bool changed = false;
    for (core::WorkflowStepRecord& record : log->records) {
      if (record.filed && record.filed->preview && record.input && *record.input == onlyThisNote) {
        record.filed = record.filed->withoutPreview();
        changed = true;
      }
    }
    if (!changed) continue;
    auto text = storedStepLogText(*log);
    // Returns before this run's UPDATE, so its stored log stays as it was. The error carries no
    // database error, which is how deleteNote tells it apart.
    if (!text) return std::unexpected(text.error());
    if (auto r = db.run("UPDATE automation_runs SET step_log = ? WHERE id = ?", *text, run.id); !r) {
      return std::unexpected(r.error());
    }
  }
  return {};
}

}  // namespace nuvaro::store
