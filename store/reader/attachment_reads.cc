/*
 * Reads rows of the attachments table and turns them into NoteAttachment values. Each query
 * selects whole rows and hands them to attachmentFromRow, which reads columns by name and keeps
 * two outcomes apart: a column error, which ends the read, and a row that cannot become an
 * attachment, which yields none. The list read drops such rows, while the read by id reports them
 * like a missing row. The overload taking a reader only opens a read and calls the one taking a
 * connection, so both decode alike.
 */
#include "store/reader/attachment_reads.h"

#include <string>
#include <utility>

#include "platform/time/date.h"
#include "store/writer/note_owner_row.h"

namespace nuvaro::store {

using platform::SqlError;

std::expected<std::optional<core::NoteAttachment>, SqlError> attachmentFromRow(const platform::Statement& row) {
  auto idText = row.text("id");
  if (!idText) return std::unexpected(idText.error());
  auto owner = noteOwnerFromRow(row);
  if (!owner) return std::unexpected(owner.error());
  auto fileName = row.text("file_name");
  if (!fileName) return std::unexpected(fileName.error());
  auto contentType = row.text("content_type");
  if (!contentType) return std::unexpected(contentType.error());
  auto byteSize = row.int64("byte_size");
  if (!byteSize) return std::unexpected(byteSize.error());
  auto createdAt = row.int64("created_at");
  if (!createdAt) return std::unexpected(createdAt.error());
  auto status = row.text("text_status");
  if (!status) return std::unexpected(status.error());
  auto id = platform::UUID::parse(*idText);
  // Tested only after all columns have been read, so a column error is reported even for a row
  // whose id or owner would have made it none.
  if (!id || !*owner) return std::optional<core::NoteAttachment>();
  return core::NoteAttachment{
      .id = *id,
      .owner = std::move(**owner),
      .fileName = std::move(*fileName),
      .contentType = std::move(*contentType),
      .byteSize = *byteSize,
      .createdAt = platform::dateFromMillisecondsSince1970(*createdAt),
      .textStatus = core::attachmentTextStatusFromRawValue(*status).value_or(core::AttachmentTextStatus::failed),
  };
}

std::expected<std::vector<core::NoteAttachment>, SqlError> attachments(const StoreReader& reader,
                                                                       const core::NoteOwner& owner) {
  return reader.read([&](platform::Connection& db) -> std::expected<std::vector<core::NoteAttachment>, SqlError> {
    const bool ofNote = owner.noteID() != nullptr;
    // An owner without a note id is taken to be a session, so its session id is dereferenced
    // unchecked. The same flag picks the column below, which keeps key and statement in step.
    const std::string key = ofNote ? owner.noteID()->text() : *owner.sessionID();
    auto select = db.prepare(ofNote ? "SELECT * FROM attachments WHERE note_id = ? ORDER BY created_at, rowid"
                                    : "SELECT * FROM attachments WHERE session_id = ? ORDER BY created_at, rowid",
                             key);
    if (!select) return std::unexpected(select.error());
    auto rows = select->fetchAll([](platform::Statement& row) { return attachmentFromRow(row); });
    if (!rows) return std::unexpected(rows.error());
    std::vector<core::NoteAttachment> found;
    for (auto& row : *rows) {
      if (row) found.push_back(std::move(*row));
    }
    return found;
  });
}

std::expected<std::optional<core::NoteAttachment>, SqlError> attachment(platform::Connection& db,
                                                                        const platform::UUID& id) {
  auto select = db.prepare("SELECT * FROM attachments WHERE id = ?", id.text());
  if (!select) return std::unexpected(select.error());
  auto row = select->fetchOne([](platform::Statement& r) { return attachmentFromRow(r); });
  if (!row) return std::unexpected(row.error());
  // The outer optional says whether a row was found, the inner one whether it decoded. Only the
  // first needs a test, since an empty inner value is already the right answer.
  if (!*row) return std::optional<core::NoteAttachment>();
  return std::move(**row);
}

std::expected<std::optional<core::NoteAttachment>, SqlError> attachment(const StoreReader& reader,
                                                                        const platform::UUID& id) {
  return reader.read([&](platform::Connection& db) { return attachment(db, id); });
}

}  // namespace nuvaro::store
