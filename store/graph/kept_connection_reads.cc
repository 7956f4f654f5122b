#include "store/graph/kept_connection_reads.h"

#include <sys/stat.h>

#include <string>
#include <utility>
#include <vector>

#include "store/graph/connection_inputs.h"
#include "store/graph/connection_reads.h"
#include "store/graph/connection_timeline_read.h"

namespace nuvaro::store {
namespace {

// What a node's timeline takes from the graph: its sessions and notes, and
// which events to read.
struct TimelineGraphPart {
  std::vector<core::ConnectionTimelineItem> neighbours;
  core::TimelineEventSelection events;
};

}  // namespace

std::optional<DatabaseFileKey> databaseFileKey(const std::filesystem::path& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return std::nullopt;
  return DatabaseFileKey{static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
}

void KeptConnectionReads::dropGraph() {
  derived_.clear();
  graph_.reset();
  graphVersion_.reset();
  graphMark_.reset();
  inputs_.reset();
  database_.reset();
  connection_ = nullptr;
}

std::expected<std::shared_ptr<const core::ConnectionGraph>, platform::SqlError> KeptConnectionReads::keptGraph(
    const KeptReadSource& source, platform::Connection& connection) {
  auto version = dataVersion(connection);
  if (!version) return std::unexpected(version.error());
  const auto database = source.reader.watchedDatabase();
  const bool sameConnection = !database_.expired() && !database_.owner_before(database) &&
                              !database.owner_before(database_) && connection_ == &connection;
  if (graph_ && sameConnection && graphVersion_ == *version) return graph_;
  auto inputs = readConnectionInputs(connection);
  if (!inputs) return std::unexpected(inputs.error());
  // A commit (or another connection) since: what it changed is looked at
  // first, and the graph is kept, with what was made from it, when the
  // commit only added segments that leave it as it was.
  if (graph_ && inputs_) {
    auto outlives = graphOutlivesCommit(connection, *inputs_, *inputs);
    if (!outlives) return std::unexpected(outlives.error());
    if (*outlives) {
      inputs_ = std::move(*inputs);
      graphVersion_ = *version;
      database_ = database;
      connection_ = &connection;
      return graph_;
    }
  }
  // The old graph goes before the new one is built, so the two are never
  // held at once.
  dropGraph();
  auto map = buildConnectionMap(connection, ConnectionBounds{});
  if (!map) return std::unexpected(map.error());
  auto hasRecords = hasConnectionRecords(connection);
  if (!hasRecords) return std::unexpected(hasRecords.error());
  graph_ = std::make_shared<const core::ConnectionGraph>(map->makeGraph(*hasRecords));
  inputs_ = std::move(*inputs);
  graphVersion_ = *version;
  database_ = database;
  connection_ = &connection;
  return graph_;
}

template <class Body>
auto KeptConnectionReads::readKept(const KeptReadSource& source, Body&& body)
    -> decltype(body(std::declval<platform::Connection&>())) {
  if (file_ != source.file) {
    dropGraph();
    file_ = source.file;
  }
  auto result = source.reader.read(
      [&](platform::Connection& connection) -> decltype(body(connection)) { return body(connection); });
  if (!result) graphMark_.reset();
  return result;
}

std::expected<std::shared_ptr<const core::ConnectionGraph>, platform::SqlError> KeptConnectionReads::graph(
    const KeptReadSource& source) {
  if (source.unchangedSince && graph_ && file_ == source.file && graphMark_ == source.unchangedSince) return graph_;
  auto read = readKept(source, [&](platform::Connection& connection) { return keptGraph(source, connection); });
  graphMark_ = read ? source.unchangedSince : std::nullopt;
  return read;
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
  if (source.unchangedSince && graph_ && file_ == source.file && graphMark_ == source.unchangedSince) {
    if (auto kept = derived(*graph_, key)) return std::static_pointer_cast<const core::ConnectionTimeline>(kept);
  }
  auto read = readKept(source, [&](platform::Connection& connection)
                                   -> std::expected<std::shared_ptr<const core::ConnectionTimeline>, platform::SqlError> {
    auto graph = keptGraph(source, connection);
    if (!graph) return std::unexpected(graph.error());
    if (auto kept = derived(**graph, key)) return std::static_pointer_cast<const core::ConnectionTimeline>(kept);
    // The node's part of a timeline comes from the graph alone and is kept
    // with it, for the node's timelines of other periods.
    const auto part = derivedOrMade<TimelineGraphPart>(**graph, "timeline " + std::string(nodeID), [&] {
      return TimelineGraphPart{core::timelineNeighbourItems(**graph, nodeID),
                               core::timelineEventSelection(**graph, nodeID)};
    });
    auto made = connectionTimeline(connection, part->neighbours, part->events, *bounds);
    if (!made) return std::unexpected(made.error());
    auto value = std::make_shared<const core::ConnectionTimeline>(std::move(*made));
    keepDerived(**graph, std::move(key), value);
    return value;
  });
  if (!read) return std::unexpected(read.error());
  graphMark_ = source.unchangedSince;
  return read;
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
