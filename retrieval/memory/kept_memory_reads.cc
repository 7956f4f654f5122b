#include "retrieval/memory/kept_memory_reads.h"

#include <utility>

#include "retrieval/tools/brain_tools.h"
#include "store/kept/log_pages.h"
#include "store/memory/memory_name_inputs.h"

namespace nuvaro::retrieval {

bool KeptMemoryReads::itemsUnchangedUpTo(const store::CommitState& now, const std::filesystem::path& database) const {
  return reads_ && position_ && store::pagesUnwritten(database, *position_, now.position, pages_);
}

void KeptMemoryReads::drop() {
  std::lock_guard lock(mutex_);
  dropReads();
  mark_ = 0;
  inputs_ = 0;
}

void KeptMemoryReads::dropReads() {
  reads_.reset();
  position_.reset();
  pages_.clear();
}

std::shared_ptr<CallReads> KeptMemoryReads::forCall(const store::StoreReader& reader, std::uint64_t mark,
                                                    const std::filesystem::path& database,
                                                    std::unique_lock<std::mutex>& lock) {
  lock = std::unique_lock(mutex_);
  if (reads_ && mark_ == mark) return reads_;
  // A commit since that wrote none of the items' pages leaves them as
  // they were: a look at what it wrote, not at the items.
  if (const auto now = store::commitState(reader); now && now->mark == mark && itemsUnchangedUpTo(*now, database)) {
    mark_ = mark;
    position_ = now->position;
    return reads_;
  }
  mark_ = mark;
  // The item order is read again after any commit (see
  // store::readMemoryNameInputs).
  if (read_ == Read::itemOrder) {
    dropReads();
    reads_ = std::make_shared<CallReads>();
    return reads_;
  }
  // A commit since: the names stay when what they are read from is as it
  // was (a commit that appended segments). That is looked at before they are
  // read, so a commit between the two leaves them under a look that no
  // longer matches, and the next call reads them again.
  auto inputs = reader.read([](platform::Connection& connection) { return store::readMemoryNameInputs(connection); });
  if (!inputs) {
    dropReads();
    mark_ = 0;
    inputs_ = 0;
    return nullptr;
  }
  if (!reads_ || inputs_ != *inputs) {
    dropReads();
    reads_ = std::make_shared<CallReads>();
  }
  inputs_ = *inputs;
  return reads_;
}

bool KeptMemoryReads::bringUpToDate(const store::StoreReader& reader, std::uint64_t mark,
                                    const std::filesystem::path* pinnedAt) {
  std::lock_guard lock(mutex_);
  const bool names = read_ == Read::knownNames;
  // Only what a call built: the names once read, the order once read.
  if (!reads_ || !(names ? holdsBrainKnownNames(*reads_) : holdsBrainItemOrder(*reads_))) return false;
  if (mark_ == mark) return true;
  // On the upkeep's reader the reads below are under the mark only when it
  // stands from before the first of them to after the last: no commit came
  // between, so each read the database as it was under the mark.
  const auto stillUnderMark = [&] {
    if (pinnedAt == nullptr) return true;
    const auto now = store::commitState(reader);
    return now && now->mark == mark;
  };
  std::optional<store::CommitState> start;
  if (pinnedAt != nullptr) {
    start = store::commitState(reader);
    if (!start || start->mark != mark) return false;
    // No commit since wrote a page of the items: they are as they were.
    if (itemsUnchangedUpTo(*start, *pinnedAt)) {
      mark_ = mark;
      position_ = start->position;
      return true;
    }
  }
  // The items' pages under the mark, for the next commit's look.
  const auto keepPages = [&] {
    if (!start) return;
    auto pages = reader.read([](platform::Connection& connection) { return store::tablePages(connection, "brain_items"); });
    if (pages && stillUnderMark()) {
      pages_ = std::move(*pages);
      position_ = start->position;
    } else {
      pages_.clear();
      position_.reset();
    }
  };
  std::optional<std::uint64_t> inputs;
  if (names) {
    auto read = reader.read([](platform::Connection& connection) { return store::readMemoryNameInputs(connection); });
    if (!read) {
      dropReads();
      return false;
    }
    inputs = *read;
    // The names are as they were: only the mark moves on.
    if (*inputs == inputs_) {
      if (!stillUnderMark()) return false;
      mark_ = mark;
      keepPages();
      return true;
    }
  }
  // Read afresh into reads of their own, which replace the kept ones only
  // once read whole under the mark.
  auto fresh = std::make_shared<CallReads>();
  const bool read = names ? keptBrainKnownNames(fresh.get(), reader).has_value()
                          : keptBrainItemOrder(*fresh, reader).has_value();
  if (!read) {
    dropReads();
    return false;
  }
  if (!stillUnderMark()) return false;
  dropReads();
  reads_ = std::move(fresh);
  mark_ = mark;
  if (inputs) inputs_ = *inputs;
  keepPages();
  return true;
}

}  // namespace nuvaro::retrieval
