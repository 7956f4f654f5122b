#include "core/connections/connection_growth.h"

#include <algorithm>
#include <utility>

#include "core/connections/connection_key.h"

namespace nuvaro::core {
namespace {

auto nodeBefore = [](const ConnectionNode& node, std::string_view id) { return node.id < id; };

}  // namespace

void makeRoomToGrow(ConnectionGraph::Parts& graph) {
  auto roomy = [](auto& list) {
    if (list.capacity() - list.size() < 16) list.reserve(list.size() + list.size() / 64 + 64);
  };
  roomy(graph.nodes);
  roomy(graph.nameKeys);
  roomy(graph.edges);
  roomy(graph.toOrder);
}

ConnectionGrowth::ConnectionGrowth(ConnectionGraph::Parts& graph, ConnectionLedger& ledger)
    : graph_(graph), ledger_(ledger) {
  makeRoomToGrow(graph_);
}

ConnectionNode* ConnectionGrowth::node(std::string_view id) {
  auto found = std::ranges::lower_bound(graph_.nodes, id, {}, &ConnectionNode::id);
  if (found == graph_.nodes.end() || found->id != id) return nullptr;
  return &*found;
}

ConnectionNode& ConnectionGrowth::insertNode(ConnectionNode made) {
  // After every node of an equal or lower id, as the build's stable sort.
  auto place = std::ranges::upper_bound(graph_.nodes, made.id, {}, &ConnectionNode::id);
  const auto index = place - graph_.nodes.begin();
  if (graph_.nameKeys.size() == graph_.nodes.size()) {
    graph_.nameKeys.insert(graph_.nameKeys.begin() + index, connectionKey(made.name));
  }
  return *graph_.nodes.insert(place, std::move(made));
}

void ConnectionGrowth::addPiece(const std::string& from, const std::string& to, ConnectionEdge::Kind kind,
                                ConnectionEvidence piece) {
  const std::size_t order = connectionEdgeKindOrder(kind);
  auto before = [&](const ConnectionEdge& edge) {
    if (const int compared = edge.from.compare(from); compared != 0) return compared < 0;
    if (const int compared = edge.to.compare(to); compared != 0) return compared < 0;
    return connectionEdgeKindOrder(edge.kind) < order;
  };
  auto place = std::ranges::partition_point(graph_.edges, before);
  if (place == graph_.edges.end() || place->from != from || place->to != to || place->kind != kind) {
    const auto index = static_cast<std::uint32_t>(place - graph_.edges.begin());
    place = graph_.edges.insert(place, ConnectionEdge{from, to, kind, 0, {}});
    // The order by `to` follows: later positions move up one, and the new
    // edge goes among the edges of its end by position.
    std::vector<std::uint32_t>& byTo = graph_.toOrder;
    if (byTo.size() + 1 == graph_.edges.size()) {
      for (std::uint32_t& position : byTo) position += position >= index ? 1 : 0;
      auto at = std::ranges::partition_point(byTo, [&](std::uint32_t position) {
        const std::string& end = graph_.edges[position].to;
        return end < to || (end == to && position < index);
      });
      byTo.insert(at, index);
    } else {
      byTo.clear();
    }
  }
  ++place->count;
  keepNewestPiece(place->evidence, std::move(piece));
}

bool ConnectionGrowth::addSpelling(const ConnectionEntityID& made, EntityKind kind, const std::string& name,
                                   std::int32_t session) {
  auto [place, isNew] = ledger_.entities.try_emplace(made.id);
  ConnectionMap::Entity& entity = place->second;
  if (isNew) {
    entity.kind = kind;
    entity.companyKey = made.companyKey;
    entity.spellings[name].push_back(session);
    // A new name to look for in the notes: only a build reads them all.
    if (isSearchedInNotes(entity)) return false;
    insertNode(ConnectionNode{made.id, ConnectionNode::Kind::ofEntity(kind), name, std::nullopt, std::nullopt,
                              std::nullopt, std::nullopt, std::nullopt});
  } else {
    entity.spellings[name].push_back(session);
  }
  renamed_.insert(made.id);
  return true;
}

bool ConnectionGrowth::renameSession(std::string_view sessionID, std::string_view name) {
  const std::string id = sessionNodeID(sessionID);
  ConnectionNode* found = node(id);
  if (!found) return false;
  found->name = std::string(name);
  if (graph_.nameKeys.size() == graph_.nodes.size()) {
    graph_.nameKeys[static_cast<std::size_t>(found - graph_.nodes.data())] = connectionKey(name);
  }
  // The session's title is carried by every piece of it.
  const SharedText title(name);
  for (ConnectionEdge& edge : graph_.edges) {
    if (edge.to != id && edge.from != id && edge.kind != ConnectionEdge::Kind::memberOf) continue;
    for (ConnectionEvidence& piece : edge.evidence) {
      if (piece.sessionID && *piece.sessionID == sessionID) piece.sessionTitle = title;
    }
  }
  return true;
}

bool ConnectionGrowth::addSession(const ConnectionSession& session) {
  const auto index = ledger_.sessionCount;
  if (!ledger_.sessionIndex.try_emplace(session.id, index).second) return false;
  ++ledger_.sessionCount;
  graph_.hasRecords = true;
  const std::string id = sessionNodeID(session.id);
  insertNode(ConnectionNode{id, ConnectionNode::Kind::session(), session.title, session.startedAt, session.counterpart,
                            std::nullopt, session.id, std::nullopt});
  if (!session.counterpart) return true;
  const auto company = connectionEntityID(EntityKind::company, *session.counterpart, std::nullopt);
  if (!addSpelling(company, EntityKind::company, *session.counterpart, index)) return false;
  addPiece(company.id, id, ConnectionEdge::Kind::counterpart,
           {SharedText(session.id), SharedText(session.title), session.startedAt, std::nullopt, std::nullopt,
            std::nullopt, std::nullopt});
  return true;
}

bool ConnectionGrowth::addSpeaker(const SpokenLine& line) {
  auto index = ledger_.sessionIndex.find(line.sessionID);
  const std::string sessionID = sessionNodeID(line.sessionID);
  const ConnectionNode* session = node(sessionID);
  if (index == ledger_.sessionIndex.end() || !session) return false;
  const auto person = connectionEntityID(EntityKind::person, line.name, session->company);
  ConnectionEvidence piece{SharedText(line.sessionID), SharedText(session->name), session->date.value_or(0),
                           SharedText(line.segmentID), std::nullopt, std::nullopt, std::nullopt};
  if (person.companyKey) {
    // One memberOf piece per session: which of two a build keeps depends
    // on the order it reads them in.
    std::vector<std::int32_t>& sessions = ledger_.memberSessions[person.id];
    auto place = std::ranges::lower_bound(sessions, index->second);
    if (place != sessions.end() && *place == index->second) return false;
    sessions.insert(place, index->second);
  }
  if (!addSpelling(person, EntityKind::person, line.name, index->second)) return false;
  if (person.companyKey) addPiece(person.id, *person.companyKey, ConnectionEdge::Kind::memberOf, piece);
  addPiece(person.id, sessionID, ConnectionEdge::Kind::spoke, std::move(piece));
  return true;
}

void ConnectionGrowth::finish() {
  auto rename = [&](ConnectionNode& found, std::string name) {
    if (found.name == name) return;
    if (graph_.nameKeys.size() == graph_.nodes.size()) {
      graph_.nameKeys[static_cast<std::size_t>(&found - graph_.nodes.data())] = connectionKey(name);
    }
    found.name = std::move(name);
  };
  for (const std::string& id : renamed_) {
    auto entity = ledger_.entities.find(id);
    ConnectionNode* found = node(id);
    if (entity == ledger_.entities.end() || !found) continue;
    rename(*found, entityDisplayName(entity->second));
    if (entity->second.companyKey) {
      if (auto company = ledger_.entities.find(*entity->second.companyKey); company != ledger_.entities.end()) {
        found->company = entityDisplayName(company->second);
      }
    }
  }
  // A company's shown name is shown on its people, too.
  for (const std::string& id : renamed_) {
    auto entity = ledger_.entities.find(id);
    if (entity == ledger_.entities.end() || entity->second.kind != EntityKind::company) continue;
    const std::string shown = entityDisplayName(entity->second);
    for (auto& [personID, person] : ledger_.entities) {
      if (person.companyKey != id) continue;
      if (ConnectionNode* found = node(personID)) found->company = shown;
    }
  }
  renamed_.clear();
}

}  // namespace nuvaro::core
