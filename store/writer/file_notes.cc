/*
 * Makes a note out of a chosen file in two stages: the file is copied to a staging place first,
 * then the attachment intake finishes the copy and runs a callback that writes the note, its
 * attachment, its text chunks and its optional session link in one transaction. Errors of the note
 * and of the intake travel separately and meet in one error type at the end.
 */
#include "store/writer/file_notes.h"

#include <array>
#include <utility>

#include "core/notes/note_block.h"
#include "core/notes/note_body_format.h"
#include "platform/text/graphemes.h"
#include "store/schema/note_chunk_rebuild.h"
#include "store/writer/note_folders.h"

namespace nuvaro::store {
namespace {

using platform::Connection;

core::NoteBlock attachmentBlock(const core::NoteAttachment& attachment) {
  if (attachment.isImage()) return core::NoteBlock::make(core::NoteBlock::Image{attachment.id, attachment.fileName});
  return core::NoteBlock::make(core::NoteBlock::File{attachment.id, attachment.fileName});
}

}  // namespace

// "report.tar.gz" gives "report.tar", while ".env" and "README" stay whole. The limit counts
// graphemes, so a character made of several code points is not cut in two.
std::string fileNoteTitle(std::string_view fileName) {
  const std::size_t dot = fileName.rfind('.');
  if (dot != std::string_view::npos && dot > 0) fileName = fileName.substr(0, dot);
  return std::string(platform::graphemePrefix(fileName, kNoteTitleLimit));
}

std::expected<core::NoteAttachment, FileNoteError> importFileNote(Store& store, const platform::UUID& noteID,
                                                                  const std::filesystem::path& file,
                                                                  const std::optional<platform::UUID>& folderID,
                                                                  const std::optional<core::NoteSessionLink>& link,
                                                                  platform::Date at) {
  // Converted before anything is copied, so a date that cannot be stored fails with no file to
  // clean up.
  auto milliseconds = storedMilliseconds(at);
  if (!milliseconds) return std::unexpected(NoteWriteError(milliseconds.error()));
  auto staging = makeAttachmentStagingURL(store);
  if (!staging) return std::unexpected(AttachmentIntakeError(AttachmentWriteError(staging.error())));
  if (auto copied = copyAttachmentFile(file, *staging, store.directory()); !copied) {
    return std::unexpected(AttachmentIntakeError(copied.error()));
  }

  // The note's writes fail with note errors, which the intake's row write
  // cannot carry: the first one is kept here and the transaction is rolled
  // back through a stand-in attachment error.
  std::optional<NoteWriteError> noteFailure;
  auto writeNote = [&](Connection& db,
                       const core::NoteAttachment& attachment) -> std::expected<void, AttachmentWriteError> {
    // Used for the note's own failures only. A failed attachment insert is returned as it is and
    // leaves noteFailure empty, which is how the end of the import tells the two apart.
    auto failed = [&](NoteWriteError error) -> std::expected<void, AttachmentWriteError> {
      noteFailure = std::move(error);
      return std::unexpected(AttachmentWriteError(AttachmentWriteErrorKind::database));
    };
    if (auto exists = ensureFolderExists(db, folderID); !exists) return failed(exists.error());
    const std::array blocks{attachmentBlock(attachment)};
    const std::string body = core::NoteBlocks::text(blocks);
    // Taken from the attachment's stored name, which need not equal the name in the chosen path.
    const std::string title = fileNoteTitle(attachment.fileName);
    const std::string id = noteID.text();
    const std::optional<std::string> folder = folderID ? std::optional(folderID->text()) : std::nullopt;
    if (auto r = db.run("INSERT INTO notes (id, title, body, created_at, updated_at, kind, folder_id) "
                        "VALUES (?, ?, ?, ?, ?, 'file', ?)",
                        id, title, body, *milliseconds, *milliseconds, folder);
        !r) {
      return failed(r.error());
    }
    // The note row goes in before the attachment, whose owner is that note.
    if (auto inserted = insertAttachment(db, attachment); !inserted) return inserted;
    if (auto r = rebuildNoteChunks(db, NoteChunkOwnerKind::note, id, title, body); !r) return failed(r.error());
    if (link) {
      if (auto linked = insertNoteLink(db, noteID, *link); !linked) return failed(linked.error());
    }
    return {};
  };
  auto imported = finishAttachmentIntake(store, *staging, platform::UUID::random(), file.filename().string(),
                                         core::NoteOwner::note(noteID), at, writeNote);
  if (!imported) {
    if (noteFailure) return std::unexpected(std::move(*noteFailure));
    return std::unexpected(std::move(imported.error()));
  }
  return std::move(*imported);
}

}  // namespace nuvaro::store
