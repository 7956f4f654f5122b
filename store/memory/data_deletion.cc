#include "store/memory/data_deletion.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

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

// The segments for the transaction after one that removed `removed` in
// `took`: as many as fit the pace's transaction time at that rate, at most
// four times as many as before.
std::int64_t nextStepSegments(std::int64_t removed, std::chrono::steady_clock::duration took,
                              const DeletionPace& pace) {
  const double aim = std::chrono::duration<double>(pace.transaction).count();
  const double spent = std::max(std::chrono::duration<double>(took).count(), 1e-3);
  const std::int64_t done = std::max<std::int64_t>(removed, 1);
  const auto fitting = static_cast<std::int64_t>(static_cast<double>(done) * aim / spent);
  return std::clamp<std::int64_t>(fitting, 1, done * 4);
}

// What one transaction of a stepped deletion did, and whether it was the
// last one.
struct DeletionStep {
  DeletedRows rows;
  bool last = false;
};

// A deletion in transactions of whole sessions, oldest first:
// `step(db, segments)` deletes about `segments` segments' worth of sessions
// and says whether it took the rest. Other writers get their turn between two
// transactions, and each transaction's files go after its own commit.
template <class Step>
std::expected<std::int64_t, StoreWriteError> deleteInSteps(const std::shared_ptr<Store>& store, const DeletionPace& pace,
                                                           Step&& step) {
  std::int64_t removed = 0;
  std::int64_t segments = pace.firstSegments;
  for (;;) {
    using Clock = std::chrono::steady_clock;
    const auto started = Clock::now();
    Clock::time_point deleted;
    auto done = store->write([&](platform::Connection& db) {
      auto result = step(db, segments);
      deleted = Clock::now();
      return result;
    });
    if (!done) return std::unexpected(done.error());
    removed += done->rows.segments;
    segments = nextStepSegments(done->rows.segments, Clock::now() - started, pace);
    removeAttachmentFiles(*store, done->rows.attachmentIDs);
    if (done->last) return removed;
    // The writer is free from the commit on; what followed it (the
    // checkpoint SQLite runs after a commit, the files) counts towards the pause.
    std::this_thread::sleep_until(deleted + pace.pause);
  }
}

std::expected<std::int64_t, StoreWriteError> deleteBeforeInSteps(const std::shared_ptr<Store>& store,
                                                                 platform::Date cutOff, std::int64_t now,
                                                                 const DeletionPace& pace) {
  auto until = storedMilliseconds(cutOff);
  if (!until) return std::unexpected(until.error());
  // The first step sweeps the whole store's orphans and finds the items that
  // cite other sessions' old segments, so the steps after it need look only
  // at their own rows' jobs and at those items; the last sweeps the whole
  // store again for what other writers left orphaned meanwhile.
  bool first = true;
  std::string crossCitingItems;
  return deleteInSteps(store, pace,
                       [&](platform::Connection& db, std::int64_t segments) -> std::expected<DeletionStep, StoreWriteError> {
                         auto bound = retentionStepCutOff(db, *until, segments);
                         if (!bound) return std::unexpected(bound.error());
                         const bool last = *bound >= *until;
                         std::string found;
                         if (first && !last) {
                           auto items = itemsCitingOtherSessionsBefore(db, *until);
                           if (!items) return std::unexpected(items.error());
                           found = std::move(*items);
                         }
                         auto rows = deleteRecordedRowsBefore(db, *bound, now,
                                                              OrphanSweep{first || last, first ? "[]" : crossCitingItems});
                         if (!rows) return std::unexpected(rows.error());
                         if (first) crossCitingItems = std::move(found);
                         first = false;
                         return DeletionStep{std::move(*rows), last};
                       });
}

std::expected<std::int64_t, StoreWriteError> deleteIntervalInSteps(const std::shared_ptr<Store>& store,
                                                                   const core::DateInterval& interval, std::int64_t now,
                                                                   const DeletionPace& pace) {
  auto start = storedMilliseconds(interval.start);
  if (!start) return std::unexpected(start.error());
  auto end = storedMilliseconds(interval.end);
  if (!end) return std::unexpected(end.error());
  return deleteInSteps(store, pace,
                       [&](platform::Connection& db, std::int64_t segments) -> std::expected<DeletionStep, StoreWriteError> {
                         auto bound = intervalStepCutOff(db, *start, *end, segments);
                         if (!bound) return std::unexpected(bound.error());
                         auto rows = deleteRecordedRowsInInterval(db, *start, *end, *bound, now);
                         if (!rows) return std::unexpected(rows.error());
                         return DeletionStep{std::move(*rows), *bound == kAllSessions};
                       });
}

}  // namespace

std::expected<std::int64_t, StoreWriteError> deleteData(const std::shared_ptr<Store>& store,
                                                        const core::DeletionTarget& target, const DeletionPace& pace) {
  if (const auto* before = std::get_if<core::DeletionTarget::Before>(&target.value)) {
    return deleteBeforeInSteps(store, before->date, currentTimeMilliseconds(), pace);
  }
  if (const auto* interval = std::get_if<core::DeletionTarget::Interval>(&target.value)) {
    return deleteIntervalInSteps(store, interval->interval, currentTimeMilliseconds(), pace);
  }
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
