#include "core/connections/connection_timeline.h"

#include <algorithm>
#include <map>
#include <set>
#include <utility>

namespace nuvaro::core {
namespace {

// The other end of `edge`, seen from `id`.
std::string_view otherEnd(const ConnectionEdge& edge, std::string_view id) {
  return edge.from == id ? std::string_view(edge.to) : std::string_view(edge.from);
}

// The session or note node of `id`; null for entities and unknown ids.
const ConnectionNode* sessionOrNote(const ConnectionGraph& graph, std::string_view id) {
  const ConnectionNode* node = graph.node(id);
  if (!node || node->kind.is == ConnectionNode::Kind::Case::entity) return nullptr;
  return node;
}

// The node's edges, each with its other end, and, for a person or company,
// the `linked` edges of the sessions at those other ends.
std::vector<std::pair<std::string_view, const ConnectionEdge*>> timelineEdges(const ConnectionGraph& graph,
                                                                              std::string_view nodeID) {
  std::vector<std::pair<std::string_view, const ConnectionEdge*>> edges;
  for (const ConnectionEdge* edge : graph.edgesAt(nodeID)) edges.emplace_back(otherEnd(*edge, nodeID), edge);
  const ConnectionNode* self = graph.node(nodeID);
  if (!self || !(self->kind.isEntity(EntityKind::person) || self->kind.isEntity(EntityKind::company))) return edges;
  const std::size_t direct = edges.size();
  for (std::size_t index = 0; index < direct; ++index) {
    const std::string_view session = edges[index].first;
    const ConnectionNode* node = sessionOrNote(graph, session);
    if (!node || node->kind.is != ConnectionNode::Kind::Case::session) continue;
    for (const ConnectionEdge* edge : graph.edgesAt(session)) {
      if (edge->kind == ConnectionEdge::Kind::linked) edges.emplace_back(otherEnd(*edge, session), edge);
    }
  }
  return edges;
}

}  // namespace

std::vector<ConnectionTimelineItem> timelineNeighbourItems(const ConnectionGraph& graph, std::string_view nodeID) {
  // Other end → the newest time of its collected evidence, if any. The
  // carried evidence holds the newest piece of each edge.
  std::map<std::string_view, std::optional<platform::Date>> latest;
  for (const auto& [other, edge] : timelineEdges(graph, nodeID)) {
    auto& newest = latest[other];
    for (const ConnectionEvidence& piece : edge->evidence) {
      if (!newest || piece.at > *newest) newest = piece.at;
    }
  }
  std::vector<ConnectionTimelineItem> items;
  for (const auto& [id, newest] : latest) {
    const ConnectionNode* node = sessionOrNote(graph, id);
    if (!node) continue;
    ConnectionTimelineItem item;
    const bool isNote = node->kind.is == ConnectionNode::Kind::Case::note;
    std::optional<platform::Date> date = isNote && newest ? newest : node->date;
    item.id = node->id;
    item.kind = node->noteKind ? ConnectionTimelineItem::Kind::ofNote(*node->noteKind)
                               : ConnectionTimelineItem::Kind::session();
    item.date = date.value_or(kDistantPast);
    item.title = node->name;
    item.sessionID = node->sessionID;
    item.noteID = node->noteID;
    items.push_back(std::move(item));
  }
  return items;
}

TimelineEventSelection timelineEventSelection(const ConnectionGraph& graph, std::string_view nodeID) {
  TimelineEventSelection selection;
  const ConnectionNode* self = graph.node(nodeID);
  if (self && self->kind.is != ConnectionNode::Kind::Case::entity && self->sessionID) {
    selection.column = TimelineEventSelection::Column::sessionID;
    selection.ids.push_back(*self->sessionID);
  } else if (self && self->kind.isEntity(EntityKind::company)) {
    selection.column = TimelineEventSelection::Column::sessionID;
    std::set<std::string> ids;
    for (const ConnectionEdge* edge : graph.edgesAt(nodeID)) {
      if (edge->kind != ConnectionEdge::Kind::counterpart) continue;
      const ConnectionNode* session = sessionOrNote(graph, otherEnd(*edge, nodeID));
      if (session && session->sessionID) ids.insert(*session->sessionID);
    }
    selection.ids.assign(ids.begin(), ids.end());
  } else {
    selection.column = TimelineEventSelection::Column::eventID;
    for (const SharedText& id : graph.namedEvents(nodeID)) selection.ids.emplace_back(id.view());
  }
  return selection;
}

ConnectionTimeline orderedTimeline(std::vector<ConnectionTimelineItem> items, std::optional<std::int64_t> start,
                                   std::optional<std::int64_t> end) {
  std::ranges::sort(items, [](const ConnectionTimelineItem& a, const ConnectionTimelineItem& b) {
    if (a.date != b.date) return a.date > b.date;
    if (a.kind.is != b.kind.is) return a.kind.is < b.kind.is;
    return a.id > b.id;
  });
  ConnectionTimeline timeline;
  for (ConnectionTimelineItem& item : items) {
    // A date with no millisecond form (not finite) sorts as it is but lies
    // in no period; every date the store gives has one.
    const auto milliseconds = platform::millisecondsSince1970(item.date);
    if (start && (!milliseconds || *milliseconds < *start)) {
      ++timeline.earlierCount;
      continue;
    }
    if (end && (!milliseconds || *milliseconds >= *end)) continue;
    timeline.items.push_back(std::move(item));
  }
  return timeline;
}

}  // namespace nuvaro::core
