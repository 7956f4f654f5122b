#include "core/connections/connection_timeline.h"

#include <algorithm>
#include <map>
#include <set>
#include <utility>

namespace nuvaro::core {
namespace {

using Line = ConnectionMap::NeighbourLine;

// The node's lines and, for a person or company, the `linked` lines of the
// sessions at their other ends.
std::vector<Line> timelineLines(const ConnectionMap& map, std::string_view nodeID) {
  std::vector<Line> lines = map.neighbourLines(nodeID);
  const ConnectionMap::Entity* entity = map.entity(nodeID);
  if (!entity || entity->kind == EntityKind::project) return lines;
  const std::size_t direct = lines.size();
  for (std::size_t index = 0; index < direct; ++index) {
    auto node = map.sessionOrNote(lines[index].otherID);
    if (!node || node->kind.is != ConnectionNode::Kind::Case::session) continue;
    for (const Line& sessionLine : map.neighbourLines(lines[index].otherID)) {
      if (sessionLine.kind == ConnectionEdge::Kind::linked) lines.push_back(sessionLine);
    }
  }
  return lines;
}

}  // namespace

std::vector<ConnectionTimelineItem> timelineNeighbourItems(const ConnectionMap& map, std::string_view nodeID) {
  // Other end → the newest time of its collected evidence, if any.
  std::map<std::string_view, std::optional<platform::Date>> latest;
  for (const Line& line : timelineLines(map, nodeID)) {
    auto& newest = latest[line.otherID];
    for (const ConnectionMap::Evidence& piece : *line.evidence) {
      if (!newest || piece.at > *newest) newest = piece.at;
    }
  }
  std::vector<ConnectionTimelineItem> items;
  for (const auto& [id, newest] : latest) {
    auto node = map.sessionOrNote(id);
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

TimelineEventSelection timelineEventSelection(const ConnectionMap& map, std::string_view nodeID) {
  std::set<std::string> ids;
  TimelineEventSelection selection;
  auto self = map.sessionOrNote(nodeID);
  const ConnectionMap::Entity* entity = map.entity(nodeID);
  if (self && self->sessionID) {
    selection.column = TimelineEventSelection::Column::sessionID;
    ids.insert(*self->sessionID);
  } else if (entity && entity->kind == EntityKind::company) {
    selection.column = TimelineEventSelection::Column::sessionID;
    for (const Line& line : map.neighbourLines(nodeID)) {
      if (line.kind != ConnectionEdge::Kind::counterpart) continue;
      auto session = map.sessionOrNote(line.otherID);
      if (session && session->sessionID) ids.insert(*session->sessionID);
    }
  } else {
    selection.column = TimelineEventSelection::Column::eventID;
    for (const Line& line : map.neighbourLines(nodeID)) {
      if (line.kind != ConnectionEdge::Kind::mentioned && line.kind != ConnectionEdge::Kind::project) continue;
      for (const ConnectionMap::Evidence& piece : *line.evidence) {
        if (piece.eventID) ids.insert(*piece.eventID);
      }
    }
  }
  selection.ids.assign(ids.begin(), ids.end());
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
