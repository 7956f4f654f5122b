/*
 * Lists what is linked to one graph node: its edges are grouped by their other end, note links
 * found through neighbouring sessions are added, and each group that belongs to a neighbour
 * becomes a ConnectedThing. The results hold pointers into the graph's own nodes and edges. The
 * neighbour set has no order of its own, so the final sort alone fixes the order of the list.
 */
#include "core/connections/connected_things.h"

#include <algorithm>
#include <functional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "platform/crypto/base64.h"

namespace nuvaro::core {

std::string encodeNodeID(std::string_view graphID) { return platform::base64urlEncode(graphID); }

std::vector<ConnectedThing> connectedThings(std::string_view graphID, const ConnectionGraph& graph) {
  const std::unordered_set<std::string> neighbours = graph.neighbours(graphID);
  std::unordered_map<std::string_view, std::vector<const ConnectionEdge*>> groups;
  for (const ConnectionEdge* edge : graph.edgesAt(graphID)) {
    if (edge->from == graphID) {
      groups[edge->to].push_back(edge);
    } else {
      groups[edge->from].push_back(edge);
    }
  }
  // A note linked to a session the thing took part in gets that link. The
  // edges are taken in edge order, as the links of a group are kept.
  if (!neighbours.empty() && !groups.empty()) {
    // Collected apart, since inserting into `groups` while it is being walked could rehash it and
    // invalidate the loop's iterators.
    std::vector<const ConnectionEdge*> reached;
    for (const auto& [id, edges] : groups) {
      const ConnectionNode* session = graph.node(id);
      if (!session || session->kind.is != ConnectionNode::Kind::Case::session) continue;
      for (const ConnectionEdge* edge : graph.edgesAt(id)) {
        if (edge->kind != ConnectionEdge::Kind::linked || edge->to != id || edge->to == graphID) continue;
        if (neighbours.contains(edge->from)) reached.push_back(edge);
      }
    }
    // Edges are one vector, so their addresses are in edge order.
    std::ranges::sort(reached, std::less<const ConnectionEdge*>());
    for (const ConnectionEdge* edge : reached) groups[edge->from].push_back(edge);
  }

  std::vector<ConnectedThing> things;
  things.reserve(neighbours.size());
  for (const std::string& id : neighbours) {
    const ConnectionNode* node = graph.node(id);
    auto group = groups.find(id);
    // An edge end need not be a node, so a neighbour without one is left out.
    if (!node || group == groups.end()) continue;
    ConnectedThing thing{node, std::move(group->second), kDistantPast, encodeNodeID(node->id)};
    bool any = false;
    for (const ConnectionEdge* edge : thing.edges) {
      for (const auto& piece : edge->evidence) {
        // `any` lets the first piece set the time whatever its value; links without evidence leave
        // kDistantPast.
        if (!any || piece.at > thing.latest) thing.latest = piece.at;
        any = true;
      }
    }
    things.push_back(std::move(thing));
  }
  std::ranges::sort(things, [](const ConnectedThing& a, const ConnectedThing& b) {
    if (a.latest != b.latest) return a.latest > b.latest;
    return a.id < b.id;
  });
  return things;
}

}  // namespace nuvaro::core
