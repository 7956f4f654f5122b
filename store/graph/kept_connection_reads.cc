#include "store/graph/kept_connection_reads.h"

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
namespace {

// What a node's timeline takes from the graph: its sessions and notes, and
// which events to read.
struct TimelineGraphPart {
  std::vector<core::ConnectionTimelineItem> neighbours;
  core::TimelineEventSelection events;
};

}  // namespace

// At most this many map entries per segment, else the seqs are too sparse
// for a map by index and counts are read by their statement.
constexpr std::int64_t kSeqsPerSegment = 4;

// Adds to `map` the session row id of every segment past `afterSeq`.
std::expected<void, platform::SqlError> addSegmentSessions(platform::Connection& connection, std::int64_t afterSeq,
                                                           std::vector<std::int64_t>& map) {
  // Session by session through the segments' session index (CROSS JOIN
  // keeps the sessions outside): one look-up per session rather than per
  // segment, a few times faster.
  auto statement =
      afterSeq == 0
          ? connection.prepare(
                "SELECT t.seq, s.rowid FROM sessions s CROSS JOIN transcript_segments t ON t.session_id = s.id")
          : connection.prepare(
                "SELECT t.seq, s.rowid FROM transcript_segments t JOIN sessions s ON s.id = t.session_id WHERE t.seq > ?",
                afterSeq);
  if (!statement) return std::unexpected(statement.error());
  while (true) {
    auto ready = statement->step();
    if (!ready) return std::unexpected(ready.error());
    if (!*ready) break;
    auto seq = statement->int64(0);
    if (!seq) return std::unexpected(seq.error());
    auto session = statement->int64(1);
    if (!session) return std::unexpected(session.error());
    if (*seq <= 0) continue;
    if (static_cast<std::size_t>(*seq) >= map.size()) map.resize(static_cast<std::size_t>(*seq) + 1, 0);
    map[static_cast<std::size_t>(*seq)] = *session;
  }
  return {};
}

// Sets in `map` the session row id of every segment up to `upToSeq` that
// sessions past the row id `afterRowID` hold: segments there before those
// sessions were, which a split moved into them. Read session by session
// through the segments' session index, so it costs what the new sessions
// hold.
std::expected<void, platform::SqlError> addMovedSegmentSessions(platform::Connection& connection,
                                                                std::int64_t afterRowID, std::int64_t upToSeq,
                                                                std::vector<std::int64_t>& map) {
  auto statement = connection.prepare(
      "SELECT t.seq, s.rowid FROM sessions s CROSS JOIN transcript_segments t ON t.session_id = s.id WHERE s.rowid > ? "
      "AND t.seq <= ?",
      afterRowID, upToSeq);
  if (!statement) return std::unexpected(statement.error());
  while (true) {
    auto ready = statement->step();
    if (!ready) return std::unexpected(ready.error());
    if (!*ready) return {};
    auto seq = statement->int64(0);
    if (!seq) return std::unexpected(seq.error());
    auto session = statement->int64(1);
    if (!session) return std::unexpected(session.error());
    if (*seq > 0 && static_cast<std::size_t>(*seq) < map.size()) map[static_cast<std::size_t>(*seq)] = *session;
  }
}

void KeptConnectionReads::stopCacheWrite() {
  cacheWriteStop_.store(true, std::memory_order_relaxed);
  std::lock_guard waited(cacheReading_);
}

void KeptConnectionReads::dropGraph() {
  stopCacheWrite();
  derived_.clear();
  graph_.reset();
  graphVersion_.reset();
  graphMark_.reset();
  basis_.reset();
  lastLook_.reset();
  database_.reset();
  connection_ = nullptr;
}

bool KeptConnectionReads::isConnection(const std::weak_ptr<const platform::DatabaseReader>& keptDatabase,
                                       const platform::Connection* kept, const KeptReadSource& source,
                                       const platform::Connection& connection) {
  const auto database = source.reader.watchedDatabase();
  return !keptDatabase.expired() && !keptDatabase.owner_before(database) && !database.owner_before(keptDatabase) &&
         kept == &connection;
}

std::expected<std::vector<platform::Connection*>, platform::SqlError> KeptConnectionReads::beginBeside() {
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

std::expected<std::shared_ptr<const core::ConnectionGraph>, platform::SqlError> KeptConnectionReads::keptGraph(
    const KeptReadSource& source, platform::Connection& connection, std::optional<std::uint64_t> mark,
    const std::optional<LogPlace>& place) {
  // Found current under this mark already, maybe on another connection.
  if (graph_ && mark && graphMark_ == mark) return graph_;
  auto version = dataVersion(connection);
  if (!version) return std::unexpected(version.error());
  const auto database = source.reader.watchedDatabase();
  if (graph_ && isConnection(database_, connection_, source, connection) && graphVersion_ == *version) return graph_;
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
    graphVersion_ = *version;
    database_ = database;
    connection_ = &connection;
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
      if ((*changes)->dropsDerived) derived_.clear();
      keepGraphChanges(std::move(**changes), *basis_);
      return current();
    }
    if (*changes) {
      // The graph is taken apart in place when no caller holds it, else
      // copied; what was made from it goes.
      derived_.clear();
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

SnapshotReaders* KeptConnectionReads::besideFor(const KeptReadSource& source) {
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
auto KeptConnectionReads::readKept(const KeptReadSource& source, std::optional<DatabaseFileKey>& file, Body&& body)
    -> decltype(body(std::declval<platform::Connection&>(), std::optional<std::uint64_t>(),
                     std::optional<LogPlace>())) {
  const bool ofGraph = &file == &file_;
  if (file != source.file) {
    if (ofGraph) {
      dropGraph();
    } else {
      segmentSessions_.reset();
    }
    file = source.file;
  }
  using Result = decltype(body(std::declval<platform::Connection&>(), std::optional<std::uint64_t>(),
                               std::optional<LogPlace>()));
  // A graph's build reads on the connections beside the caller's, begun on
  // its snapshot when it comes to that (keptGraph); when a commit landed
  // since the caller's start, the transaction starts again, and after the
  // last try the build reads on the caller's connection alone.
  const bool beside = ofGraph && besideFor(source) != nullptr;
  for (int start = 1;; ++start) {
    // Read before the transaction begins (its beginning fixes its
    // snapshot): a snapshot is under a mark only when the mark stands from
    // before its start to after it.
    const auto before = beside || source.pinnedAt != nullptr ? commitState(source.reader) : std::nullopt;
    if (ofGraph) buildStart_ = BuildStart{beside ? before : std::nullopt, start >= kSnapshotStarts};
    auto result = source.reader.read([&](platform::Connection& connection) -> Result {
      std::optional<std::uint64_t> mark = source.unchangedSince;
      std::optional<LogPlace> place;
      if (source.pinnedAt != nullptr) {
        const auto pinned = pinnedCommitState(connection, before);
        if (!pinned || pinned->mark != mark) mark.reset();
        if (pinned) place = LogPlace{*source.pinnedAt, pinned->position};
      }
      return body(connection, mark, place);
    });
    const bool again = ofGraph && buildStart_.again;
    if (ofGraph) buildStart_ = {};
    if (!again) return result;
  }
}

template <class Then>
auto KeptConnectionReads::readOnGraph(const KeptReadSource& source, Then&& then)
    -> decltype(then(std::declval<platform::Connection&>(),
                     std::declval<const std::shared_ptr<const core::ConnectionGraph>&>())) {
  using Result = decltype(then(std::declval<platform::Connection&>(),
                               std::declval<const std::shared_ptr<const core::ConnectionGraph>&>()));
  std::optional<std::uint64_t> mark;
  auto read = readKept(source, file_,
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

std::expected<std::shared_ptr<const core::ConnectionGraph>, platform::SqlError> KeptConnectionReads::graph(
    const KeptReadSource& source) {
  std::lock_guard lock(graphMutex_);
  if (source.unchangedSince && graph_ && file_ == source.file && graphMark_ == source.unchangedSince) return graph_;
  return readOnGraph(source, [](platform::Connection&, const std::shared_ptr<const core::ConnectionGraph>& graph)
                                 -> std::expected<std::shared_ptr<const core::ConnectionGraph>, platform::SqlError> {
    return graph;
  });
}

std::expected<std::shared_ptr<const core::ConnectionTimeline>, platform::SqlError> KeptConnectionReads::timeline(
    const KeptReadSource& source, std::string_view nodeID, const std::optional<core::DateInterval>& period) {
  auto bounds = connectionPeriodBounds(period);
  if (!bounds) return std::unexpected(bounds.error());
  // The timeline is kept with the graph: the graph is kept only while the
  // events it reads are as they were, too.
  std::string key = "timeline\x1F";
  key.append(nodeID);
  for (const auto& bound : {bounds->lower, bounds->upper}) {
    key.push_back('\x1F');
    key.append(bound ? std::to_string(*bound) : "-");
  }
  std::lock_guard lock(graphMutex_);
  if (source.unchangedSince && graph_ && file_ == source.file && graphMark_ == source.unchangedSince) {
    if (auto kept = derived(*graph_, key)) return std::static_pointer_cast<const core::ConnectionTimeline>(kept);
  }
  return readOnGraph(source, [&](platform::Connection& connection,
                                 const std::shared_ptr<const core::ConnectionGraph>& graph)
                                 -> std::expected<std::shared_ptr<const core::ConnectionTimeline>, platform::SqlError> {
    if (auto kept = derived(*graph, key)) return std::static_pointer_cast<const core::ConnectionTimeline>(kept);
    // The node's part of a timeline comes from the graph alone and is kept
    // with it, for the node's timelines of other periods.
    const auto part = derivedOrMade<TimelineGraphPart>(*graph, "timeline " + std::string(nodeID), [&] {
      return TimelineGraphPart{core::timelineNeighbourItems(*graph, nodeID),
                               core::timelineEventSelection(*graph, nodeID)};
    });
    auto made = connectionTimeline(connection, part->neighbours, part->events, *bounds);
    if (!made) return std::unexpected(made.error());
    auto value = std::make_shared<const core::ConnectionTimeline>(std::move(*made));
    keepDerived(*graph, std::move(key), value);
    return value;
  });
}

std::expected<const KeptConnectionReads::SegmentSessions*, platform::SqlError> KeptConnectionReads::keptSegmentSessions(
    const KeptReadSource& source, platform::Connection& connection, std::optional<std::uint64_t> mark,
    const std::optional<LogPlace>& place) {
  if (segmentSessions_ && mark && segmentSessions_->mark == mark) return &*segmentSessions_;
  auto version = dataVersion(connection);
  if (!version) return std::unexpected(version.error());
  if (segmentSessions_ && segmentSessions_->version == *version &&
      isConnection(segmentSessions_->database, segmentSessions_->connection, source, connection)) {
    segmentSessions_->mark = mark;
    return &*segmentSessions_;
  }
  auto inputs = readConnectionInputs(connection, SegmentRead::sessionOfSegment);
  if (!inputs) return std::unexpected(inputs.error());
  const std::int64_t mostSeqs = kSeqsPerSegment * inputs->segmentCount + 1024;
  bool extended = false;
  std::optional<SessionRows> sessions;
  std::optional<SessionRowsLook> sessionsLook;
  if (segmentSessions_) {
    auto appended = segmentsAppendedSince(connection, segmentSessions_->inputs, *inputs);
    if (!appended) return std::unexpected(appended.error());
    // The sessions the map names are as they were; sessions added since
    // (a meeting started) are taken in for the next look.
    auto looked = lookAtSessionRows(connection, segmentSessions_->sessions.lastRowID,
                                    segmentSessions_->sessionsLook ? &*segmentSessions_->sessionsLook : nullptr, place);
    if (!looked) return std::unexpected(looked.error());
    const SessionRows kept = looked->rows;
    if (*appended && kept.hash == segmentSessions_->sessions.hash && inputs->lastSeq <= mostSeqs) {
      if (auto added = addSegmentSessions(connection, segmentSessions_->inputs.lastSeq, segmentSessions_->sessionOfSeq);
          !added) {
        segmentSessions_.reset();
        return std::unexpected(added.error());
      }
      extended = true;
      sessions = kept;
      sessionsLook = std::move(*looked);
      if (kept.hasLaterRows) {
        // A session added after the map's may hold segments that were there
        // before it (a split moves the later part of a recording into a new
        // session): those segments move in the map too.
        if (auto moved = addMovedSegmentSessions(connection, kept.lastRowID, segmentSessions_->inputs.lastSeq,
                                                 segmentSessions_->sessionOfSeq);
            !moved) {
          segmentSessions_.reset();
          return std::unexpected(moved.error());
        }
        auto all = lookAtSessionRows(connection, std::nullopt, nullptr, place);
        if (!all) {
          segmentSessions_.reset();
          return std::unexpected(all.error());
        }
        sessions = all->rows;
        sessionsLook = std::move(*all);
      }
    }
  }
  if (!extended) {
    // The old map goes before the new one is read.
    segmentSessions_.reset();
    if (inputs->lastSeq > mostSeqs) return nullptr;
    auto all = lookAtSessionRows(connection, std::nullopt, nullptr, place);
    if (!all) return std::unexpected(all.error());
    sessions = all->rows;
    sessionsLook = std::move(*all);
    SegmentSessions made;
    made.sessionOfSeq.reserve(static_cast<std::size_t>(inputs->lastSeq) + 1);
    if (auto added = addSegmentSessions(connection, 0, made.sessionOfSeq); !added) return std::unexpected(added.error());
    segmentSessions_ = std::move(made);
  }
  segmentSessions_->sessions = *sessions;
  segmentSessions_->sessionsLook = std::move(sessionsLook);
  segmentSessions_->inputs = std::move(*inputs);
  segmentSessions_->database = source.reader.watchedDatabase();
  segmentSessions_->connection = &connection;
  segmentSessions_->version = *version;
  segmentSessions_->mark = mark;
  return &*segmentSessions_;
}

std::expected<Found<SegmentCounts>, platform::SqlError> KeptConnectionReads::segmentCounts(
    const KeptReadSource& source, const SegmentMatch& match, const core::RetrievalScope& scope) {
  using Counted = std::expected<Found<SegmentCounts>, platform::SqlError>;
  const auto phrase = countedPhraseAlone(match, scope);
  std::lock_guard lock(mapMutex_);
  return readKept(source, mapFile_, [&](platform::Connection& connection, std::optional<std::uint64_t> mark,
                                        const std::optional<LogPlace>& place) -> Counted {
    if (!phrase) return countSegments(connection, match, scope);
    auto map = keptSegmentSessions(source, connection, mark, place);
    if (!map) return std::unexpected(map.error());
    if (*map == nullptr) return countSegments(connection, match, scope);
    auto matches = fullTextMatches(connection, *phrase);
    if (!matches) return std::unexpected(matches.error());
    const std::vector<std::int64_t>& sessionOfSeq = (*map)->sessionOfSeq;
    SegmentCounts counts;
    std::vector<std::int64_t> sessions;
    sessions.reserve(matches->size());
    for (const std::int64_t seq : *matches) {
      if (seq <= 0 || static_cast<std::size_t>(seq) >= sessionOfSeq.size()) continue;
      const std::int64_t session = sessionOfSeq[static_cast<std::size_t>(seq)];
      if (session == 0) continue;
      ++counts.segmentCount;
      sessions.push_back(session);
    }
    std::sort(sessions.begin(), sessions.end());
    counts.sessionCount = std::unique(sessions.begin(), sessions.end()) - sessions.begin();
    return Found<SegmentCounts>{{counts}, std::nullopt};
  });
}

std::expected<bool, platform::SqlError> KeptConnectionReads::bringUpToDate(const KeptReadSource& source) {
  // What is kept of another file goes at the next call, which reads the new one.
  bool kept = false;
  {
    std::lock_guard lock(graphMutex_);
    if (graph_ && file_ == source.file) {
      kept = true;
      auto graph = readOnGraph(source, [](platform::Connection&, const std::shared_ptr<const core::ConnectionGraph>&)
                                           -> std::expected<void, platform::SqlError> { return {}; });
      if (!graph) {
        // Nothing kept is known current after a failed read.
        dropGraph();
        return std::unexpected(graph.error());
      }
    }
  }
  std::lock_guard lock(mapMutex_);
  if (segmentSessions_ && mapFile_ == source.file) {
    kept = true;
    auto map = readKept(source, mapFile_,
                        [&](platform::Connection& connection, std::optional<std::uint64_t> mark,
                            const std::optional<LogPlace>& place) {
                          return keptSegmentSessions(source, connection, mark, place);
                        });
    if (!map) {
      segmentSessions_.reset();
      return std::unexpected(map.error());
    }
  }
  return kept;
}

void KeptConnectionReads::drop() {
  {
    std::lock_guard lock(graphMutex_);
    dropGraph();
  }
  std::lock_guard lock(mapMutex_);
  segmentSessions_.reset();
}

void KeptConnectionReads::useCacheFile(std::filesystem::path cache) {
  std::lock_guard lock(graphMutex_);
  cache_ = std::move(cache);
}

bool KeptConnectionReads::cacheWriteDue(DatabaseFileKey file,
                                        std::optional<std::chrono::steady_clock::time_point> now) const {
  if (!cache_ || !graph_ || !basis_ || file_ != file || cachedChange_ == graphChanges_) return false;
  return !now || !cacheWritten_ || *now - *cacheWritten_ >= kCacheWritePeriod;
}

std::expected<bool, platform::FileError> KeptConnectionReads::writeCacheIfDue(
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

std::shared_ptr<const void> KeptConnectionReads::derived(const core::ConnectionGraph& graph,
                                                          const std::string& key) const {
  std::lock_guard lock(graphMutex_);
  if (graph_.get() != &graph) return nullptr;
  auto found = derived_.find(key);
  return found == derived_.end() ? nullptr : found->second;
}

void KeptConnectionReads::keepDerived(const core::ConnectionGraph& graph, std::string key,
                                      std::shared_ptr<const void> value) {
  std::lock_guard lock(graphMutex_);
  if (graph_.get() != &graph) return;
  if (derived_.size() >= kKeptDerivedValues && !derived_.contains(key)) derived_.clear();
  derived_.insert_or_assign(std::move(key), std::move(value));
}

}  // namespace nuvaro::store
