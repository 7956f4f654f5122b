#include "store/graph/kept_connection_reads.h"

#include <sys/stat.h>

#include <sqlite3.h>

#include <string>
#include <utility>
#include <vector>

#include "store/graph/connection_reads.h"
#include "store/graph/connection_timeline_read.h"

namespace nuvaro::store {
namespace {

std::optional<std::pair<dev_t, ino_t>> identityOf(const std::filesystem::path& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return std::nullopt;
  return std::pair{status.st_dev, status.st_ino};
}

platform::SqlError cannotOpen(std::string message) {
  return platform::SqlError{platform::SqlErrorKind::cannotOpen, SQLITE_CANTOPEN, std::move(message)};
}

// What a node's timeline takes from the graph: its sessions and notes, and
// which events to read.
struct TimelineGraphPart {
  std::vector<core::ConnectionTimelineItem> neighbours;
  core::TimelineEventSelection events;
};

}  // namespace

KeptConnectionReads::KeptConnectionReads(std::filesystem::path path) : path_(std::move(path)) {}

std::expected<std::shared_ptr<const core::ConnectionGraph>, platform::SqlError> KeptConnectionReads::keptGraph(
    platform::Connection& connection, std::int64_t version) {
  if (graph_ && graphVersion_ == version) return graph_;
  // The old graph goes before the new one is built, so the two are never
  // held at once.
  derived_.clear();
  graph_.reset();
  graphVersion_.reset();
  graphMark_.reset();
  auto map = buildConnectionMap(connection, ConnectionBounds{});
  if (!map) return std::unexpected(map.error());
  auto hasRecords = hasConnectionRecords(connection);
  if (!hasRecords) return std::unexpected(hasRecords.error());
  graph_ = std::make_shared<const core::ConnectionGraph>(map->makeGraph(*hasRecords));
  graphVersion_ = version;
  return graph_;
}

template <class Body>
auto KeptConnectionReads::readKept(Body&& body)
    -> decltype(body(std::declval<platform::Connection&>(), std::int64_t{})) {
  const auto now = identityOf(path_);
  if (!now) return std::unexpected(cannotOpen("the database file cannot be read"));
  if (!reader_ || file_ != *now) {
    reader_.reset();
    derived_.clear();
    graphVersion_.reset();
    graphMark_.reset();
    graph_.reset();
    auto opened = StoreReader::open(path_);
    if (!opened) return std::unexpected(opened.error());
    // The file at the path before and after the opening is the one opened.
    const auto after = identityOf(path_);
    if (!after || *after != *now) return std::unexpected(cannotOpen("the database file was replaced while it was opened"));
    reader_ = std::move(*opened);
    file_ = *now;
  }
  auto result = reader_->read([&](platform::Connection& connection) -> decltype(body(connection, std::int64_t{})) {
    auto version = dataVersion(connection);
    if (!version) return std::unexpected(version.error());
    return body(connection, *version);
  });
  if (!result) {
    reader_.reset();
    graphMark_.reset();
  }
  return result;
}

std::expected<std::shared_ptr<const core::ConnectionGraph>, platform::SqlError> KeptConnectionReads::graph(
    std::optional<std::uint64_t> unchangedSince) {
  if (unchangedSince && graph_ && graphMark_ == unchangedSince) return graph_;
  auto read =
      readKept([&](platform::Connection& connection, std::int64_t version) { return keptGraph(connection, version); });
  graphMark_ = read ? unchangedSince : std::nullopt;
  return read;
}

std::expected<core::ConnectionTimeline, platform::SqlError> KeptConnectionReads::timeline(
    std::string_view nodeID, const std::optional<core::DateInterval>& period) {
  auto bounds = connectionPeriodBounds(period);
  if (!bounds) return std::unexpected(bounds.error());
  return readKept([&](platform::Connection& connection,
                      std::int64_t version) -> std::expected<core::ConnectionTimeline, platform::SqlError> {
    auto graph = keptGraph(connection, version);
    if (!graph) return std::unexpected(graph.error());
    // The node's part of a timeline comes from the graph alone and is kept
    // with it; only the events are read each time.
    const auto part = derivedOrMade<TimelineGraphPart>(**graph, "timeline " + std::string(nodeID), [&] {
      return TimelineGraphPart{core::timelineNeighbourItems(**graph, nodeID),
                               core::timelineEventSelection(**graph, nodeID)};
    });
    return connectionTimeline(connection, part->neighbours, part->events, *bounds);
  });
}

std::shared_ptr<const void> KeptConnectionReads::derived(const core::ConnectionGraph& graph,
                                                          const std::string& key) const {
  if (graph_.get() != &graph) return nullptr;
  auto found = derived_.find(key);
  return found == derived_.end() ? nullptr : found->second;
}

void KeptConnectionReads::keepDerived(const core::ConnectionGraph& graph, std::string key,
                                      std::shared_ptr<const void> value) {
  if (graph_.get() != &graph) return;
  if (derived_.size() >= kKeptDerivedValues && !derived_.contains(key)) derived_.clear();
  derived_.insert_or_assign(std::move(key), std::move(value));
}

}  // namespace nuvaro::store
