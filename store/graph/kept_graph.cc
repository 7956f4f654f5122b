#include "store/graph/kept_graph.h"

#include <algorithm>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "store/graph/connection_inputs.h"
#include "store/graph/connection_reads.h"
#include "store/graph/connection_timeline_read.h"
#include "store/graph/graph_cache.h"

namespace nuvaro::store {

void KeptGraph::stopCacheWrite() {
  cacheWriteStop_.store(true, std::memory_order_relaxed);
  std::lock_guard waited(cacheReading_);
}

void KeptGraph::dropGraph() {
  stopCacheWrite();
  values_.clear();
  graph_.reset();
  foundAt_.reset();
  graphMark_.reset();
  basis_.reset();
  lastLook_.reset();
}

template <class Map, class Key>
typename Map::mapped_type KeptGraph::keptValue(Map GraphValues::*slot, const core::ConnectionGraph& graph,
                                               const Key& key) const {
  std::lock_guard lock(graphMutex_);
  if (graph_.get() != &graph) return nullptr;
  const Map& values = values_.*slot;
  auto found = values.find(key);
  return found == values.end() ? nullptr : found->second;
}

template <class Map, class Key>
void KeptGraph::keepValue(Map GraphValues::*slot, const core::ConnectionGraph& graph, const Key& key,
                          typename Map::mapped_type value) {
  std::lock_guard lock(graphMutex_);
  if (graph_.get() != &graph) return;
  if (values_.size() >= kKeptValues && !(values_.*slot).contains(key)) values_.clear();
  (values_.*slot).insert_or_assign(typename Map::key_type(key), std::move(value));
}

template <class Map, class Key, class Make>
typename Map::mapped_type KeptGraph::keptOrMade(Map GraphValues::*slot, const core::ConnectionGraph& graph,
                                                const Key& key, Make&& make) {
  if (auto found = keptValue(slot, graph, key)) return found;
  auto value = std::make_shared<typename Map::mapped_type::element_type>(make());
  keepValue(slot, graph, key, value);
  return value;
}

std::expected<std::vector<platform::Connection*>, platform::SqlError> KeptGraph::beginBeside() {
  if (!beside_ || !buildStart_.before) return std::vector<platform::Connection*>();
  auto started = beside_->beginAt(*buildStart_.before);
  if (!started) return std::unexpected(started.error());
  if (*started) return beside_->readers();
  if (!buildStart_.lastTry) {
    // A commit landed since the caller's transaction began: the build
    // starts again on a newer snapshot.
    buildStart_.again = true;
    return std::unexpected(platform::layerError(platform::SqlErrorKind::busy, "a commit landed; start again"));
  }
  return std::vector<platform::Connection*>();
}

std::expected<std::shared_ptr<const core::ConnectionGraph>, platform::SqlError> KeptGraph::keptGraph(
    const KeptReadSource& source, platform::Connection& connection, std::optional<std::uint64_t> mark,
    const std::optional<LogPlace>& place) {
  // Found current under this mark already, maybe on another connection.
  if (graph_ && mark && graphMark_ == mark) return graph_;
  auto version = dataVersion(connection);
  if (!version) return std::unexpected(version.error());
  if (graph_ && foundAt_ && foundAt_->holds(source, connection, *version)) return graph_;
  // Nothing kept yet: the graph a process before kept, when it left one for
  // this file, is taken as this process's own, and the look below tells
  // what changed since as for a graph kept here.
  if (!graph_ && !basis_ && cache_ && !cacheRead_) {
    cacheRead_ = true;
    if (auto cached = readGraphCache(*cache_, source.file)) {
      graph_ = std::make_shared<core::ConnectionGraph>(std::move(cached->graph));
      basis_ = std::move(cached->basis);
      cachedChange_ = ++graphChanges_;
    }
  }
  // Without a graph to follow the commits, a build comes next: the
  // connections beside begin now, and the look and each session's sums are
  // read at once on them all. A read that finds the graph current, or
  // grows it, never touches them.
  std::vector<platform::Connection*> beside;
  struct EndBeside {
    std::optional<SnapshotReaders>& connections;
    const std::vector<platform::Connection*>& begun;
    ~EndBeside() {
      if (connections && !begun.empty()) connections->end();
    }
  } endBeside{beside_, beside};
  const bool builds = !(graph_ && basis_);
  if (builds) {
    auto begun = beginBeside();
    if (!begun) return std::unexpected(begun.error());
    beside = std::move(*begun);
  }
  // The look reads again only what the commits since the last look wrote,
  // where the log can tell.
  const std::optional<std::int64_t> sessionsUpTo =
      basis_ ? std::optional(basis_->inputs.lastSessionRowID) : std::nullopt;
  const ConnectionInputsLook* last = lastLook_ ? &*lastLook_ : nullptr;
  std::optional<SessionPartSums> sums;
  auto look = [&]() -> std::expected<ConnectionInputsLook, platform::SqlError> {
    if (beside.empty()) return lookAtConnectionInputs(connection, sessionsUpTo, last, place);
    std::vector<platform::Connection*> all{&connection};
    all.insert(all.end(), beside.begin(), beside.end());
    auto read = lookForBuild(all, sessionsUpTo, last, place);
    if (!read) return std::unexpected(read.error());
    sums = std::move(read->sums);
    return std::move(read->look);
  }();
  lastLook_.reset();
  if (!look) return std::unexpected(look.error());
  lastLook_ = *look;
  const ConnectionInputs& inputs = look->inputs;
  auto current = [&]() -> std::shared_ptr<const core::ConnectionGraph> {
    foundAt_ = KeptReadPlace{source.reader.watchedDatabase(), &connection, *version};
    return graph_;
  };
  // A commit (or another connection) since: what it changed is looked at
  // first. The graph is kept, with what was made from it, when the commit
  // leaves it as it was, and grown when it adds what a growth can follow.
  if (graph_ && basis_) {
    auto changes = readGraphChanges(connection, *graph_, *basis_, inputs);
    if (!changes) return std::unexpected(changes.error());
    stopCacheWrite();  // the basis changes below, and maybe the graph
    if (*changes && (*changes)->empty()) {
      if (!(basis_->inputs == inputs)) ++graphChanges_;
      if ((*changes)->dropsDerived) values_.clear();
      keepGraphChanges(std::move(**changes), *basis_);
      return current();
    }
    if (*changes) {
      // The graph is taken apart in place when no caller holds it, else
      // copied; what was made from it goes.
      values_.clear();
      graphMark_.reset();
      core::ConnectionGraph::Parts parts = graph_.use_count() == 1
                                               ? std::move(*graph_).takeParts()
                                               : graph_->copyParts();
      graph_.reset();
      auto grown = applyGraphChanges(connection, std::move(**changes), parts, *basis_);
      if (!grown) {
        dropGraph();
        return std::unexpected(grown.error());
      }
      if (*grown) {
        graph_ = std::make_shared<core::ConnectionGraph>(std::move(parts));
        ++graphChanges_;
        return current();
      }
    }
  }
  // The old graph goes before the new one is built, so the two are never
  // held at once.
  dropGraph();
  lastLook_ = *look;  // of this file still
  if (!builds) {
    auto begun = beginBeside();
    if (!begun) return std::unexpected(begun.error());
    beside = std::move(*begun);
  }
  auto built = buildBasedGraph(connection, std::move(look->inputs), beside, std::move(sums));
  if (!built) return std::unexpected(built.error());
  ++graphBuilds_;
  graph_ = std::make_shared<core::ConnectionGraph>(std::move(built->graph));
  basis_ = std::move(built->basis);
  ++graphChanges_;
  return current();
}

SnapshotReaders* KeptGraph::besideFor(const KeptReadSource& source) {
  if (beside_ && beside_->file() == source.file) return &*beside_;
  beside_.reset();
  if (besideRefused_ == source.file) return nullptr;
  const std::size_t threads = std::thread::hardware_concurrency();
  const std::size_t count = std::min(kBuildConnectionsBeside, threads > 1 ? threads - 1 : 0);
  std::optional<std::filesystem::path> path;
  if (source.pinnedAt != nullptr) {
    path = *source.pinnedAt;
  } else if (auto read = source.reader.databasePath(); read && !read->empty()) {
    path = *read;
  }
  // Without them (one core, a database with no file, one that cannot be
  // opened again) every build reads on the caller's connection alone.
  if (count > 0 && path) {
    if (auto opened = SnapshotReaders::open(*path, count, kBuildCacheKiB);
        opened && opened->file() == source.file) {
      beside_ = std::move(*opened);
      return &*beside_;
    }
  }
  besideRefused_ = source.file;
  return nullptr;
}

template <class Body>
auto KeptGraph::readKept(const KeptReadSource& source, Body&& body) {
  if (file_ != source.file) {
    dropGraph();
    file_ = source.file;
  }
  // A build reads on the connections beside the caller's, begun on its
  // snapshot when it comes to that (keptGraph); when a commit landed since
  // the caller's start, the transaction starts again, and after the last
  // try the build reads on the caller's connection alone.
  const bool beside = besideFor(source) != nullptr;
  for (int start = 1;; ++start) {
    // Read before the transaction begins (its beginning fixes its
    // snapshot): a snapshot is under a mark only when the mark stands from
    // before its start to after it.
    const auto before = beside || source.pinnedAt != nullptr ? commitState(source.reader) : std::nullopt;
    buildStart_ = BuildStart{beside ? before : std::nullopt, start >= kSnapshotStarts};
    auto result = readUnderMark(source, before, body);
    const bool again = buildStart_.again;
    buildStart_ = {};
    if (!again) return result;
  }
}

template <class Then>
auto KeptGraph::readOnGraph(const KeptReadSource& source, Then&& then)
    -> decltype(then(std::declval<platform::Connection&>(),
                     std::declval<const std::shared_ptr<const core::ConnectionGraph>&>())) {
  using Result = decltype(then(std::declval<platform::Connection&>(),
                               std::declval<const std::shared_ptr<const core::ConnectionGraph>&>()));
  std::optional<std::uint64_t> mark;
  auto read = readKept(source,
                       [&](platform::Connection& connection, std::optional<std::uint64_t> held,
                           const std::optional<LogPlace>& place) -> Result {
                         mark = held;
                         auto graph = keptGraph(source, connection, held, place);
                         if (!graph) return std::unexpected(graph.error());
                         return then(connection, *graph);
                       });
  graphMark_ = read ? mark : std::nullopt;
  return read;
}

std::expected<std::shared_ptr<const core::ConnectionGraph>, platform::SqlError> KeptGraph::graph(
    const KeptReadSource& source) {
  std::lock_guard lock(graphMutex_);
  if (source.unchangedSince && graph_ && file_ == source.file && graphMark_ == source.unchangedSince) return graph_;
  return readOnGraph(source, [](platform::Connection&, const std::shared_ptr<const core::ConnectionGraph>& graph)
                                 -> std::expected<std::shared_ptr<const core::ConnectionGraph>, platform::SqlError> {
    return graph;
  });
}

std::expected<std::shared_ptr<const core::ConnectionTimeline>, platform::SqlError> KeptGraph::timeline(
    const KeptReadSource& source, std::string_view nodeID, const std::optional<core::DateInterval>& period) {
  auto bounds = connectionPeriodBounds(period);
  if (!bounds) return std::unexpected(bounds.error());
  // The timeline is kept with the graph: the graph is kept only while the
  // events it reads are as they were, too.
  const TimelineKey key{std::string(nodeID), bounds->lower, bounds->upper};
  std::lock_guard lock(graphMutex_);
  if (source.unchangedSince && graph_ && file_ == source.file && graphMark_ == source.unchangedSince) {
    if (auto kept = keptValue(&GraphValues::timelines, *graph_, key)) return kept;
  }
  return readOnGraph(source, [&](platform::Connection& connection,
                                 const std::shared_ptr<const core::ConnectionGraph>& graph)
                                 -> std::expected<std::shared_ptr<const core::ConnectionTimeline>, platform::SqlError> {
    if (auto kept = keptValue(&GraphValues::timelines, *graph, key)) return kept;
    // The node's part of a timeline comes from the graph alone and is kept
    // with it, for the node's timelines of other periods.
    const auto part = keptOrMade(&GraphValues::timelineParts, *graph, key.nodeID, [&] {
      return TimelineGraphPart{core::timelineNeighbourItems(*graph, nodeID),
                               core::timelineEventSelection(*graph, nodeID)};
    });
    auto made = connectionTimeline(connection, part->neighbours, part->events, *bounds);
    if (!made) return std::unexpected(made.error());
    auto value = std::make_shared<const core::ConnectionTimeline>(std::move(*made));
    keepValue(&GraphValues::timelines, *graph, key, value);
    return value;
  });
}

std::expected<bool, platform::SqlError> KeptGraph::bringUpToDate(const KeptReadSource& source) {
  // A graph of another file goes at the next call, which reads the new one.
  std::lock_guard lock(graphMutex_);
  if (!graph_ || file_ != source.file) return false;
  auto graph = readOnGraph(source, [](platform::Connection&, const std::shared_ptr<const core::ConnectionGraph>&)
                                       -> std::expected<void, platform::SqlError> { return {}; });
  if (!graph) {
    // Nothing kept is known current after a failed read.
    dropGraph();
    return std::unexpected(graph.error());
  }
  return true;
}

void KeptGraph::drop() {
  std::lock_guard lock(graphMutex_);
  dropGraph();
}

void KeptGraph::useCacheFile(std::filesystem::path cache) {
  std::lock_guard lock(graphMutex_);
  cache_ = std::move(cache);
}

bool KeptGraph::cacheWriteDue(DatabaseFileKey file,
                                        std::optional<std::chrono::steady_clock::time_point> now) const {
  if (!cache_ || !graph_ || !basis_ || file_ != file || cachedChange_ == graphChanges_) return false;
  return !now || !cacheWritten_ || *now - *cacheWritten_ >= kCacheWritePeriod;
}

std::expected<bool, platform::FileError> KeptGraph::writeCacheIfDue(
    DatabaseFileKey file, const std::function<std::optional<std::uint64_t>()>& markNow,
    std::optional<std::chrono::steady_clock::time_point> now) {
  std::filesystem::path cache;
  {
    std::lock_guard lock(graphMutex_);
    if (!cacheWriteDue(file, now)) return false;
    // A graph not current now is not current either once the file is held.
    if (const auto mark = markNow(); !mark || graphMark_ != mark) return false;
    cache = *cache_;
  }
  // The file is held before the mark is read again: a deletion committed
  // after the read removes the held file, so that this write is dropped.
  auto write = GraphCacheWrite::begin(std::move(cache));
  if (!write) return std::unexpected(write.error());
  const auto mark = markNow();
  std::shared_ptr<const core::ConnectionGraph> graph;
  const GraphBasis* basis = nullptr;
  std::uint64_t change = 0;
  std::unique_lock reading(cacheReading_, std::defer_lock);
  {
    std::lock_guard lock(graphMutex_);
    if (!mark || !cacheWriteDue(file, now) || graphMark_ != mark) return false;
    graph = graph_;
    basis = &*basis_;
    change = graphChanges_;
    reading.lock();
    cacheWriteStop_.store(false, std::memory_order_relaxed);
  }
  auto written = write->write(file, *graph, *basis, &cacheWriteStop_);
  // Let go before a waiting change goes on: it finds the graph its own to
  // take apart, not shared.
  graph.reset();
  reading.unlock();
  if (!written) return std::unexpected(written.error());
  if (!*written) return false;
  auto placed = write->putInPlace();
  if (!placed) return std::unexpected(placed.error());
  if (!*placed) return false;
  std::lock_guard lock(graphMutex_);
  cachedChange_ = change;
  cacheWritten_ = now ? *now : std::chrono::steady_clock::now();
  return true;
}

std::shared_ptr<const core::ConnectionNameMatch> KeptGraph::nameMatch(const core::ConnectionGraph& graph,
                                                                      const std::string& name) {
  return keptOrMade(&GraphValues::matches, graph, name, [&] { return graph.match(name); });
}

std::shared_ptr<const core::ConnectedThings> KeptGraph::connectedThings(
    const core::ConnectionGraph& graph, const std::string& nodeID,
    const std::function<core::ConnectedThings()>& make) {
  return keptOrMade(&GraphValues::things, graph, nodeID, make);
}

}  // namespace nuvaro::store
