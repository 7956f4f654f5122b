// The things connected to one node of a connection graph, as the
// connections tool lists them: each with its links to the node, the time of
// their newest evidence and the node's id as a client sees it. They are
// made from the graph alone and point into it, so they hold while the graph
// they were made from does.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/connections/connection_graph.h"
#include "core/connections/connection_timeline.h"
#include "platform/time/date.h"

namespace nuvaro::core {

// The node id a client sees for the graph id `graphID`: its UTF-8 bytes in
// URL-safe base64 without padding.
std::string encodeNodeID(std::string_view graphID);

// One thing connected to a node, before its record is made: its links to
// the node and what orders it. A page makes records for the things it
// shows only.
struct ConnectedThing {
  const ConnectionNode* node = nullptr;
  std::vector<const ConnectionEdge*> edges;  // in edge order
  platform::Date latest = kDistantPast;      // the newest evidence of its links
  std::string id;                            // the node's encoded id
};

// Everything connected to `graphID`, newest link first (equal times by
// encoded node id). Only the edges at the node and at the sessions it links
// to directly are visited: the graph keeps the edges at every end.
std::vector<ConnectedThing> connectedThings(std::string_view graphID, const ConnectionGraph& graph);

// A node's connected things and, when a caller measured them once to keep
// them, a cost of each thing (by thing; empty when not measured).
struct ConnectedThings {
  std::vector<ConnectedThing> things;
  std::vector<std::int64_t> costs;
};

}  // namespace nuvaro::core
