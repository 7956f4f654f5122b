// File notes: a note of kind "file" made from a file the user chose, which
// it shows as its one attachment.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/notes/note_attachment.h"
#include "core/notes/note_session_links.h"
#include "platform/time/date.h"
#include "platform/uuid/uuid.h"
#include "store/writer/attachment_intake.h"
#include "store/writer/note_writes.h"
#include "store/writer/store.h"

namespace nuvaro::store {

// Why a file note was not made: the intake's refusal or file failure, or a
// failure of the note's own writes.
struct FileNoteError {
  std::optional<AttachmentIntakeError> intake;  // set when the copy or the attachment failed
  NoteWriteError note;                          // otherwise: what the note's writes failed with

  FileNoteError(AttachmentIntakeError error) : intake(std::move(error)) {}
  FileNoteError(NoteWriteError error) : note(std::move(error)) {}
  bool operator==(const FileNoteError&) const = default;
};

// The title a file note takes from its stored display name: the name up to
// its last dot (a leading dot is part of the name), at most 200 characters.
std::string fileNoteTitle(std::string_view fileName);

// Copies the chosen file into the attachment folder and, in one write
// transaction, creates the note `noteID` of kind "file" (in the folder and
// linked to the session when given) whose body is one image or file block
// showing the new attachment. Returns the attachment. Fails with the
// intake's refusal (a link, a FIFO, a file of the data folder...), its file
// failure, `folderMissing`, `linkedSessionMissing`, `invalidDate` or the
// database's error (a taken note id); then no staging file, attachment file
// or row remains.
std::expected<core::NoteAttachment, FileNoteError> importFileNote(Store& store, const platform::UUID& noteID,
                                                                  const std::filesystem::path& file,
                                                                  const std::optional<platform::UUID>& folderID,
                                                                  const std::optional<core::NoteSessionLink>& link,
                                                                  platform::Date at);

}  // namespace nuvaro::store
