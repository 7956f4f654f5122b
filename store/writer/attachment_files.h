// Attachment files and rows: the data folder's attachment folder and its
// staging files, the row insert with its owner check, name chunk and text
// job, the removal of attachments an owner no longer refers to, the removal
// of files after their rows are gone, and the sweep of stray files.
#pragma once

#include <expected>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/notes/note_attachment.h"
#include "core/notes/note_owner.h"
#include "platform/files/files.h"
#include "platform/files/folder_handle.h"
#include "platform/sql/connection.h"
#include "platform/sql/sql_error.h"
#include "platform/time/date.h"
#include "platform/uuid/uuid.h"
#include "store/writer/store.h"

namespace nuvaro::store {

// The folder of attachment files inside the data folder; each file is named
// by its attachment's upper-case UUID text, without an extension.
inline constexpr std::string_view kAttachmentsFolderName = "Attachments";
// The host's preview folder inside it, removed as a whole.
inline constexpr std::string_view kAttachmentPreviewFolderName = ".preview";
// The name prefix of a staging file of an intake in progress.
inline constexpr std::string_view kAttachmentStagingPrefix = ".tmp-";
// A stray file younger than this (seconds) may belong to a running intake.
inline constexpr double kStrayAttachmentAge = 600;

// The failures of attachment writes.
enum class AttachmentWriteErrorKind {
  ownerMissing,  // the note or session to attach to does not exist
  file,          // the attachment folder or a file in it (see `file`)
  database,      // SQLite refused a statement (see `sql`)
  invalidDate,   // a time that cannot be stored as milliseconds since 1970
};

struct AttachmentWriteError {
  AttachmentWriteErrorKind kind = AttachmentWriteErrorKind::database;
  std::optional<platform::SqlError> sql;
  std::optional<platform::FileError> file;

  AttachmentWriteError() = default;
  AttachmentWriteError(platform::SqlError error) : kind(AttachmentWriteErrorKind::database), sql(std::move(error)) {}
  AttachmentWriteError(platform::FileError error) : kind(AttachmentWriteErrorKind::file), file(error) {}
  explicit AttachmentWriteError(AttachmentWriteErrorKind errorKind) : kind(errorKind) {}
  bool operator==(const AttachmentWriteError&) const = default;
};

// The attachment folder of `store`'s data folder, opened as a checked
// handle; with Missing::create it is made (0700, an existing folder keeps
// its permissions). Fails with the file error (notFound when missing and
// not to be made, symbolicLink when either folder is a link).
std::expected<platform::FolderHandle, platform::FileError> attachmentsFolder(const Store& store,
                                                                             platform::FolderHandle::Missing missing);

// A place for one intake's copy: the opened attachment folder and a new
// staging name in it (".tmp-" and a new upper-case UUID). The file itself is
// not created here.
struct AttachmentStaging {
  platform::FolderHandle folder;
  std::string name;
};

// Makes the attachment folder when missing and names a new staging file in
// it. Fails with the file error when the folder cannot be made or opened.
std::expected<AttachmentStaging, platform::FileError> makeAttachmentStagingURL(const Store& store);

// Inside the caller's write transaction: checks the owner, inserts the row,
// writes the attachment's name chunk and, for a pending text status, queues
// its "attachment_text" job. Fails with `ownerMissing`, `invalidDate` or the
// database's error.
std::expected<void, AttachmentWriteError> insertAttachment(platform::Connection& db,
                                                           const core::NoteAttachment& attachment);

// In one write transaction deletes the rows of the listed attachments of
// `owner` that the owner's text (its body, canvas or session note) no
// longer links to, then removes their files. Rows of other owners are never
// touched. Fails with `ownerMissing` or the database's error; nothing is
// deleted then.
std::expected<void, AttachmentWriteError> deleteAttachment(Store& store, std::span<const platform::UUID> ids,
                                                           const core::NoteOwner& owner);

// The listed ids that an attachment row has now. Fails with the database's error.
std::expected<std::set<std::string>, platform::SqlError> storedAttachmentIDs(Store& store,
                                                                           std::span<const std::string> ids);

// Removes the preview folder and the file of each listed id whose row is
// gone (a file that a row still names is kept), never following a link.
// What cannot be removed is logged under "AttachmentFiles"; nothing fails.
// An empty list does nothing.
void removeAttachmentFiles(Store& store, std::span<const std::string> ids);

// Removes the files of the attachment folder that no row names: files named
// by an upper-case UUID (or ".tmp-" and one) that are regular files, not
// links, and were last changed at least 600 s before `now`. A missing folder
// is no error. Fails when the folder cannot be listed or the ids cannot be
// read; files that cannot be removed are logged.
std::expected<void, AttachmentWriteError> sweepStrayAttachmentFiles(Store& store, platform::Date now);

}  // namespace nuvaro::store
