// KeptGraph: the connection graph of one database file, which answers both
// the connections and the timelines, kept between calls and read through
// the caller's own reader, built again only when something it was built
// from changed, with what calls made from it, and the schedule of its cache
// file's writes. It relies on the data version and the caller's mark (see
// kept_read_source.h): while either stands, the graph is used without a
// look; when it moves, the graph's inputs (ConnectionInputs) tell what
// changed.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/connections/connected_things.h"
#include "core/connections/connection_graph.h"
#include "core/connections/connection_timeline.h"
#include "core/intelligence/date_interval.h"
#include "platform/files/files.h"
#include "platform/sql/connection.h"
#include "platform/sql/sql_error.h"
#include "store/graph/connection_inputs.h"
#include "store/graph/graph_growth.h"
#include "store/graph/kept_read_source.h"
#include "store/kept/commit_mark.h"
#include "store/kept/snapshot_readers.h"

namespace nuvaro::store {

// How a change is told: while the data version on the connection the graph
// was last read on stands, or the caller's mark is the one the graph was
// last found current under (on any connection), the kept graph is used
// without a look. When it moves (or another connection reads), the graph's
// inputs are looked at (ConnectionInputs): a commit that only appended
// segments which leave the graph as it was keeps it, and the timelines kept
// with it; one that added sessions after the graph's (with their speakers
// and segments), first lines of named speakers, names of sessions, or
// changed the first lines of a few sessions (a speaker renamed, merged or
// given an earlier line), or merged or split a few sessions (their rows,
// events and note links reset or moved, none of their events left) grows
// it to what a build would make (GraphChanges: the sessions' old lines, or
// their whole part, taken out and the new ones put in, the notes searched
// for new names); any other change builds it again. Another file (another
// key) drops everything kept.
//
// What it is made from, and how a change to each input is told
// (ConnectionInputs): sessions (id, start, counterpart, title, application
// name; the row ids up to the basis's last one by a sum of row hashes,
// those after it read as new sessions); speaker rows (a sum of row hashes
// per session: the sessions whose sum moved are read again); segments
// (their count in the full-text index and the last seq with its id: past it
// they are new, and the sessions they fall in are read again; segments a
// split moved into a new session are found in it, and the sessions whose
// first line moved are read again); the old session rows, when their sums
// moved, each set against its node (a start or counterpart changed: its
// whole part is replaced; a row gone: its part removed); events with their
// names and segments, and note links (a sum of row hashes per session, as
// the speakers': a session whose sum moved has its whole part replaced,
// when it has no events left); supersedes links, notes, note chunks but
// those of sessions' own notes, and attachments (a hash of rows or indexes
// that every store write of them changes). A change a growth cannot follow
// exactly builds the graph again. On the upkeep's pinned reads, the sums
// and hashes of the events, links, notes, chunks, attachments and speakers
// are taken from the last look when the log shows no commit since wrote
// their trees' pages (lookAtConnectionInputs).
//
// The timelines, and what else calls made from the graph, are kept under
// the graph's inputs: they go whenever the graph changes (and the
// timelines when the events' supersedes links do).
//
// With a cache file (useCacheFile), the graph and its basis are also kept
// on disk for the next process: written by writeCacheIfDue (by the server's
// upkeep after a pass, and as the server ends), read once when nothing is
// kept yet. A graph read from the cache is taken as one kept here, and the
// first look tells what changed since as above: the cache is exactly as
// exact as the kept graph. One of another file, of another form, or not
// whole is ignored and the graph built.

class KeptGraph {
 public:
  // Nothing kept, nothing opened: every read goes through its source's reader.
  KeptGraph() = default;

  // The graph of the whole store, equal to a fresh store::connectionGraph of
  // the database as the source's reader sees it now. Fails with the
  // database's error.
  //
  // `source.unchangedSince`, when given, marks the caller's own look at the
  // database made before this call: the caller gives one mark to looks that
  // saw no commit (and no other file at the path) from the first of them to
  // the last. A graph read under a mark is then current for every later
  // call under the same mark, and is answered without a read.
  std::expected<std::shared_ptr<const core::ConnectionGraph>, platform::SqlError> graph(const KeptReadSource& source);

  // How many times the graph was built from the whole store (not kept or
  // grown), for a look at what the commits cost.
  std::uint64_t graphBuilds() const { return graphBuilds_.load(); }

  // The timeline of the node `nodeID`, equal to a fresh
  // store::connectionTimeline of the database as it is now. Fails like
  // graph(), or with `misuse` for a period without a millisecond form. A
  // timeline is kept with the graph (per node and period) and answered
  // under a mark as the graph is.
  std::expected<std::shared_ptr<const core::ConnectionTimeline>, platform::SqlError> timeline(
      const KeptReadSource& source, std::string_view nodeID,
      const std::optional<core::DateInterval>& period = std::nullopt);

  // The match of `name` in `graph` (graph.match), kept with `graph` while
  // it is the kept graph, and made anew when it is not.
  std::shared_ptr<const core::ConnectionNameMatch> nameMatch(const core::ConnectionGraph& graph,
                                                             const std::string& name);

  // The things connected to the node `nodeID` of `graph`, as `make()` makes
  // them from `graph` alone (they point into it): kept with `graph` while it
  // is the kept graph, and made anew when it is not. `make` runs outside
  // the graph's lock.
  std::shared_ptr<const core::ConnectedThings> connectedThings(const core::ConnectionGraph& graph,
                                                               const std::string& nodeID,
                                                               const std::function<core::ConnectedThings()>& make);

  // The most values kept with the graph (matches, connected things,
  // timelines and their parts, all told): a further one drops them all.
  static constexpr std::size_t kKeptValues = 16;

  // Keeps the graph in the cache file `cache` too (see graph_cache.h): when
  // nothing is kept yet, the first read starts from the graph the file
  // holds, when it was written for the same database file, and looks at
  // what changed since as it would at a graph it had kept itself.
  void useCacheFile(std::filesystem::path cache);

  // Writes the kept graph of `file` and its basis to the cache file, when
  // one is used, they changed since it was last written (or read), the
  // graph is current under the commit mark `markNow()` gives now (a graph
  // of an earlier state could still hold what a deletion since removed;
  // none: no mark, no write), and, unless `now` is none, not within
  // kCacheWritePeriod of the last write. True when it wrote.
  //
  // The file is written outside the graph's lock, from the graph and basis
  // as they were when found current: a call that changes either first stops
  // the write and waits only until it let go of them (stopCacheWrite); the
  // write is then dropped, not recorded, and the next one is due at once.
  // A change after the file was read out counts as one since it was written.
  std::expected<bool, platform::FileError> writeCacheIfDue(
      DatabaseFileKey file, const std::function<std::optional<std::uint64_t>()>& markNow,
      std::optional<std::chrono::steady_clock::time_point> now);
  static constexpr std::chrono::seconds kCacheWritePeriod{30};

  // The most connections a build reads on beside the caller's (fewer on a
  // machine with fewer cores), the page cache of each, and how many times a
  // read that builds starts its transaction again for them to share its
  // snapshot.
  static constexpr std::size_t kBuildConnectionsBeside = 8;
  static constexpr std::int64_t kBuildCacheKiB = 512;
  static constexpr int kSnapshotStarts = 3;

  // Brings the graph up to date (kept or built again, with what was made
  // from it), in a read transaction of the source's reader of its own, as
  // the next graph() under `source.unchangedSince` would, so that it finds
  // it current; only when one is kept of the source's file, nothing is
  // built that is not. True when one was kept. A failed read drops the
  // graph and fails with the database's error.
  std::expected<bool, platform::SqlError> bringUpToDate(const KeptReadSource& source);

  // Drops the graph with what was made from it, as after a failed read. The
  // next read builds it (a cache file already read is not read again).
  void drop();

 private:
  // Runs `body(connection, mark, place)` in one read transaction of the
  // source's reader (readUnderMark), after dropping a graph of another
  // file; started again, on a newer snapshot, when a build asked for it
  // (beginBeside).
  template <class Body>
  auto readKept(const KeptReadSource& source, Body&& body);

  // Begins the connections beside on the caller's snapshot for a build:
  // none when there are none, or when a commit landed on the last try (the
  // build then reads on the caller's alone); fails with `busy` when one
  // landed on an earlier try, to start again.
  std::expected<std::vector<platform::Connection*>, platform::SqlError> beginBeside();

  // The kept graph as current in the caller's transaction on `connection`
  // of `source`, built there when none is kept or it is out of date; its
  // inputs are looked at from `place` (lookAtConnectionInputs).
  std::expected<std::shared_ptr<const core::ConnectionGraph>, platform::SqlError> keptGraph(
      const KeptReadSource& source, platform::Connection& connection, std::optional<std::uint64_t> mark,
      const std::optional<LogPlace>& place);

  // Runs `then(connection, graph)` with the kept graph brought up to date
  // (keptGraph) in one read transaction of `source`, and notes the mark the
  // graph is then current under: none after a failure. The caller holds
  // graphMutex_.
  template <class Then>
  auto readOnGraph(const KeptReadSource& source, Then&& then)
      -> decltype(then(std::declval<platform::Connection&>(),
                       std::declval<const std::shared_ptr<const core::ConnectionGraph>&>()));

  // What a node's timeline takes from the graph: its sessions and notes,
  // and which events to read.
  struct TimelineGraphPart {
    std::vector<core::ConnectionTimelineItem> neighbours;
    core::TimelineEventSelection events;
  };
  // A timeline's node and the bounds of its period in milliseconds.
  struct TimelineKey {
    std::string nodeID;
    std::optional<std::int64_t> lower;
    std::optional<std::int64_t> upper;
    auto operator<=>(const TimelineKey&) const = default;
  };
  // What calls made from graph_ (and, for the timelines, the events they
  // read), kept with it: everything goes whenever graph_ changes, and when
  // the events' supersedes links do (GraphChanges::dropsDerived), at most
  // kKeptValues in all.
  struct GraphValues {
    std::map<std::string, std::shared_ptr<const core::ConnectionNameMatch>, std::less<>> matches;  // by name
    std::map<std::string, std::shared_ptr<const core::ConnectedThings>, std::less<>> things;  // by node id
    std::map<std::string, std::shared_ptr<const TimelineGraphPart>, std::less<>> timelineParts;  // by node id
    std::map<TimelineKey, std::shared_ptr<const core::ConnectionTimeline>, std::less<>> timelines;
    std::size_t size() const { return matches.size() + things.size() + timelineParts.size() + timelines.size(); }
    void clear() { *this = {}; }
  };
  // The value of `slot` (one of values_'s maps) under `key` when `graph` is
  // the kept graph and holds one, else `make()` (run outside the lock),
  // kept so when `graph` is the kept graph.
  template <class Map, class Key, class Make>
  typename Map::mapped_type keptOrMade(Map GraphValues::*slot, const core::ConnectionGraph& graph, const Key& key,
                                       Make&& make);
  // The value of `slot` under `key`; none when `graph` is not the kept
  // graph or none is kept under the key.
  template <class Map, class Key>
  typename Map::mapped_type keptValue(Map GraphValues::*slot, const core::ConnectionGraph& graph,
                                      const Key& key) const;
  // Keeps `value` in `slot` under `key` while `graph` is the kept graph;
  // nothing when it is not. At kKeptValues, a new key drops all first.
  template <class Map, class Key>
  void keepValue(Map GraphValues::*slot, const core::ConnectionGraph& graph, const Key& key,
                 typename Map::mapped_type value);

  void dropGraph();

  // Before graph_ or basis_ change: stops a cache write that reads them
  // outside graphMutex_ and waits until it no longer does (see
  // writeCacheIfDue). The caller holds graphMutex_.
  void stopCacheWrite();
  // Whether a write of the cache is due (see writeCacheIfDue), but for the
  // graph's mark. The caller holds graphMutex_.
  bool cacheWriteDue(DatabaseFileKey file, std::optional<std::chrono::steady_clock::time_point> now) const;

  // The connections beside the caller's for the graph's builds, opened on
  // the source's file at the first read; none where they cannot be had.
  SnapshotReaders* besideFor(const KeptReadSource& source);

  // Guards everything below; a timeline's read takes it again for its part.
  mutable std::recursive_mutex graphMutex_;
  std::optional<DatabaseFileKey> file_;  // of the file the graph was read from
  // Where the graph was last found current: none when it was not.
  std::optional<KeptReadPlace> foundAt_;
  std::atomic<std::uint64_t> graphBuilds_{0};
  std::optional<GraphBasis> basis_;  // what graph_ was made from, as last found current
  // The last look at the graph's inputs, for the next look to read again
  // only what the commits since wrote.
  std::optional<ConnectionInputsLook> lastLook_;
  std::optional<std::uint64_t> graphMark_;  // the caller's mark under which graph_ was last read
  std::shared_ptr<core::ConnectionGraph> graph_;  // of the whole store
  // The connections a build shares its reads with, and the file they could
  // not be had for.
  std::optional<SnapshotReaders> beside_;
  // For a build within the graph's read now: the commit state read before
  // its transaction began (none without connections beside), whether this
  // is its last start, and whether the build asked for another start.
  struct BuildStart {
    std::optional<CommitState> before;
    bool lastTry = true;
    bool again = false;
  };
  BuildStart buildStart_;
  std::optional<DatabaseFileKey> besideRefused_;
  GraphValues values_;  // made from graph_
  // The cache file, whether it was read (it is read once, for the first
  // graph), how often graph_ or basis_ changed, the change last written
  // or read, and when it was last written.
  std::optional<std::filesystem::path> cache_;
  bool cacheRead_ = false;
  std::uint64_t graphChanges_ = 0;
  std::optional<std::uint64_t> cachedChange_;
  std::optional<std::chrono::steady_clock::time_point> cacheWritten_;
  // Held by a cache write while it reads graph_ and basis_ outside
  // graphMutex_ (taken under it), and what asks it to stop.
  std::mutex cacheReading_;
  std::atomic<bool> cacheWriteStop_{false};
};

}  // namespace nuvaro::store
