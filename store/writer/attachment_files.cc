/*
 * Keeps attachment rows, the links in an owner's text and the files on disk in step. Inserting
 * runs inside the caller's transaction and touches rows only, so the file has to be put in place
 * by other code. Deleting works the other way round: rows go in one write transaction, and their
 * files are removed after it has succeeded. A failure between the two leaves a file without a row,
 * which the sweep collects later by comparing folder entries with stored ids. The helpers at the
 * top load the owner and the ids its text links to, and both row operations start from that owner
 * check.
 */
#include "store/writer/attachment_files.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <set>
#include <utility>

#include "core/notes/canvas_document.h"
#include "core/notes/canvas_text.h"
#include "core/notes/note_body_format.h"
#include "platform/log/logger.h"
#include "platform/time/date.h"
#include "store/schema/note_chunk_rebuild.h"
#include "store/schema/store_write_error.h"

namespace nuvaro::store {
namespace {

using platform::Connection;
using platform::FileError;
using platform::FileErrorKind;
using platform::FolderHandle;
using platform::SqlError;

// Built on the first call and shared by later ones; the language makes this initialization happen
// once even when threads race.
const platform::Logger& attachmentLogger() {
  static const platform::Logger logger(platform::kCategoryAttachmentFiles);
  return logger;
}

// The owner's column, its key and its text (note body or session note).
struct OwnerRow {
  NoteChunkOwnerKind column = NoteChunkOwnerKind::note;
  std::string key;
  // Has no value when the column is NULL. A missing row never gets this far, because checkedOwner
  // fails first.
  std::optional<std::string> body;
};

// The fetch result has three layers: a database error, no row (ownerMissing), and a row whose text
// may be NULL. Only the first two are failures, so an owner with no text yet can still receive
// attachments.
std::expected<OwnerRow, AttachmentWriteError> checkedOwner(Connection& db, const core::NoteOwner& owner) {
  OwnerRow row;
  std::string sql;
  if (const std::string* session = owner.sessionID()) {
    row = {NoteChunkOwnerKind::session, *session, std::nullopt};
    sql = "SELECT note AS body FROM sessions WHERE id = ?";
  } else {
    // An owner without a session id must hold a note id, which is dereferenced here.
    row = {NoteChunkOwnerKind::note, owner.noteID()->text(), std::nullopt};
    sql = "SELECT body FROM notes WHERE id = ?";
  }
  auto select = db.prepare(sql, row.key);
  if (!select) return std::unexpected(select.error());
  auto found = select->fetchOne([](platform::Statement& r) { return r.optionalText(0); });
  if (!found) return std::unexpected(found.error());
  if (!*found) return std::unexpected(AttachmentWriteError(AttachmentWriteErrorKind::ownerMissing));
  row.body = std::move(**found);
  return row;
}

// The attachment ids the owner's own text still links to.
std::expected<std::set<platform::UUID>, SqlError> referencedAttachments(Connection& db, const OwnerRow& owner) {
  std::set<platform::UUID> ids;
  // A NULL text reads as empty.
  const std::string body = owner.body.value_or("");
  if (owner.column == NoteChunkOwnerKind::note) {
    auto kind = db.prepare("SELECT kind FROM notes WHERE id = ?", owner.key);
    if (!kind) return std::unexpected(kind.error());
    auto stored = kind->fetchOne([](platform::Statement& r) { return r.optionalText(0); });
    if (!stored) return std::unexpected(stored.error());
    // Only a note can be a canvas. A session note, or a note of another or NULL kind, falls
    // through to the plain text scan at the end.
    if (*stored && **stored == std::optional<std::string>("canvas")) {
      if (auto canvas = core::CanvasDocument::parse(body)) {
        for (const auto& id : core::attachmentIDs(*canvas)) ids.insert(id);
        return ids;
      }
      // An unreadable canvas keeps every one of its files.
      auto all = db.prepare("SELECT id FROM attachments WHERE note_id = ?", owner.key);
      if (!all) return std::unexpected(all.error());
      auto texts = all->fetchAll([](platform::Statement& r) { return r.text(0); });
      if (!texts) return std::unexpected(texts.error());
      // Counting each of the note's ids as linked makes deleteAttachment skip them, so a canvas
      // that cannot be parsed loses no attachment there.
      for (const std::string& text : *texts) {
        if (auto id = platform::UUID::parse(text)) ids.insert(*id);
      }
      return ids;
    }
  }
  for (const auto& id : core::attachmentIDsInText(body)) ids.insert(id);
  return ids;
}

// Log lines get this fixed name only, so no detail of the error value, such as a path, is written
// to the log.
std::string errorTypeName(const FileError&) { return "FileError"; }

}  // namespace

// The same `missing` mode applies to both levels, so with create the data folder may be made as
// well.
std::expected<FolderHandle, FileError> attachmentsFolder(const Store& store, FolderHandle::Missing missing) {
  auto dataFolder = FolderHandle::open(store.directory(), missing);
  if (!dataFolder) return std::unexpected(dataFolder.error());
  return dataFolder->folder(kAttachmentsFolderName, missing);
}

// The prefix keeps a staging name distinct from a finished file's bare UUID, and the sweep
// recognizes abandoned copies by it. The random UUID lets intakes run side by side without sharing
// a name.
std::expected<AttachmentStaging, FileError> makeAttachmentStagingURL(const Store& store) {
  auto folder = attachmentsFolder(store, FolderHandle::Missing::create);
  if (!folder) return std::unexpected(folder.error());
  return AttachmentStaging{std::move(*folder), std::string(kAttachmentStagingPrefix) + platform::UUID::random().text()};
}

// The owner and the date are checked before the first write. Later steps can fail after the row is
// in, so the caller must roll back its transaction on an error; nothing is undone here.
std::expected<void, AttachmentWriteError> insertAttachment(Connection& db, const core::NoteAttachment& attachment) {
  auto owner = checkedOwner(db, attachment.owner);
  if (!owner) return std::unexpected(owner.error());
  auto createdAt = storedMilliseconds(attachment.createdAt);
  if (!createdAt) return std::unexpected(AttachmentWriteError(AttachmentWriteErrorKind::invalidDate));
  const std::string id = attachment.id.text();
  // The owner column is one of two fixed names; every value is bound.
  const std::string insert = "INSERT INTO attachments (id, " + std::string(noteChunkOwnerColumn(owner->column)) +
                             ", file_name, content_type, byte_size, created_at, text_status) VALUES (?, ?, ?, ?, ?, ?, ?)";
  // The bound values follow the column list exactly: the owner key comes second, under whichever
  // owner column was chosen above.
  if (auto r = db.run(insert, id, owner->key, attachment.fileName, attachment.contentType, attachment.byteSize,
                      *createdAt, core::rawValue(attachment.textStatus));
      !r) {
    return std::unexpected(r.error());
  }
  // The file name is the only content handed over at this point; the last argument is empty.
  if (auto r = rebuildNoteChunks(db, NoteChunkOwnerKind::attachment, id, attachment.fileName, ""); !r) {
    return std::unexpected(r.error());
  }
  if (attachment.textStatus == core::AttachmentTextStatus::pending) {
    // SQLite makes the job id itself: 16 random bytes written as 32 lower-case hex digits. Queuing
    // in the same transaction as the row means that a pending status and its job are committed
    // together or not at all.
    if (auto r = db.run("INSERT INTO jobs (id, type, target_id, status, attempts, updated_at) "
                        "VALUES (lower(hex(randomblob(16))), 'attachment_text', ?, 'pending', 0, ?)",
                        id, *createdAt);
        !r) {
      return std::unexpected(r.error());
    }
  }
  return {};
}

// The owner's text is read in the same transaction that deletes, so the link check and the
// deletion see one state. A listed id that is still linked is passed over silently and is not an
// error.
std::expected<void, AttachmentWriteError> deleteAttachment(Store& store, std::span<const platform::UUID> ids,
                                                           const core::NoteOwner& owner) {
  auto deleted = store.writeDeleting([&](Connection& db) -> std::expected<std::vector<std::string>, AttachmentWriteError> {
    auto row = checkedOwner(db, owner);
    if (!row) return std::unexpected(row.error());
    auto referenced = referencedAttachments(db, *row);
    if (!referenced) return std::unexpected(referenced.error());
    const std::string sql =
        "DELETE FROM attachments WHERE id = ? AND " + std::string(noteChunkOwnerColumn(row->column)) + " = ?";
    std::vector<std::string> removed;
    for (const platform::UUID& id : ids) {
      if (referenced->contains(id)) continue;
      if (auto r = db.run(sql, id.text(), row->key); !r) return std::unexpected(r.error());
      // No row changes when the id is unknown, belongs to another owner or appears a second time
      // in the list. Such ids are not reported, so each deleted row is named once.
      if (db.changes() > 0) removed.push_back(id.text());
    }
    return removed;
  });
  if (!deleted) return std::unexpected(deleted.error());
  // Runs after the write has succeeded, since a failed write must leave the files alone. File
  // problems are logged and do not change the result.
  removeAttachmentFiles(store, *deleted);
  return {};
}

std::expected<std::set<std::string>, SqlError> storedAttachmentIDs(Store& store, std::span<const std::string> ids) {
  return store.read([&](Connection& db) -> std::expected<std::set<std::string>, SqlError> {
    std::set<std::string> stored;
    for (const std::string& id : ids) {
      auto select = db.prepare("SELECT 1 FROM attachments WHERE id = ?", id);
      if (!select) return std::unexpected(select.error());
      auto found = select->step();
      if (!found) return std::unexpected(found.error());
      if (*found) stored.insert(id);
    }
    return stored;
  });
}

void removeAttachmentFiles(Store& store, std::span<const std::string> ids) {
  if (ids.empty()) return;
  // Opened without creating: if the folder does not exist, there is nothing to remove.
  auto folder = attachmentsFolder(store, FolderHandle::Missing::fail);
  if (!folder) {
    if (folder.error().kind != FileErrorKind::notFound) {
      attachmentLogger().error("attachment file not removed: " + errorTypeName(folder.error()));
    }
    return;
  }
  // Goes whichever ids are listed, and before the row check, so it is removed even when each
  // listed file turns out to be kept.
  if (auto preview = folder->removeItem(kAttachmentPreviewFolderName);
      !preview && preview.error().kind != FileErrorKind::notFound) {
    attachmentLogger().error("preview folder not removed: " + errorTypeName(preview.error()));
  }
  // A file goes only when no row names it any more.
  auto stillStored = storedAttachmentIDs(store, ids);
  // Without knowing which rows remain, no file may be removed.
  if (!stillStored) {
    attachmentLogger().error("attachment file not removed: SqlError");
    return;
  }
  for (const std::string& id : ids) {
    // The ids arrive as plain strings and become file names, so one that is not a plain name is
    // skipped.
    if (stillStored->contains(id) || !platform::isPlainName(id)) continue;
    if (auto removed = folder->removeFile(id); !removed && removed.error().kind != FileErrorKind::notFound) {
      attachmentLogger().error("attachment file not removed: " + errorTypeName(removed.error()));
    }
  }
}

std::expected<void, AttachmentWriteError> sweepStrayAttachmentFiles(Store& store, platform::Date now) {
  auto folder = attachmentsFolder(store, FolderHandle::Missing::fail);
  if (!folder) {
    if (folder.error().kind == FileErrorKind::notFound) return {};
    return std::unexpected(folder.error());
  }
  // The ids are read before the folder is listed. An intake that finishes in between shows up as a
  // file without a known row, and only the age limit below keeps that file.
  auto ids = store.read([](Connection& db) -> std::expected<std::set<std::string>, SqlError> {
    auto select = db.prepare("SELECT id FROM attachments");
    if (!select) return std::unexpected(select.error());
    auto texts = select->fetchAll([](platform::Statement& r) { return r.text(0); });
    if (!texts) return std::unexpected(texts.error());
    return std::set<std::string>(texts->begin(), texts->end());
  });
  if (!ids) return std::unexpected(ids.error());
  auto entries = folder->entries();
  if (!entries) return std::unexpected(entries.error());
  for (const std::string& name : *entries) {
    std::string_view bare = name;
    if (bare.starts_with(kAttachmentStagingPrefix)) bare.remove_prefix(kAttachmentStagingPrefix.size());
    auto uuid = platform::UUID::parse(bare);
    // Parsing and writing back must give the same text, so a lower-case UUID is left alone, as are
    // other names such as ".preview".
    if (!uuid || uuid->text() != bare) continue;
    // Compares the full name, not the bare one: a ".tmp-" file never matches a row id, even if a
    // row has the same UUID.
    if (ids->contains(name)) continue;
    struct stat info {};
    if (::fstatat(folder->descriptor(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(info.st_mode)) continue;
    // Shifts the file's time from seconds since 1970 to seconds since 2001, the scale of `now`,
    // and keeps the fraction.
    const platform::Date modified =
        static_cast<double>(info.st_mtim.tv_sec) + static_cast<double>(info.st_mtim.tv_nsec) / 1e9 -
        platform::kSecondsFrom1970To2001;
    // With a file changed at 1000.5, a `now` of 1600.4 gives 599.9 and keeps it, while 1600.5
    // gives exactly 600 and removes it. A change time in the future gives a negative age and also
    // keeps the file.
    if (now - modified < kStrayAttachmentAge) continue;
    if (auto removed = folder->removeFile(name); !removed && removed.error().kind != FileErrorKind::notFound) {
      attachmentLogger().error("stray file not removed: " + errorTypeName(removed.error()));
    }
  }
  return {};
}

}  // namespace nuvaro::store
