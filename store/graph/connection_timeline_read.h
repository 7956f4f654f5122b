// The timeline of one connection-graph node read from the database: the
// graph of the whole store, the node's sessions and notes, and the events
// that belong to it with the earlier events they replaced.
#pragma once

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/connections/connection_graph.h"
#include "core/connections/connection_timeline.h"
#include "core/intelligence/date_interval.h"
#include "platform/sql/connection.h"
#include "platform/sql/sql_error.h"
#include "store/graph/connection_reads.h"
#include "store/reader/store_reader.h"

namespace nuvaro::store {

// The timeline of the node `nodeID` (a graph id), newest first, cut to the
// period (the whole record without one) with the count of items before it.
// The graph is always built over the whole store. An id the graph does not
// know gives an empty timeline. One read transaction; fails with the
// database's error, or `misuse` for a period without a millisecond form.
std::expected<core::ConnectionTimeline, platform::SqlError> connectionTimeline(
    const StoreReader& reader, std::string_view nodeID, const std::optional<core::DateInterval>& period = std::nullopt);

// The same timeline from `graph`, the graph of the whole store as read in
// the caller's transaction, whose events it reads. Fails with the
// database's error.
std::expected<core::ConnectionTimeline, platform::SqlError> connectionTimeline(platform::Connection& connection,
                                                                               const core::ConnectionGraph& graph,
                                                                               std::string_view nodeID,
                                                                               const ConnectionBounds& bounds);

// The same timeline from what the node's graph gives: `neighbours` as
// core::timelineNeighbourItems and `selection` as
// core::timelineEventSelection make them of the graph.
std::expected<core::ConnectionTimeline, platform::SqlError> connectionTimeline(
    platform::Connection& connection, std::vector<core::ConnectionTimelineItem> neighbours,
    const core::TimelineEventSelection& selection, const ConnectionBounds& bounds);

// The event items of the events selected by `selection` (inside the
// caller's transaction): each with its segments and, when the event it
// supersedes belongs to a session that started in [start, end), that event
// as `before`. Rows of an unknown kind give no item; no ids run no statement.
std::expected<std::vector<core::ConnectionTimelineItem>, platform::SqlError> timelineEventItems(
    platform::Connection& connection, const core::TimelineEventSelection& selection,
    std::optional<std::int64_t> start, std::optional<std::int64_t> end);

// The segment ids of each of the events `eventIDs`, each list in transcript
// order (segment start, then sequence number). No ids run no statement.
std::expected<std::map<std::string, std::vector<std::string>>, platform::SqlError> timelineEventSegments(
    platform::Connection& connection, const std::vector<std::string>& eventIDs);

}  // namespace nuvaro::store
