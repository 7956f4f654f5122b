/*
 * Applies the organizer's answers about which folder a note belongs in, and lets them be accepted,
 * refused or undone. A sure answer moves the note into a folder that exists or, when the name is
 * new, stores the name as a proposal; proposals are then grouped by name key, and a large enough
 * group gets a folder. Each public operation that writes does so in a single store write. What was
 * done is returned as changes holding a folder id and a title digest, and undoFiling later
 * compares these with the note as it stands then. Conditions in the UPDATE statements, not earlier
 * reads, decide whether a note may still be filed.
 */
#include "store/writer/note_filing.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "core/notes/canvas_document.h"
#include "core/notes/canvas_text.h"
#include "core/notes/note_text_rules.h"
#include "platform/crypto/sha256.h"
#include "store/schema/note_chunk_rebuild.h"
#include "store/writer/note_folders.h"

namespace nuvaro::store {
namespace {

using platform::Connection;
using platform::SqlError;

// What placing one answer did.
struct FilingPlacement {
  // Set only when the answer itself moved the note. A move made by settling its proposal group
  // appears in `settled` instead.
  std::optional<std::string> movedTo;
  std::optional<std::string> asked;
  NotesFiled settled;
  // Stays true even when the group is filed straight afterwards; applyFilingAnswer corrects for
  // that.
  bool isProposed = false;
};

// Appends the shared condition as plain text, so the prefix has to end where a condition can
// follow, as in "WHERE id = ? AND ".
std::string openFor(std::string_view prefix) {
  return std::string(prefix) + std::string(kOpenForFilingCondition);
}

// Runs one conditional update and tells whether it changed a row.
template <class... Vs>
std::expected<bool, SqlError> changedRow(Connection& db, const std::string& sql, const Vs&... values) {
  // The change count belongs to the latest statement, so it is read directly after the run, before
  // anything else uses the connection.
  if (auto r = db.run(sql, values...); !r) return std::unexpected(r.error());
  return db.changes() > 0;
}

// False means the note is missing, is no longer open for filing, or the folder does not exist. The
// folder id is bound twice, first for SET and last for the EXISTS test, with the note id between
// them. A successful move also drops the proposed name, so the note leaves its proposal group.
std::expected<bool, SqlError> moveIfUnfiled(Connection& db, const std::string& noteID, const std::string& folderID) {
  static const std::string sql = "UPDATE notes SET folder_id = ?, proposed_folder_name = NULL\n" +
                                 openFor("WHERE id = ? AND ") + " AND EXISTS (SELECT 1 FROM folders WHERE id = ?)";
  return changedRow(db, sql, folderID, noteID, folderID);
}

// Records the question only; `folder_id` is left alone until acceptAskedFolder turns the asked
// folder into the real one.
std::expected<bool, SqlError> askIfUnfiled(Connection& db, const std::string& noteID, const std::string& folderID) {
  static const std::string sql = openFor("UPDATE notes SET asked_folder_id = ? WHERE id = ? AND ") +
                                 " AND EXISTS (SELECT 1 FROM folders WHERE id = ?)";
  return changedRow(db, sql, folderID, noteID, folderID);
}

// The name is stored as given, neither trimmed nor validated; that happens only when
// createOrganizerFolder makes a folder of it. A new proposal replaces the earlier one.
std::expected<bool, SqlError> proposeFolderName(Connection& db, const std::string& noteID, const std::string& name) {
  static const std::string sql = openFor("UPDATE notes SET proposed_folder_name = ? WHERE id = ? AND ");
  return changedRow(db, sql, name, noteID);
}

// A new organizer folder named `name` trimmed; none (and nothing made) when
// that name is empty or too long.
std::expected<std::optional<std::string>, NoteWriteError> createOrganizerFolder(Connection& db, std::string_view name,
                                                                                std::int64_t milliseconds) {
  auto stored = validatedFolderName(name);
  if (!stored) return std::nullopt;
  std::string id = platform::UUID::random().text();
  // The `created_by` mark is what later allows deleteEmptyOrganizerFolder to delete this folder.
  if (auto r = db.run("INSERT INTO folders (id, name, created_at, updated_at, created_by) VALUES (?, ?, ?, ?, ?)", id,
                      *stored, milliseconds, milliseconds, organizerCreatedBy);
      !r) {
    return std::unexpected(r.error());
  }
  return id;
}

// Notes whose proposed names share one key, in the order they were created.
struct ProposalGroup {
  std::string key;
  std::string name;  // the proposal of the group's first note, as stored
  std::vector<std::string> noteIDs;
};

// Collects every group before returning, so fileProposed starts its updates after the read has
// ended. Groups come out in the order of their oldest note, with the id breaking ties, which
// decides who gets a folder first when the number of new folders is limited.
std::expected<std::vector<ProposalGroup>, SqlError> proposalGroups(Connection& db,
                                                                   const std::optional<std::string>& onlyKey) {
  static const std::string sql =
      openFor("SELECT id, proposed_folder_name FROM notes WHERE ") +
      " AND proposed_folder_name IS NOT NULL ORDER BY created_at, id";
  auto select = db.prepare(sql);
  if (!select) return std::unexpected(select.error());
  std::vector<ProposalGroup> groups;
  while (true) {
    auto row = select->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return groups;
    auto id = select->text(0);
    if (!id) return std::unexpected(id.error());
    auto name = select->text(1);
    if (!name) return std::unexpected(name.error());
    std::string key = folderNameKey(*name);
    // With a key given, other proposals are skipped and at most one group results.
    if (onlyKey && key != *onlyKey) continue;
    auto group = std::ranges::find(groups, key, &ProposalGroup::key);
    if (group == groups.end()) {
      groups.push_back({std::move(key), std::move(*name), {}});
      // Adding a group may move the vector's storage, so the iterator is taken again before it is
      // used below.
      group = std::prev(groups.end());
    }
    group->noteIDs.push_back(std::move(*id));
  }
}

// Files each group into the folder of its name, making that folder when allowed. The minimum size
// and `maxNewFolders` restrict only the making: a group whose folder exists is filed even with a
// single note. With a limit of 1 and two large groups without folders, the older group gets a
// folder and the other keeps its proposals for a later call.
std::expected<NotesFiled, NoteWriteError> fileProposed(Connection& db, const std::optional<std::string>& onlyKey,
                                                       std::int64_t maxNewFolders, std::int64_t milliseconds) {
  auto groups = proposalGroups(db, onlyKey);
  if (!groups) return std::unexpected(groups.error());
  NotesFiled filed;
  for (const ProposalGroup& group : *groups) {
    // Looked up afresh for each group, so a folder made for an earlier group in this loop can be
    // found as well.
    auto folder = folderIDForName(db, group.name);
    if (!folder) return std::unexpected(folder.error());
    // The count is cast to a signed type, so a limit of zero or below makes no folder rather than
    // comparing as a huge number.
    if (!*folder && group.noteIDs.size() >= filingGroupMinimum &&
        static_cast<std::int64_t>(filed.createdFolderIDs.size()) < maxNewFolders) {
      auto created = createOrganizerFolder(db, group.name, milliseconds);
      if (!created) return std::unexpected(created.error());
      // The id is copied into the result before the next line moves it away. An invalid name
      // leaves `folder` empty, and the group is skipped with its proposals intact.
      if (*created) filed.createdFolderIDs.push_back(**created);
      *folder = std::move(*created);
    }
    if (!*folder) continue;
    for (const std::string& noteID : group.noteIDs) {
      auto moved = moveIfUnfiled(db, noteID, **folder);
      if (!moved) return std::unexpected(moved.error());
      // Only notes that really moved are reported, so an undo never meets a note this call left
      // alone.
      if (*moved) filed.changes.push_back({noteID, **folder, std::nullopt});
    }
  }
  return filed;
}

// Tries the outcomes in order: an existing folder by id, an existing folder by name, then a
// proposal. An update that changes nothing is not an error; the placement just comes back without
// that outcome.
std::expected<FilingPlacement, NoteWriteError> placeFilingAnswer(Connection& db, const FilingAnswer& answer,
                                                                 std::int64_t maxNewFolders,
                                                                 std::int64_t milliseconds) {
  FilingPlacement placement;
  if (const auto* existing = std::get_if<ExistingFilingFolder>(&answer.folder)) {
    auto changed = answer.isSure ? moveIfUnfiled(db, answer.noteID, existing->id)
                                 : askIfUnfiled(db, answer.noteID, existing->id);
    if (!changed) return std::unexpected(changed.error());
    if (*changed) (answer.isSure ? placement.movedTo : placement.asked) = existing->id;
    return placement;
  }
  // An unsure answer naming a new folder changes nothing: the organizer
  // asks only about existing folders.
  if (!answer.isSure) return placement;
  const std::string& name = std::get<NewFilingFolder>(answer.folder).name;
  // A folder of this name may exist though the answer calls it new; the note then goes there and
  // no second folder is made.
  auto folder = folderIDForName(db, name);
  if (!folder) return std::unexpected(folder.error());
  if (*folder) {
    auto moved = moveIfUnfiled(db, answer.noteID, **folder);
    if (!moved) return std::unexpected(moved.error());
    if (*moved) placement.movedTo = **folder;
    return placement;
  }
  auto proposed = proposeFolderName(db, answer.noteID, name);
  if (!proposed) return std::unexpected(proposed.error());
  if (!*proposed) return placement;
  placement.isProposed = true;
  // Runs after the proposal is stored, so this note counts towards its group. If the minimum were
  // 3 and two notes already waited under the key, this answer would complete the group and all
  // three could be filed.
  auto settled = fileProposed(db, folderNameKey(name), maxNewFolders, milliseconds);
  if (!settled) return std::unexpected(settled.error());
  placement.settled = std::move(*settled);
  return placement;
}

// The parts of a note that retitle needs besides its id and new title.
struct StoredNote {
  std::string body;
  std::string kind;
  std::int64_t updatedAt = 0;
};

// Sets the title, raises the revision past the stored one and rebuilds the
// chunks: a canvas note's chunk text is its plain text (none when its body
// does not parse).
std::expected<void, SqlError> retitle(Connection& db, const std::string& noteID, const std::string& title,
                                      const StoredNote& stored, std::int64_t milliseconds) {
  // The revision grows even when the clock is behind the note: at time 1000 with 1500 stored it
  // becomes 1501, while at time 2000 it becomes 2000.
  const std::int64_t updatedAt = std::max(milliseconds, stored.updatedAt + 1);
  if (auto r = db.run("UPDATE notes SET title = ?, updated_at = ? WHERE id = ?", title, updatedAt, noteID); !r) {
    return r;
  }
  // Chunks are built from the title as well as the text, so a title change alone calls for a
  // rebuild.
  std::string text = stored.body;
  if (stored.kind == "canvas") {
    auto canvas = core::CanvasDocument::parse(stored.body);
    text = canvas ? core::plainText(*canvas) : std::string();
  }
  return rebuildNoteChunks(db, NoteChunkOwnerKind::note, noteID, title, text);
}

// Returns false both for a missing note and for one that has a title, so a title already there is
// never overwritten.
std::expected<bool, SqlError> titleUntitledNote(Connection& db, const std::string& noteID, const std::string& title,
                                                std::int64_t milliseconds) {
  auto select = db.prepare("SELECT title, body, kind, updated_at FROM notes WHERE id = ? AND title = ''", noteID);
  if (!select) return std::unexpected(select.error());
  auto stored = select->fetchOne([](platform::Statement& row) -> std::expected<StoredNote, SqlError> {
    auto body = row.text(1);
    if (!body) return std::unexpected(body.error());
    auto kind = row.text(2);
    if (!kind) return std::unexpected(kind.error());
    auto updatedAt = row.int64(3);
    if (!updatedAt) return std::unexpected(updatedAt.error());
    return StoredNote{std::move(*body), std::move(*kind), *updatedAt};
  });
  if (!stored) return std::unexpected(stored.error());
  if (!*stored) return false;
  if (auto r = retitle(db, noteID, title, **stored, milliseconds); !r) return std::unexpected(r.error());
  return true;
}

// Turns the conversion's error into the error type the note writes return.
std::expected<std::int64_t, NoteWriteError> millisecondsOf(platform::Date at) {
  auto milliseconds = storedMilliseconds(at);
  if (!milliseconds) return std::unexpected(NoteWriteError(milliseconds.error()));
  return *milliseconds;
}

}  // namespace

std::expected<std::optional<std::string>, SqlError> folderIDForName(Connection& db, std::string_view name) {
  // Stored names are trimmed, so the given name's key is taken trimmed too:
  // a proposal " Projects" finds the folder "Projects".
  const std::string key = folderNameKey(core::trimmedWhiteSpaceAndLineBreaks(name));
  // Keys are computed in C++, so the names are compared here row by row. The oldest folder comes
  // first and wins when several share a key.
  auto select = db.prepare("SELECT id, name FROM folders ORDER BY created_at");
  if (!select) return std::unexpected(select.error());
  while (true) {
    auto row = select->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::nullopt;
    auto stored = select->text(1);
    if (!stored) return std::unexpected(stored.error());
    if (folderNameKey(*stored) != key) continue;
    auto id = select->text(0);
    if (!id) return std::unexpected(id.error());
    return std::move(*id);
  }
}

std::expected<NotesFiled, NoteWriteError> applyFilingAnswer(Store& store, const FilingAnswer& answer,
                                                            std::int64_t maxNewFolders, platform::Date at) {
  auto milliseconds = millisecondsOf(at);
  if (!milliseconds) return std::unexpected(milliseconds.error());
  return store.write([&](Connection& db) -> std::expected<NotesFiled, NoteWriteError> {
    auto placement = placeFilingAnswer(db, answer, maxNewFolders, *milliseconds);
    if (!placement) return std::unexpected(placement.error());
    std::optional<std::string> digest;
    // The title is handled apart from the folder: a note whose folder did not change can still get
    // one.
    if (answer.title) {
      auto titled = titleUntitledNote(db, answer.noteID, *answer.title, *milliseconds);
      if (!titled) return std::unexpected(titled.error());
      // The digest is recorded only when the title was written; compareFilingRow hashes the
      // current title to see whether it is still that one.
      if (*titled) digest = platform::sha256Hex(*answer.title);
    }
    const std::vector<NotesFiled::Change>& settled = placement->settled.changes;
    std::optional<std::string> folder = placement->movedTo;
    // When settling the group moved the note, its folder is taken from there, so folder and title
    // end up in one change.
    if (!folder) {
      auto own = std::ranges::find(settled, answer.noteID, &NotesFiled::Change::noteID);
      if (own != settled.end()) folder = own->folderID;
    }
    NotesFiled filed;
    const bool hasOwnChange = folder.has_value() || digest.has_value();
    if (hasOwnChange) filed.changes.push_back({answer.noteID, folder, digest});
    // The answered note was added above and is passed over here, so it appears once. If an answer
    // for n3 completes the group n1, n2, n3, the changes are n3 with folder and digest, then n1
    // and n2 with the folder alone.
    for (const NotesFiled::Change& change : settled) {
      if (change.noteID != answer.noteID) filed.changes.push_back(change);
    }
    filed.createdFolderIDs = std::move(placement->settled.createdFolderIDs);
    filed.askedFolderID = placement->asked;
    // A proposal that was filed within this same write is no longer waiting, so it is not reported
    // as one.
    filed.isFolderProposed = placement->isProposed && !folder.has_value();
    return filed;
  });
}

std::expected<NotesFiled, NoteWriteError> fileProposedNotes(Store& store, std::int64_t maxNewFolders,
                                                            platform::Date at) {
  auto milliseconds = millisecondsOf(at);
  if (!milliseconds) return std::unexpected(milliseconds.error());
  return store.write(
      [&](Connection& db) { return fileProposed(db, std::nullopt, maxNewFolders, *milliseconds); });
}

// Judges a recorded change against the note's present folder and title. The folder is settled
// first; the title decides only when the recorded folder still holds or none was recorded.
FilingRowState compareFilingRow(const std::optional<std::string>& recordedFolderID,
                                const std::optional<std::string>& recordedTitleDigest,
                                const std::optional<std::string>& currentFolderID, std::string_view currentTitle) {
  // The note has left the recorded folder for none. That counts as undone, unless a title was
  // recorded too and the note still has one.
  if (recordedFolderID && !currentFolderID) {
    return recordedTitleDigest && !currentTitle.empty() ? FilingRowState::changedSince : FilingRowState::undone;
  }
  if (recordedFolderID && currentFolderID && *recordedFolderID != *currentFolderID) {
    return FilingRowState::changedSince;
  }
  if (!recordedTitleDigest || platform::sha256Hex(currentTitle) == *recordedTitleDigest) {
    return FilingRowState::undoable;
  }
  // Reached only when a title was recorded and the present one differs. If only a title was
  // recorded and it is now empty, that is an undo; a note still in its recorded folder, or with
  // another title, has changed since.
  return recordedFolderID || !currentTitle.empty() ? FilingRowState::changedSince : FilingRowState::undone;
}

std::expected<bool, NoteWriteError> undoFiling(Store& store, const NotesFiled::Change& change, platform::Date at) {
  // A change that records neither part would compare as undoable, so it is turned away here.
  if (!change.folderID && !change.titleDigest) return false;
  auto milliseconds = millisecondsOf(at);
  if (!milliseconds) return std::unexpected(milliseconds.error());
  return store.write([&](Connection& db) -> std::expected<bool, NoteWriteError> {
    auto select = db.prepare("SELECT folder_id, title, body, kind, updated_at FROM notes WHERE id = ?", change.noteID);
    if (!select) return std::unexpected(select.error());
    auto row = select->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return false;
    auto folder = select->optionalText(0);
    if (!folder) return std::unexpected(folder.error());
    auto title = select->text(1);
    if (!title) return std::unexpected(title.error());
    auto body = select->text(2);
    if (!body) return std::unexpected(body.error());
    auto kind = select->text(3);
    if (!kind) return std::unexpected(kind.error());
    auto updatedAt = select->int64(4);
    if (!updatedAt) return std::unexpected(updatedAt.error());
    // Ends the read before the updates below touch the same row; the values needed are already
    // copied out.
    select->reset();
    if (compareFilingRow(change.folderID, change.titleDigest, *folder, *title) != FilingRowState::undoable) {
      return false;
    }
    if (change.folderID) {
      // Setting `is_kept_unfiled` with the move keeps acceptAskedFolder from filing the note
      // again, since it requires that flag to be 0.
      if (auto r = db.run("UPDATE notes SET folder_id = NULL, is_kept_unfiled = 1 WHERE id = ? AND folder_id = ?",
                          change.noteID, *change.folderID);
          !r) {
        return std::unexpected(r.error());
      }
    }
    if (!change.titleDigest) return true;
    // Back to an empty title through retitle, so the revision rises and the chunks lose the title
    // too. Taking the note out of its folder does not raise the revision by itself.
    if (auto r = retitle(db, change.noteID, "", StoredNote{std::move(*body), std::move(*kind), *updatedAt},
                         *milliseconds);
        !r) {
      return std::unexpected(r.error());
    }
    // Covers a change that recorded only a title. A note that has been put in a folder meanwhile
    // keeps its flag as it was.
    if (auto r = db.run("UPDATE notes SET is_kept_unfiled = 1 WHERE id = ? AND folder_id IS NULL", change.noteID); !r) {
      return std::unexpected(r.error());
    }
    return true;
  });
}

std::expected<bool, SqlError> acceptAskedFolder(Store& store, const platform::UUID& noteID, bool accept) {
  return store.write([&](Connection& db) -> std::expected<bool, SqlError> {
    if (accept) {
      // Every right-hand side in SET reads the row as it was, so `folder_id` receives the asked
      // folder although the same statement clears it. Nothing changes, and the result is false,
      // when that folder has been deleted.
      return changedRow(db,
                        "UPDATE notes SET folder_id = asked_folder_id, asked_folder_id = NULL, "
                        "proposed_folder_name = NULL\n"
                        "WHERE id = ? AND folder_id IS NULL AND is_kept_unfiled = 0 AND asked_folder_id IS NOT NULL\n"
                        "  AND EXISTS (SELECT 1 FROM folders WHERE id = notes.asked_folder_id)",
                        noteID.text());
    }
    // A refusal also marks the note as kept unfiled, not just the question as answered. A note
    // already in a folder is left untouched.
    return changedRow(db, "UPDATE notes SET is_kept_unfiled = 1, asked_folder_id = NULL WHERE id = ? AND folder_id IS NULL",
                      noteID.text());
  });
}

std::expected<void, NoteWriteError> keepUnfiled(Store& store, const platform::UUID& noteID, bool keep) {
  return store.write([&](Connection& db) -> std::expected<void, NoteWriteError> {
    const std::int64_t flag = keep ? 1 : 0;
    // The flag is bound three times, once for the column and once for each CASE. Turning it on
    // drops the waiting proposal and question; turning it off leaves both columns as they are. The
    // note's folder is not changed either way.
    auto changed = changedRow(db,
                              "UPDATE notes SET is_kept_unfiled = ?,\n"
                              "  proposed_folder_name = CASE WHEN ? THEN NULL ELSE proposed_folder_name END,\n"
                              "  asked_folder_id = CASE WHEN ? THEN NULL ELSE asked_folder_id END\n"
                              "WHERE id = ?",
                              flag, flag, flag, noteID.text());
    if (!changed) return std::unexpected(changed.error());
    // The statement matches on the id alone, so no changed row means there is no such note.
    if (!*changed) return std::unexpected(NoteWriteError(NoteWriteErrorKind::noteMissing));
    return {};
  });
}

std::expected<bool, SqlError> deleteEmptyOrganizerFolder(Store& store, std::string_view folderID) {
  return store.write([&](Connection& db) {
    // Test and delete are one statement, so no note can be filed into the folder between them.
    // False covers a missing folder, one not made by the organizer and one that still holds notes.
    return changedRow(db,
                      "DELETE FROM folders WHERE id = ? AND created_by = ? AND NOT EXISTS "
                      "(SELECT 1 FROM notes WHERE folder_id = ?)",
                      folderID, organizerCreatedBy, folderID);
  });
}

}  // namespace nuvaro::store
