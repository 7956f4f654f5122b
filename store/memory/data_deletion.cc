#include "store/memory/data_deletion.h"

#include <mutex>
#include <optional>
#include <string>

#include "platform/files/folder_handle.h"
#include "platform/log/logger.h"
#include "store/memory/brain_item_writes.h"
#include "store/memory/brain_request_box.h"
#include "store/writer/attachment_files.h"
#include "store/writer/job_queue.h"
#include "store/writer/recorded_data_deletion.h"

namespace nuvaro::store {
namespace {

using platform::FileErrorKind;
using platform::FolderHandle;

const platform::Logger& deletionLogger() {
  static const platform::Logger logger("Store");
  return logger;
}

// Removes the folder `name` of the data folder with all it holds. The walk
// goes by handles (openat with O_DIRECTORY|O_NOFOLLOW, unlinkat), so a link
// standing in for the folder, or swapped in during the walk, is removed as
// a link and what it points to is never reached.
void removeDataFolderItem(const FolderHandle& dataFolder, std::string_view name) {
  auto removed = dataFolder.removeItem(name);
  if (!removed && removed.error().kind != FileErrorKind::notFound) {
    deletionLogger().error("folder not removed: FileError");
  }
}

void removeEverythingOnDisk(const std::shared_ptr<Store>& store) {
  if (auto dataFolder = FolderHandle::open(store->directory(), FolderHandle::Missing::fail)) {
    removeDataFolderItem(*dataFolder, kAttachmentsFolderName);
    removeDataFolderItem(*dataFolder, kIntakeInboxFolderName);
  } else if (dataFolder.error().kind != FileErrorKind::notFound) {
    deletionLogger().error("folder not removed: FileError");
  }
  removeAllInboxFiles(*store);
  BrainRequestBox(store).removeAllRequestFiles();
}

}  // namespace

std::expected<std::int64_t, StoreWriteError> deleteData(const std::shared_ptr<Store>& store,
                                                        const core::DeletionTarget& target) {
  const bool everything = target == core::DeletionTarget::all();
  // Held from before the transaction until the files are gone; released on
  // every path, a failing transaction included.
  std::unique_lock<std::mutex> brainLock;
  if (everything) brainLock = std::unique_lock(store->brainLock());

  const std::int64_t now = currentTimeMilliseconds();
  auto deleted = store->write([&](platform::Connection& db) { return deleteRecordedRows(db, target, now); });
  if (!deleted) return std::unexpected(deleted.error());

  if (everything) {
    removeEverythingOnDisk(store);
  } else {
    removeAttachmentFiles(*store, deleted->attachmentIDs);
  }
  return deleted->segments;
}

}  // namespace nuvaro::store
