// Filing: the notes organizer's answers turned into folder moves, questions,
// proposed folder names and titles, with a record of what changed; the
// user's answers to questions, the kept-unfiled mark, undoing a recorded
// change, and removing an organizer folder that became empty.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/automation/workflow_step_record.h"
#include "platform/sql/connection.h"
#include "platform/sql/sql_error.h"
#include "platform/time/date.h"
#include "platform/uuid/uuid.h"
#include "store/writer/note_writes.h"
#include "store/writer/store.h"

namespace nuvaro::store {

// The `created_by` of the folders filing creates.
inline constexpr std::string_view organizerCreatedBy = "organizer";
// The fewest notes that must share a proposed name before filing creates a
// folder for them.
inline constexpr std::size_t filingGroupMinimum = 3;
// A note open for filing: in no folder and not kept unfiled. Every filing
// update of a folder, question or proposal carries it.
inline constexpr std::string_view kOpenForFilingCondition = "folder_id IS NULL AND is_kept_unfiled = 0";

using NotesFiled = core::WorkflowStepRecord::NotesFiled;

// The folder an answer names: an existing one by id, or a new one by name.
struct ExistingFilingFolder {
  std::string id;
  bool operator==(const ExistingFilingFolder&) const = default;
};
struct NewFilingFolder {
  std::string name;
  bool operator==(const NewFilingFolder&) const = default;
};
using FilingFolder = std::variant<ExistingFilingFolder, NewFilingFolder>;

// The organizer's answer for one note (its UUID text).
struct FilingAnswer {
  std::string noteID;
  FilingFolder folder;
  std::optional<std::string> title;  // a title for the note when it has none
  bool isSure = false;
  bool operator==(const FilingAnswer&) const = default;
};

// Whether a recorded change can still be undone.
enum class FilingRowState { undoable, undone, changedSince, gone };

// Applies one answer in one write transaction: a sure answer files the note
// (a new name whose key no folder has becomes the note's proposal, and the
// proposals of that key are filed when they now may be, creating at most
// `maxNewFolders` organizer folders); an unsure one asks about an existing
// folder; a title is given to an untitled note. Notes filed or kept unfiled
// meanwhile are left as they are. Fails with `invalidDate` or the
// database's error; nothing is changed then.
std::expected<NotesFiled, NoteWriteError> applyFilingAnswer(Store& store, const FilingAnswer& answer,
                                                            std::int64_t maxNewFolders, platform::Date at);

// Files every open note that has a proposed folder name into the folder of
// its name's key, creating an organizer folder for a group of at least 3
// (at most `maxNewFolders` of them). Fails as applyFilingAnswer does.
std::expected<NotesFiled, NoteWriteError> fileProposedNotes(Store& store, std::int64_t maxNewFolders,
                                                            platform::Date at);

// Undoes the recorded change when the note still is as filing left it: the
// note goes back to no folder (kept unfiled) and a given title is cleared.
// True when something was undone. Fails as applyFilingAnswer does.
std::expected<bool, NoteWriteError> undoFiling(Store& store, const NotesFiled::Change& change, platform::Date at);

// Files an asked-about note into that folder (accept), or keeps it unfiled
// (decline). True when the note changed. Fails with the database's error.
std::expected<bool, platform::SqlError> acceptAskedFolder(Store& store, const platform::UUID& noteID, bool accept);

// Sets (clearing the proposal and the question) or clears the note's
// kept-unfiled mark. Fails with `noteMissing` or the database's error.
std::expected<void, NoteWriteError> keepUnfiled(Store& store, const platform::UUID& noteID, bool keep);

// Deletes the folder when filing created it and no note is in it; true when
// it was deleted. Fails with the database's error.
std::expected<bool, platform::SqlError> deleteEmptyOrganizerFolder(Store& store, std::string_view folderID);

// Whether a recorded change (folder moved into, title digest) can be undone
// given the note's current folder and title: undoable, undone or
// changedSince. No database access.
FilingRowState compareFilingRow(const std::optional<std::string>& recordedFolderID,
                                const std::optional<std::string>& recordedTitleDigest,
                                const std::optional<std::string>& currentFolderID, std::string_view currentTitle);

// Inside the caller's transaction: the oldest folder whose name has the key
// of `name` trimmed; none when no folder has it. Fails with the database's
// error.
std::expected<std::optional<std::string>, platform::SqlError> folderIDForName(platform::Connection& db,
                                                                              std::string_view name);

}  // namespace nuvaro::store
