// KeptMemoryReads: one read of the memory that its tool keeps from one call
// to the next, the names the look-up resolves a subject against or the
// order the list pages through, current under the mark of the reader's
// look it was last found current at. Both are made from the memory items'
// table alone: the names from the items' status and scope columns, the
// order from their row ids, ids, times and status. After a commit (a new
// mark) both stay when the log shows that no commit since wrote a page of
// that table (store::pagesUnwritten); else the names stay while the
// fingerprint of what they are read from (store::readMemoryNameInputs) is
// as it was, and the item order is read again.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "retrieval/tools/call_reads.h"
#include "store/kept/commit_mark.h"
#include "store/reader/store_reader.h"

namespace nuvaro::retrieval {

class KeptMemoryReads {
 public:
  // Which read is kept.
  enum class Read {
    knownNames,  // of nuvaro_look_up_brain (brain_tools' keptBrainKnownNames)
    itemOrder,   // of nuvaro_list_brain_items (keptBrainItemOrder)
  };

  explicit KeptMemoryReads(Read read) : read_(read) {}
  KeptMemoryReads(const KeptMemoryReads&) = delete;
  KeptMemoryReads& operator=(const KeptMemoryReads&) = delete;

  // The reads of a call whose look at the database at `database` (through
  // `reader`) is marked `mark`, held in `lock` for the whole call: the kept
  // ones when current under the mark, else new empty ones (for the names,
  // only when their inputs moved). None when the names' inputs cannot be
  // read; the next call reads them again.
  std::shared_ptr<CallReads> forCall(const store::StoreReader& reader, std::uint64_t mark,
                                     const std::filesystem::path& database, std::unique_lock<std::mutex>& lock);

  // Brings the kept read up to date under `mark` through `reader`, when a
  // call made it, so that the next call under the mark finds it current;
  // `pinnedAt` (the database's path) when the mark is a commit mark each
  // read must be found under, as on the upkeep's own reader. True when it
  // is current under the mark. A failed read drops what is kept.
  bool bringUpToDate(const store::StoreReader& reader, std::uint64_t mark, const std::filesystem::path* pinnedAt);

  // Forgets the kept read (after a failed upkeep pass): the next call reads
  // it again.
  void drop();

 private:
  // Whether the items are as they were since `position_`, up to `now`.
  bool itemsUnchangedUpTo(const store::CommitState& now, const std::filesystem::path& database) const;
  void dropReads();

  const Read read_;
  // Held by a call while it reads them, and by the upkeep while it brings
  // them up to date.
  std::mutex mutex_;
  std::shared_ptr<CallReads> reads_;
  std::uint64_t mark_ = 0;
  std::uint64_t inputs_ = 0;  // the names' fingerprint
  // Where the log stood when they were last found current, and the pages
  // of the items' table then: while no commit since wrote one of them, the
  // items are as they were, told without reading them.
  std::optional<store::LogPosition> position_;
  std::vector<std::uint32_t> pages_;
};

}  // namespace nuvaro::retrieval
