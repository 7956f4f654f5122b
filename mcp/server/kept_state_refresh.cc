// MCPServer::refreshKeptState: the time between requests spent bringing the
// state kept between calls up to date with what other connections committed,
// so that the next call does not pay for the look at what changed.
#include <functional>

#include "mcp/server/mcp_server.h"
#include "retrieval/tools/brain_tools.h"
#include "store/writer/store.h"

namespace nuvaro::mcp {

MCPServer::KeptStateRefresh MCPServer::refreshKeptState(const std::function<bool()>& inputWaiting) {
  KeptStateRefresh refresh;
  if (!kept_) return refresh;
  const std::uint64_t mark = kept_->mark;
  const auto file = fileIdentity(directory_ / store::kDatabaseFileName);
  if (!file) return refresh;
  // As a read call would: only the reading checks; a memory change runs its
  // own at its call. A file that moved on (a checkpoint changes its size and
  // time) or was replaced is opened afresh, as the next call would.
  if (kept_->file != *file) {
    if (!openStore(MCPToolName::search) || !kept_) return refresh;
  } else {
    auto answered = keptStore(MCPToolName::search);
    if (!answered || !*answered) return refresh;
  }
  refresh.checked = kept_->mark != mark;
  // A mark the kept states were all brought up to date under already; a
  // mark a call took (the call brought only its own state up to date) is
  // not one.
  if (kept_->mark == refreshedMark_) return refresh;
  // Each kept state is brought up to date on its own and is as current for
  // the next call whether or not the others were: a request that arrives
  // meanwhile waits for one state's look, not for all of them, and the
  // next idle wait goes on with the rest (the ones done find themselves
  // current at once).
  const auto requestWaits = [&] { return inputWaiting && inputWaiting(); };

  const store::KeptReadSource source{kept_->reader, store::DatabaseFileKey{kept_->file.device, kept_->file.inode},
                                     kept_->mark};
  // A failed read has already dropped what it was reading.
  auto connections = keptConnectionReads_->bringUpToDate(source);
  refresh.connections = connections && *connections;
  if (requestWaits()) return refresh;

  if (keptNames_.reads && retrieval::holdsBrainKnownNames(*keptNames_.reads)) {
    auto reads = currentMemoryReads(keptNames_, true);
    if (reads && retrieval::keptBrainKnownNames(reads.get(), kept_->reader)) {
      refresh.memoryNames = true;
    } else {
      keptNames_ = KeptMemoryReads{};
    }
    if (requestWaits()) return refresh;
  }
  if (keptOrder_.reads && retrieval::holdsBrainItemOrder(*keptOrder_.reads)) {
    auto reads = currentMemoryReads(keptOrder_, false);
    if (reads && retrieval::keptBrainItemOrder(*reads, kept_->reader)) {
      refresh.memoryOrder = true;
    } else {
      keptOrder_ = KeptMemoryReads{};
    }
    if (requestWaits()) return refresh;
  }

  // The kept copies of texts; a failed read (or transaction) forgets its copy.
  const auto bringUpToDate = [&](auto& copy) {
    auto done = kept_->reader.read([&](platform::Connection& connection) { return copy.bringUpToDate(connection); });
    if (!done) copy.forget();
    return done && *done;
  };
  refresh.chunkPairs = bringUpToDate(*keptChunkPairs_);
  if (requestWaits()) return refresh;
  refresh.segmentTrigrams = bringUpToDate(*keptSegmentTrigrams_);
  refreshedMark_ = kept_->mark;
  return refresh;
}

}  // namespace nuvaro::mcp
