// Attachment intake: a private copy of a chosen file (never through a link,
// never from inside the data folder, at most 50 MiB) or of handed-over
// bytes, its content type from its first bytes, its cleaned display name,
// and its row.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/notes/note_attachment.h"
#include "core/notes/note_owner.h"
#include "platform/files/folder_handle.h"
#include "platform/text/raw_values.h"
#include "platform/time/date.h"
#include "platform/uuid/uuid.h"
#include "store/writer/attachment_files.h"
#include "store/writer/store.h"

namespace nuvaro::store {

// The most bytes one attachment holds.
inline constexpr std::int64_t kAttachmentByteLimit = 52428800;
// Copies go through one buffer of this size; sniffing reads at most this much.
inline constexpr std::size_t kAttachmentChunkBytes = 65536;
// The most characters of a stored display name.
inline constexpr std::size_t kAttachmentNameLimit = 200;

// Why intake refused a file.
struct AttachmentRejectedError {
  enum class Reason {
    unreadable,        // cannot be opened, examined, copied, or the staging file cannot be made
    link,              // the chosen path's last component is a symbolic link
    notAFile,          // a folder, a named pipe, a device or a socket
    tooLarge,          // more than 52428800 bytes (also found while copying)
    insideNuvaroData,  // the file lies in the data folder (or is it)
  };
  Reason reason = Reason::unreadable;
  bool operator==(const AttachmentRejectedError&) const = default;
};

// The failures of an intake: a refusal, or a failure of the attachment write.
struct AttachmentIntakeError {
  std::optional<AttachmentRejectedError> rejected;  // set for a refusal
  AttachmentWriteError write;                       // otherwise: what failed

  AttachmentIntakeError(AttachmentRejectedError error) : rejected(error) {}
  AttachmentIntakeError(AttachmentWriteError error) : write(std::move(error)) {}
  bool operator==(const AttachmentIntakeError&) const = default;
};

// Copies the chosen file at `source` into the store as an attachment of
// `owner` made at `at` (whole milliseconds): the copy is staged under a
// ".tmp-" name, typed, renamed to the attachment's id and its row inserted
// in one write transaction. Fails with the refusal of copyAttachmentFile, or
// with the file, owner or database failure of the later steps; in every
// failing case no staging file, stored file or row remains.
std::expected<core::NoteAttachment, AttachmentIntakeError> addAttachmentFromFile(Store& store,
                                                                                const std::filesystem::path& source,
                                                                                const core::NoteOwner& owner,
                                                                                platform::Date at);

// The same for handed-over bytes under the display name `name`. Fails with
// `tooLarge` before anything is made for more than 52428800 bytes, with
// `unreadable` when the staging file cannot be made, then as above.
std::expected<core::NoteAttachment, AttachmentIntakeError> addAttachmentFromData(Store& store, std::string_view bytes,
                                                                                std::string_view name,
                                                                                const core::NoteOwner& owner,
                                                                                platform::Date at);

// Copies `source` into the new file `staging.name` (created exclusively,
// 0600) in 64 KiB pieces. The source is opened without following a link,
// without blocking and closed on exec, and checked on its descriptor: a
// regular file, outside `dataFolder` (real paths compared in lower case), at
// most 52428800 bytes, also while it is read. Fails with the reason; a
// partial copy is removed.
std::expected<void, AttachmentRejectedError> copyAttachmentFile(const std::filesystem::path& source,
                                                                const AttachmentStaging& staging,
                                                                const std::filesystem::path& dataFolder);

// The content type of the file `name` in `folder` from its first 64 KiB:
// known signatures (PDF, PNG, JPEG, GIF, TIFF, HEIC), else plain text for a
// non-empty sample without a zero byte that is UTF-8 (possibly cut in a
// character at its end), else "public.data" (also for a file that cannot be
// opened). Never fails.
std::string sniffAttachment(const platform::FolderHandle& folder, std::string_view name);

// The stored display name: "/" becomes U+FF0F, characters made only of
// control characters become one space, spaces and tabs are trimmed, at most
// 200 characters are kept, and "attachment" stands for an empty result.
std::string sanitizedAttachmentFileName(std::string_view name);

// The write transaction that stores a finished attachment: insertAttachment,
// or a caller's larger write around it (a file note).
using AttachmentRowWrite =
    std::function<std::expected<void, AttachmentWriteError>(platform::Connection&, const core::NoteAttachment&)>;

// The steps after a copy: reads the staged file's size and type, moves it to
// the attachment's id (never replacing anything), builds the attachment for
// `owner`, `sourceName` and `at` and runs `write` (by default
// insertAttachment) in one write transaction. On any failure the staging
// file and the stored file are removed and the error is returned.
std::expected<core::NoteAttachment, AttachmentIntakeError> finishAttachmentIntake(
    Store& store, const AttachmentStaging& staging, const platform::UUID& id, std::string_view sourceName,
    const core::NoteOwner& owner, platform::Date at, const AttachmentRowWrite& write = insertAttachment);

}  // namespace nuvaro::store
