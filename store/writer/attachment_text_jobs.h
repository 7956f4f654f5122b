// The queue of attachment text extraction (claim, complete with the text,
// fail) and the note-chunk vectors the embedding work fills in.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/sql/sql_error.h"
#include "platform/time/date.h"
#include "platform/uuid/uuid.h"
#include "store/schema/store_write_error.h"
#include "store/writer/store.h"

namespace nuvaro::store {

// Claims after which a pending text job is given up.
inline constexpr std::int64_t kAttachmentTextAttempts = 3;

// A claimed "attachment_text" job.
struct AttachmentTextJob {
  std::string id;
  platform::UUID attachmentID;
  std::string fileName;
  std::string contentType;
  std::int64_t attempts = 0;  // counting this claim
  bool operator==(const AttachmentTextJob&) const = default;
};

// Gives up pending jobs claimed three times (they and their attachments
// become "failed"), then claims the pending job of the oldest attachment
// (equal times in insertion order). None when no job waits, or the oldest
// one's target is no UUID (it is left as it is). Fails with the database's
// error or `invalidDate`.
std::expected<std::optional<AttachmentTextJob>, StoreWriteError> claimAttachmentTextJob(Store& store,
                                                                                         platform::Date now);

// Completes the running job: the attachment's status becomes "completed"
// and its chunks are rebuilt from its name and `text`. False, changing
// nothing, when the job no longer runs. Fails with the database's error or
// `invalidDate`.
std::expected<bool, StoreWriteError> completeAttachmentTextJob(Store& store, const AttachmentTextJob& job,
                                                               std::string_view text, platform::Date now);

// Fails the running job for good, with its attachment. False when the job no
// longer runs. Fails with the database's error or `invalidDate`.
std::expected<bool, StoreWriteError> failAttachmentTextJob(Store& store, const AttachmentTextJob& job,
                                                           platform::Date now);

// At most `limit` chunks without a vector of `modelID`, newest rows first,
// as (id, text); ids that are not UUIDs are left out. One read; fails with
// the database's error.
std::expected<std::vector<std::pair<platform::UUID, std::string>>, platform::SqlError> noteChunksNeedingVectors(
    Store& store, std::string_view modelID, std::int64_t limit);

// Stores each chunk's vector (little-endian 32-bit floats) with `modelID`
// in one write transaction; a chunk that is gone changes nothing. Fails
// with the database's error.
std::expected<void, platform::SqlError> saveNoteChunkVector(
    Store& store, std::span<const std::pair<platform::UUID, std::vector<float>>> vectors, std::string_view modelID);

}  // namespace nuvaro::store
