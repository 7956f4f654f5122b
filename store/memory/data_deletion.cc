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

// A deletion in transactions of whole sessions, oldest first, towards the
// bound `lastBound`: `bound(db, segments)` gives the bound of a transaction of
// about `segments` segments' worth of sessions, and `rows(db, bound, sweep)`
// deletes up to it. The first transaction sweeps the whole store's orphans and
// finds, through `citingItems(db)`, the items that cite the deletion's
// segments from elsewhere, so the transactions after it need look only at
// their own rows' jobs and at those items; the last sweeps the whole store
// again for what other writers left orphaned meanwhile. Other writers get
// their turn between two transactions, and each transaction's files go after
// its own commit.
template <class Bound, class CitingItems, class Rows>
std::expected<std::int64_t, StoreWriteError> deleteInSteps(const std::shared_ptr<Store>& store, const DeletionPace& pace,
                                                           std::int64_t lastBound, Bound&& bound,
                                                           CitingItems&& citingItems, Rows&& rows) {
  std::int64_t removed = 0;
  std::int64_t segments = pace.firstSegments;
  bool first = true;
  std::string crossCitingItems;
  for (;;) {
    using Clock = std::chrono::steady_clock;
    const auto started = Clock::now();
    Clock::time_point deleted;
    bool last = false;
    auto done = store->write([&](platform::Connection& db) -> std::expected<DeletedRows, StoreWriteError> {
      auto stepBound = bound(db, segments);
      if (!stepBound) return std::unexpected(stepBound.error());
      last = *stepBound >= lastBound;
      std::string found;
      if (first && !last) {
        auto items = citingItems(db);
        if (!items) return std::unexpected(items.error());
        found = std::move(*items);
      }
      auto result = rows(db, *stepBound, OrphanSweep{first || last, first ? "[]" : crossCitingItems});
      if (result && first) crossCitingItems = std::move(found);
      deleted = Clock::now();
      return result;
    });
    if (!done) return std::unexpected(done.error());
    first = false;
    removed += done->segments;
    segments = nextStepSegments(done->segments, Clock::now() - started, pace);
    removeAttachmentFiles(*store, done->attachmentIDs);
    if (last) return removed;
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
  return deleteInSteps(
      store, pace, *until,
      [&](platform::Connection& db, std::int64_t segments) { return retentionStepCutOff(db, *until, segments); },
      [&](platform::Connection& db) { return itemsCitingOtherSessionsBefore(db, *until); },
      [&](platform::Connection& db, std::int64_t bound, const OrphanSweep& sweep) {
        return deleteRecordedRowsBefore(db, bound, now, sweep);
      });
}

std::expected<std::int64_t, StoreWriteError> deleteIntervalInSteps(const std::shared_ptr<Store>& store,
                                                                   const core::DateInterval& interval, std::int64_t now,
                                                                   const DeletionPace& pace) {
  auto start = storedMilliseconds(interval.start);
  if (!start) return std::unexpected(start.error());
  auto end = storedMilliseconds(interval.end);
  if (!end) return std::unexpected(end.error());
  return deleteInSteps(
      store, pace, kAllSessions,
      [&](platform::Connection& db, std::int64_t segments) {
        return intervalStepCutOff(db, *start, *end, segments);
      },
      [&](platform::Connection& db) { return itemsCitingSegmentsInInterval(db, *start, *end); },
      [&](platform::Connection& db, std::int64_t bound, const OrphanSweep& sweep) {
        return deleteRecordedRowsInInterval(db, *start, *end, bound, now, sweep);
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
