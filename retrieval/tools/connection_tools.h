// The helpers of the two connection tools: node ids for transport, records
// of nodes, items and timeline entries, the items of a node, the budget cost
// of a record, and the reads a call keeps for the later steps of its size
// ladder. The tools themselves are operations of RetrievalTools.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/connections/connected_things.h"
#include "core/connections/connection_graph.h"
#include "core/connections/connection_timeline.h"
#include "retrieval/tools/connection_records.h"
#include "store/graph/kept_graph.h"
#include "store/graph/kept_segment_sessions.h"

namespace nuvaro::retrieval {

// The longest name and id the connections tool takes, in characters.
inline constexpr std::size_t kConnectionNameLimit = 100;
inline constexpr std::size_t kConnectionIDLimit = 4000;

// The graph and timelines one tool call has read. A caller that runs the
// same call several times (the MCP size ladder) passes one of these to every
// run, so the store is read once; the results are the same. With a
// server's states kept between calls (`keptGraph`, `keptSegmentSessions`)
// and the key of the file the tools' reader has open, the graph and
// timelines (and a count's map of segments' sessions) come from there, read
// through the tools' reader; without the key they are read afresh.
struct ConnectionReadCache {
  std::shared_ptr<store::KeptGraph> keptGraph;
  std::shared_ptr<store::KeptSegmentSessions> keptSegmentSessions;
  std::optional<store::DatabaseFileKey> storeFile;
  // The caller's mark of this call's look at the database, for the kept
  // reads (KeptGraph::graph, KeptSegmentSessions::segmentCounts); none without one.
  std::optional<std::uint64_t> storeMark;
  std::shared_ptr<const core::ConnectionGraph> graph;
  std::map<std::string, std::shared_ptr<const core::ConnectionTimeline>> timelines;  // by graph id
};

// The graph id's UTF-8 bytes in URL-safe base64 without padding (the id
// the connected things carry).
using core::encodeNodeID;

// The graph id a node id stands for; the standard alphabet and padding are
// accepted too. None for text that is not base64 (white space included) or
// whose bytes are not UTF-8.
std::optional<std::string> decodeNodeID(std::string_view nodeID);

// The record of a node; a session's counterpart goes to `counterpart`.
ConnectionNodeRecord nodeRecord(const core::ConnectionNode& node);
// The same, with the node's id encoded already (encodeNodeID of its id).
ConnectionNodeRecord nodeRecord(const core::ConnectionNode& node, std::string encodedID);

// Everything connected to the node `graphID`, newest link first (equal
// times by node id): each with its kinds of link, summed count and the five
// newest pieces of evidence. Empty for an id that names nothing.
std::vector<ConnectionItemRecord> connectionItems(std::string_view graphID, const core::ConnectionGraph& graph);

// The record of one timeline entry.
ConnectionTimelineRecord timelineRecord(const core::ConnectionTimelineItem& item);

// The record's size against the character budget: the characters of its
// compact JSON (dates as UTC internet date-time) with each double quote
// counted twice. A record that cannot be written costs nothing.
std::int64_t encodedCost(const ConnectionItemRecord& record);
std::int64_t encodedCost(const ConnectionTimelineRecord& record);

}  // namespace nuvaro::retrieval
