#include "store/memory/data_deletion.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <sqlite3.h>

#include "platform/log/logger.h"
#include "platform/uuid/uuid.h"
#include "store/memory/brain_inbox.h"
#include "store/memory/brain_request_box.h"
#include "store/schema/single_values.h"
#include "store/writer/attachment_files.h"
#include "store/writer/capture_writes.h"
#include "store/writer/deletion_markers.h"
#include "store/writer/job_queue.h"
#include "store/writer/marked_items.h"
#include "store/writer/pause_points.h"
#include "store/writer/recorded_data_deletion.h"

namespace nuvaro::store {
namespace {

const platform::Logger& deletionLogger() {
  static const platform::Logger logger("Store");
  return logger;
}

// The folders of the data folder whose items a deletion of everything
// removes, and those of them it keeps, emptied.
constexpr std::array<std::string_view, 4> kDeletedFolders{kAttachmentsFolderName, kIntakeInboxFolderName,
                                                          kBrainInboxFolderName, brainRequestsFolderName};
// brainRequestsFolderName / brainResultsFolderName.
constexpr std::string_view kRequestResultsFolder = "brain-requests/results";
constexpr std::array<std::string_view, 3> kKeptFolders{kBrainInboxFolderName, brainRequestsFolderName,
                                                       kRequestResultsFolder};

// Inside a deletion's transaction, once it knows its rows and before it
// commits: the marker of the attachment files that are to go after the
// commit; none when there are none.
std::optional<std::string> markAttachments(const Store& store, const DeletedRows& rows) {
  if (rows.attachmentIDs.empty()) return std::nullopt;
  auto marker = writeDeletionMarker(store, {DeletionMarker::Kind::attachments, rows.attachmentIDs, {}, {}});
  store.pauseAt(PausePoint::deletionMarked);
  return marker;
}

// After the commit: the attachments' files, then their marker.
void removeMarkedAttachmentFiles(Store& store, const DeletedRows& rows, const std::optional<std::string>& marker) {
  if (rows.attachmentIDs.empty()) return;
  store.pauseAt(PausePoint::deletionCommitted);
  removeAttachmentFiles(store, rows.attachmentIDs);
  store.pauseAt(PausePoint::deletionFinished);
  if (marker) removeDeletionMarker(store, *marker);
}

// What steps of a deletion removed and how long they held the writer.
struct StepWork {
  std::int64_t segments = 0;
  std::chrono::steady_clock::duration held{};
  double rate() const {
    return static_cast<double>(std::max<std::int64_t>(segments, 1)) /
           std::max(std::chrono::duration<double>(held).count(), 1e-3);
  }
};

// The segments for the transaction after `last`, with `later` the steps after
// the first (whose whole-store sweep makes it slower than the rest) so far:
// as many as fit the pace's transaction time at the slower of the last rate
// and the rate over those steps, since the rate of one step can differ from
// the one before by a third; at most twice as many as the last.
std::int64_t nextStepSegments(const StepWork& last, const StepWork& later, const DeletionPace& pace) {
  const double aim = std::chrono::duration<double>(pace.transaction).count();
  const double rate = later.segments > 0 ? std::min(last.rate(), later.rate()) : last.rate();
  const auto fitting = static_cast<std::int64_t>(rate * aim);
  return std::clamp<std::int64_t>(fitting, 1, std::max<std::int64_t>(last.segments, 1) * 2);
}

// The writer connection's settings while a deletion runs in steps, put back
// when it ends, by whatever path. A page cache large enough for one step's
// pages: SQLite's default of 2 MB spills a step's changed pages to the log and
// reads them back several times over. And no checkpoint inside a commit, so
// that the writer is known to be free once the commit returns: the deletion
// checkpoints after each step itself, during the pause it leaves other
// writers.
class SteppedDeletionSettings {
 public:
  explicit SteppedDeletionSettings(Store& store) : store_(store) {
    auto applied = store_.dbPool().barrierWriteWithoutTransaction(
        [&](platform::Connection& db) -> std::expected<void, platform::SqlError> {
          auto cacheSize = integerOrZero(db, "PRAGMA cache_size");
          if (!cacheSize) return std::unexpected(cacheSize.error());
          auto autocheckpoint = integerOrZero(db, "PRAGMA wal_autocheckpoint");
          if (!autocheckpoint) return std::unexpected(autocheckpoint.error());
          if (auto set = db.execute(kStepCacheSize); !set) return set;
          if (auto set = db.execute("PRAGMA wal_autocheckpoint = 0"); !set) return set;
          saved_ = Saved{*cacheSize, *autocheckpoint};
          return {};
        });
    // Without them the steps are slower, never wrong: the checkpoint after a
    // commit then runs inside it, with the writer already free.
    if (!applied) deletionLogger().error("deletion settings not applied: SqlError");
  }
  ~SteppedDeletionSettings() {
    if (!saved_) return;
    // A pragma takes no bound value; the numbers are the connection's own settings read back.
    const std::string restore = "PRAGMA cache_size = " + std::to_string(saved_->cacheSize) +
                                "; PRAGMA wal_autocheckpoint = " + std::to_string(saved_->autocheckpoint);
    auto restored = store_.dbPool().barrierWriteWithoutTransaction(
        [&](platform::Connection& db) { return db.execute(restore); });
    if (!restored) deletionLogger().error("deletion settings not restored: SqlError");
  }
  SteppedDeletionSettings(const SteppedDeletionSettings&) = delete;
  SteppedDeletionSettings& operator=(const SteppedDeletionSettings&) = delete;

  // Copies what the log holds into the database file as far as no reader
  // needs it, without waiting for any connection. A checkpoint that another
  // connection is running meanwhile does the same work.
  void checkpoint() {
    if (!saved_) return;
    auto done = store_.dbPool().barrierWriteWithoutTransaction([](platform::Connection& db)
                                                                   -> std::expected<void, platform::SqlError> {
      const int result = sqlite3_wal_checkpoint_v2(db.handle(), nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
      if (result != SQLITE_OK && result != SQLITE_BUSY) return std::unexpected(db.lastError(result));
      return {};
    });
    if (!done) deletionLogger().error("checkpoint failed: SqlError");
  }

  // At the end: copies the whole log into the database file and cuts the log
  // file to nothing. A deletion's log grows to a good part of what it
  // deleted (more than 1 GB at a year of 1M segments, since the capture's
  // commits between the steps keep SQLite from starting the log again at its
  // beginning), and without this the file keeps that size. Each try waits at
  // most kTruncateWait for another connection's write or for readers of an
  // older snapshot; one that finds another connection checkpointing (as a
  // writer of its own does after each commit) is refused at once, so it is
  // tried again a few times, the writer free in between. When it stays busy,
  // the journal size limit of the store's connections cuts the file at the
  // next start of the log, and the host's maintenance truncates it.
  void truncateLog() {
    if (!saved_) return;
    for (int attempt = 0; attempt < kTruncateAttempts; ++attempt) {
      if (attempt > 0) std::this_thread::sleep_for(kTruncateWait);
      bool busy = false;
      auto done = store_.dbPool().barrierWriteWithoutTransaction([&](platform::Connection& db)
                                                                     -> std::expected<void, platform::SqlError> {
        sqlite3_busy_timeout(db.handle(), static_cast<int>(kTruncateWait.count()));
        const int result = sqlite3_wal_checkpoint_v2(db.handle(), nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
        // The store's connections keep the access layer's default.
        sqlite3_busy_timeout(db.handle(), platform::kDefaultBusyTimeoutMilliseconds);
        busy = result == SQLITE_BUSY;
        if (result != SQLITE_OK && !busy) return std::unexpected(db.lastError(result));
        return {};
      });
      if (!done) deletionLogger().error("checkpoint failed: SqlError");
      if (!done || !busy) return;
    }
  }

 private:
  static constexpr std::chrono::milliseconds kTruncateWait{100};
  static constexpr int kTruncateAttempts = 8;
  // 64 MB, as KiB.
  static constexpr std::string_view kStepCacheSize = "PRAGMA cache_size = -65536";
  struct Saved {
    std::int64_t cacheSize;
    std::int64_t autocheckpoint;
  };
  Store& store_;
  std::optional<Saved> saved_;
};

// A deletion in transactions of whole sessions, oldest first, towards the
// bound `lastBound`: `bound(db, segments)` gives the bound of a transaction of
// about `segments` segments' worth of sessions, and `rows(db, bound, sweep)`
// deletes up to it. The first transaction sweeps the whole store's orphans and
// finds, through `citingItems(db)`, the items that cite the deletion's
// segments from elsewhere, so the transactions after it need look only at
// their own rows' jobs and at those items; a transaction of its own after the
// last sweeps the whole store again for what other writers left orphaned
// meanwhile, so that the last is no longer than the others. Other writers get
// their turn between two transactions, and each transaction's files go after
// its own commit.
template <class Bound, class CitingItems, class Rows>
std::expected<std::int64_t, StoreWriteError> deleteInSteps(const std::shared_ptr<Store>& store, const DeletionPace& pace,
                                                           std::int64_t lastBound, Bound&& bound,
                                                           CitingItems&& citingItems, Rows&& rows) {
  SteppedDeletionSettings settings(*store);
  std::int64_t removed = 0;
  std::int64_t segments = pace.firstSegments;
  StepWork later;
  bool first = true;
  std::string crossCitingItems;
  for (;;) {
    using Clock = std::chrono::steady_clock;
    const auto started = Clock::now();
    bool last = false;
    std::optional<std::string> marker;
    auto done = store->writeDeleting([&](platform::Connection& db) -> std::expected<DeletedRows, StoreWriteError> {
      auto stepBound = bound(db, segments);
      if (!stepBound) return std::unexpected(stepBound.error());
      last = *stepBound >= lastBound;
      std::string found;
      if (first && !last) {
        auto items = citingItems(db);
        if (!items) return std::unexpected(items.error());
        found = std::move(*items);
      }
      auto result = rows(db, *stepBound, OrphanSweep{first, first ? "[]" : crossCitingItems});
      if (result && first) crossCitingItems = std::move(found);
      if (result) marker = markAttachments(*store, *result);
      return result;
    });
    // The writer is free from the commit on; the checkpoint and the files
    // count towards the pause.
    const auto committed = Clock::now();
    if (!done) {
      if (marker) removeDeletionMarker(*store, *marker);
      return std::unexpected(done.error());
    }
    const StepWork step{done->segments, committed - started};
    if (!first) {
      later.segments += step.segments;
      later.held += step.held;
    }
    removed += done->segments;
    segments = nextStepSegments(step, later, pace);
    settings.checkpoint();
    removeMarkedAttachmentFiles(*store, *done, marker);
    // A deletion of one transaction swept the whole store in it.
    if (last && first) {
      settings.truncateLog();
      return removed;
    }
    first = false;
    std::this_thread::sleep_until(committed + pace.pause);
    if (!last) continue;
    auto swept = store->write([](platform::Connection& db) { return sweepOrphans(db); });
    if (!swept) return std::unexpected(swept.error());
    settings.checkpoint();
    settings.truncateLog();
    return removed;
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
      [&, from = kNoStepBefore](platform::Connection& db, std::int64_t segments) mutable {
        auto bound = intervalStepCutOff(db, *start, *end, segments, from);
        if (bound) from = *bound;
        return bound;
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
  if (everything) {
    brainLock = std::unique_lock(store->brainLock());
    // The marker of an earlier one that could not be removed goes now.
    finishEverythingMarkers(*store);
  }

  const std::int64_t now = currentTimeMilliseconds();
  // The marker of what goes after the commit is on disk before the commit,
  // so that a process ended in between leaves the files to be finished by
  // the next opening.
  std::optional<std::string> marker;
  DeletionMarker whatWasThere{DeletionMarker::Kind::everything, {}, platform::UUID::random().text(), {}};
  auto deleted = store->writeDeleting([&](platform::Connection& db) -> std::expected<DeletedRows, StoreWriteError> {
    if (everything) {
      // What the folders hold now, under the memory lock: what arrives from
      // here on, before the commit or after it, stays.
      whatWasThere.items = listMarkedItems(*store, kDeletedFolders, kKeptFolders);
      marker = writeDeletionMarker(*store, whatWasThere);
      if (marker) {
        if (auto marked = markDeletionCommitted(db, whatWasThere); !marked) return std::unexpected(marked.error());
      }
      store->pauseAt(PausePoint::deletionMarked);
      return deleteRecordedRows(db, target, now);
    }
    auto rows = deleteRecordedRows(db, target, now);
    if (rows) marker = markAttachments(*store, *rows);
    return rows;
  });
  if (!deleted) {
    if (marker) removeDeletionMarker(*store, *marker);
    return std::unexpected(deleted.error());
  }

  if (!everything) {
    removeMarkedAttachmentFiles(*store, *deleted, marker);
  } else if (marker) {
    store->pauseAt(PausePoint::deletionCommitted);
    finishEverythingMarker(*store, *marker, whatWasThere);
  } else {
    removeMarkedItems(*store, whatWasThere.items);
  }
  return deleted->segments;
}

void finishDeletionOfEverything(const std::shared_ptr<Store>& store) {
  std::lock_guard lock(store->brainLock());
  finishEverythingMarkers(*store);
}

}  // namespace nuvaro::store
