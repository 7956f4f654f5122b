// MCPServer's upkeep of the state kept between calls: each pass brings the
// states calls built up to date with what other connections committed, so
// that the next call does not pay for the look at what changed; a thread of
// the server's own runs a pass after each burst of commits.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

#include "mcp/server/mcp_server.h"
#include "platform/files/folder_handle.h"
#include "store/writer/graph_cache_files.h"
#include "store/writer/store.h"

namespace nuvaro::mcp {
namespace {

// The commit mark of `reader`'s database as it stands at each call.
std::function<std::optional<std::uint64_t>()> markNow(const store::StoreReader& reader) {
  return [&reader]() -> std::optional<std::uint64_t> {
    const auto now = store::commitState(reader);
    if (!now) return std::nullopt;
    return now->mark;
  };
}

}  // namespace

MCPServer::KeptStateRefresh MCPServer::refreshKeptState(const std::function<bool()>& inputWaiting) {
  KeptStateRefresh refresh;
  if (!kept_) return refresh;
  const std::uint64_t mark = kept_->mark;
  const auto file = store::databaseFileStamp(directory_ / store::kDatabaseFileName);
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
  const auto requestWaits = [&] { return inputWaiting && inputWaiting(); };
  KeptStateRefresh pass = keptStatePass(kept_->reader, kept_->file.key, kept_->mark, nullptr, requestWaits);
  if (!requestWaits()) refreshedMark_ = kept_->mark;
  pass.checked = refresh.checked;
  return pass;
}

void MCPServer::writeKeptCaches() {
  // The upkeep ends first, once the state it is at is done (a cache write
  // of its own included): what it made is written here, never twice at
  // once.
  ending_ = true;
  if (upkeep_) upkeep_->stop();
  if (!kept_) return;
  // Only a graph current now: one that missed the last commits is left to
  // the next process, which brings the last cache written up to date.
  (void)keptGraph_->writeCacheIfDue(kept_->file.key, markNow(kept_->reader), std::nullopt);
}

void MCPServer::startUpkeep() {
  if (upkeep_) return;
  // A cache write of a process killed before its end left its temporary
  // file: it goes now (it may hold what a deletion since removed).
  if (auto folder = platform::FolderHandle::open(directory_, platform::FolderHandle::Missing::fail)) {
    store::removeGraphCacheTemporaries(*folder, store::GraphCacheTemporaries::stale);
  }
  const std::filesystem::path database = directory_ / store::kDatabaseFileName;
  upkeep_ = std::make_unique<store::KeptUpkeep>(
      database,
      [this, database](const store::StoreReader& reader, store::DatabaseFileKey file, std::uint64_t mark) {
        warmKeptGraph(reader, file, mark, database);
        // Once the server ends, the states not yet brought up to date are
        // left as they are.
        keptStatePass(reader, file, mark, &database, [this] { return ending_.load(); });
      },
      store::KeptUpkeep::Timing{}, [this] { dropKeptState(); });
}

void MCPServer::dropKeptState() {
  keptGraph_->drop();
  keptSegmentSessions_->drop();
  keptNames_->drop();
  keptOrder_->drop();
  std::lock_guard lock(copiesMutex_);
  keptChunkPairs_->forget();
  keptSegmentTrigrams_->forget();
}

void MCPServer::warmKeptGraph(const store::StoreReader& reader, store::DatabaseFileKey file, std::uint64_t mark,
                              const std::filesystem::path& database) {
  if (!graphWarmDue_ || ending_) return;
  using Clock = std::chrono::steady_clock;
  const auto idle = Clock::now() - Clock::time_point(Clock::duration(handledAt_.load()));
  if (handling_ || idle < kGraphWarmIdle) {
    upkeep_->askAfter(handling_ ? kGraphWarmIdle
                                : std::chrono::ceil<std::chrono::milliseconds>(kGraphWarmIdle - idle));
    return;
  }
  graphWarmDue_ = false;
  // Only what a graph call would read: the store open to outside tools.
  if (!checkedStore(reader, MCPToolName::getConnections)) return;
  // A failed read leaves nothing kept: the first call builds.
  (void)keptGraph_->graph(store::KeptReadSource{reader, file, mark, &database});
}

MCPServer::KeptStateRefresh MCPServer::keptStatePass(const store::StoreReader& reader, store::DatabaseFileKey file,
                                                     std::uint64_t mark, const std::filesystem::path* pinnedAt,
                                                     const std::function<bool()>& requestWaits) {
  // Each kept state is brought up to date on its own and is as current for
  // the next call whether or not the others were: a call waits for one
  // state's look, the one it reads, not for all of them.
  KeptStateRefresh refresh;
  const auto waits = [&] { return requestWaits && requestWaits(); };
  const store::KeptReadSource source{reader, file, mark, pinnedAt};
  // A failed read has already dropped what it was reading.
  auto graph = keptGraph_->bringUpToDate(source);
  refresh.graph = graph && *graph;
  // The upkeep leaves the graph it kept for the next process, at most once
  // in a while as commits go on; a cache that cannot be written is left as
  // it was (the next process builds).
  if (pinnedAt != nullptr && refresh.graph) {
    (void)keptGraph_->writeCacheIfDue(file, markNow(reader), std::chrono::steady_clock::now());
  }
  if (waits()) return refresh;
  auto segmentSessions = keptSegmentSessions_->bringUpToDate(source);
  refresh.segmentSessions = segmentSessions && *segmentSessions;
  if (waits()) return refresh;
  refresh.memoryNames = keptNames_->bringUpToDate(reader, mark, pinnedAt);
  if (waits()) return refresh;
  refresh.memoryOrder = keptOrder_->bringUpToDate(reader, mark, pinnedAt);
  if (waits()) return refresh;

  // The kept copies of texts, only those of this file; a failed read (or
  // transaction) forgets its copy. They are judged by their rows, not by
  // the mark.
  std::lock_guard lock(copiesMutex_);
  if (keptCopiesFile_ != file) return refresh;
  const auto bringUpToDate = [&](auto& copy) {
    auto done = reader.read([&](platform::Connection& connection) { return copy.bringUpToDate(connection); });
    if (!done) copy.forget();
    return done && *done;
  };
  refresh.chunkPairs = bringUpToDate(*keptChunkPairs_);
  if (waits()) return refresh;
  refresh.segmentTrigrams = bringUpToDate(*keptSegmentTrigrams_);
  return refresh;
}

}  // namespace nuvaro::mcp
