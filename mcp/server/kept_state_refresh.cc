// MCPServer::refreshKeptState: the time between requests spent bringing the
// state kept between calls up to date with what other connections committed,
// so that the next call does not pay for the look at what changed.
#include "mcp/server/mcp_server.h"
#include "retrieval/tools/brain_tools.h"
#include "store/writer/store.h"

namespace nuvaro::mcp {

MCPServer::KeptStateRefresh MCPServer::refreshKeptState() {
  KeptStateRefresh refresh;
  if (!kept_) return refresh;
  // Another file at the path (or none) is for the next call to open.
  const auto file = fileIdentity(directory_ / store::kDatabaseFileName);
  if (!file || kept_->file != *file) return refresh;
  const std::uint64_t mark = kept_->mark;
  // As a read call would: only the reading checks; a memory change runs its
  // own at its call.
  auto answered = keptStore(MCPToolName::search);
  if (!answered || !*answered || kept_->mark == mark) return refresh;
  refresh.checked = true;

  const store::KeptReadSource source{kept_->reader, store::DatabaseFileKey{kept_->file.device, kept_->file.inode},
                                     kept_->mark};
  // A failed read has already dropped what it was reading.
  auto connections = keptConnectionReads_->bringUpToDate(source);
  refresh.connections = connections && *connections;

  if (keptNames_.reads && retrieval::holdsBrainKnownNames(*keptNames_.reads)) {
    auto reads = currentMemoryReads(keptNames_, true);
    if (reads && retrieval::keptBrainKnownNames(reads.get(), kept_->reader)) {
      refresh.memoryNames = true;
    } else {
      keptNames_ = KeptMemoryReads{};
    }
  }
  if (keptOrder_.reads && retrieval::holdsBrainItemOrder(*keptOrder_.reads)) {
    auto reads = currentMemoryReads(keptOrder_, false);
    if (reads && retrieval::keptBrainItemOrder(*reads, kept_->reader)) {
      refresh.memoryOrder = true;
    } else {
      keptOrder_ = KeptMemoryReads{};
    }
  }

  auto pairs = kept_->reader.read([&](platform::Connection& connection) {
    return keptChunkPairs_->bringUpToDate(connection);
  });
  if (!pairs) keptChunkPairs_->forget();
  refresh.chunkPairs = pairs && *pairs;
  return refresh;
}

}  // namespace nuvaro::mcp
