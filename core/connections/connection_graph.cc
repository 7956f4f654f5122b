#include "core/connections/connection_graph.h"

#include <algorithm>
#include <utility>

#include "core/connections/connection_key.h"

namespace nuvaro::core {

ConnectionGraph::ConnectionGraph(std::vector<ConnectionNode> nodes, std::vector<ConnectionEdge> edges,
                                 bool hasRecords, std::optional<NamedEvents> namedEvents)
    : nodes_(std::move(nodes)), edges_(std::move(edges)), hasRecords_(hasRecords) {
  if (namedEvents) {
    namedEvents_ = std::move(*namedEvents);
  } else {
    for (const ConnectionEdge& edge : edges_) {
      if (edge.kind != ConnectionEdge::Kind::mentioned && edge.kind != ConnectionEdge::Kind::project) continue;
      std::vector<SharedText>& events = namedEvents_[edge.from];
      for (const ConnectionEvidence& piece : edge.evidence) {
        if (piece.eventID) events.push_back(*piece.eventID);
      }
    }
    for (auto& [id, events] : namedEvents_) {
      std::ranges::sort(events, {}, &SharedText::view);
      events.erase(std::ranges::unique(events).begin(), events.end());
    }
  }
  derive();
}

ConnectionGraph::ConnectionGraph(Parts parts)
    : nodes_(std::move(parts.nodes)),
      edges_(std::move(parts.edges)),
      hasRecords_(parts.hasRecords),
      namedEvents_(std::move(parts.namedEvents)),
      nameKeys_(std::move(parts.nameKeys)) {
  derive();
}

ConnectionGraph::Parts ConnectionGraph::takeParts() && {
  Parts parts{std::move(nodes_), std::move(edges_), hasRecords_, std::move(namedEvents_), std::move(nameKeys_)};
  *this = ConnectionGraph();
  return parts;
}

ConnectionGraph::Parts ConnectionGraph::copyParts() const {
  return Parts{nodes_, edges_, hasRecords_, namedEvents_, nameKeys_};
}

ConnectionGraph::ConnectionGraph(const ConnectionGraph& other)
    : nodes_(other.nodes_),
      edges_(other.edges_),
      hasRecords_(other.hasRecords_),
      namedEvents_(other.namedEvents_),
      nameKeys_(other.nameKeys_) {
  derive();
}

ConnectionGraph& ConnectionGraph::operator=(const ConnectionGraph& other) {
  if (this != &other) {
    ConnectionGraph copy(other);
    *this = std::move(copy);
  }
  return *this;
}

void ConnectionGraph::derive() {
  byID_.clear();
  edgesAt_.clear();
  // A kept graph answers many look-ups; each node's name key is made once.
  if (nameKeys_.size() != nodes_.size()) {
    nameKeys_.clear();
    nameKeys_.reserve(nodes_.size());
    for (const ConnectionNode& node : nodes_) nameKeys_.push_back(connectionKey(node.name));
  }
  byID_.reserve(nodes_.size());
  for (std::size_t index = 0; index < nodes_.size(); ++index) byID_.try_emplace(nodes_[index].id, index);
  for (std::size_t index = 0; index < edges_.size(); ++index) {
    const ConnectionEdge& edge = edges_[index];
    edgesAt_[edge.from].push_back(static_cast<std::uint32_t>(index));
    if (edge.to != edge.from) edgesAt_[edge.to].push_back(static_cast<std::uint32_t>(index));
  }
  for (auto& [id, at] : edgesAt_) at.shrink_to_fit();
}

std::vector<const ConnectionEdge*> ConnectionGraph::edgesAt(std::string_view id) const {
  std::vector<const ConnectionEdge*> result;
  auto found = edgesAt_.find(id);
  if (found == edgesAt_.end()) return result;
  result.reserve(found->second.size());
  for (std::uint32_t index : found->second) result.push_back(&edges_[index]);
  return result;
}

const std::vector<SharedText>& ConnectionGraph::namedEvents(std::string_view id) const {
  static const std::vector<SharedText> kNone;
  auto found = namedEvents_.find(std::string(id));
  return found == namedEvents_.end() ? kNone : found->second;
}

const ConnectionNode* ConnectionGraph::node(std::string_view id) const {
  auto found = byID_.find(id);
  return found == byID_.end() ? nullptr : &nodes_[found->second];
}

std::unordered_set<std::string> ConnectionGraph::neighbours(std::string_view id) const {
  std::unordered_set<std::string> result;
  auto direct = edgesAt_.find(id);
  if (direct == edgesAt_.end()) return result;
  std::unordered_set<std::string_view> others;
  for (std::uint32_t index : direct->second) {
    const ConnectionEdge& edge = edges_[index];
    others.insert(edge.from == id ? edge.to : edge.from);
  }
  for (std::string_view other : others) result.emplace(other);

  // A person or company reaches the notes linked to the sessions it occurs
  // in, one step beyond its own edges; nothing else does.
  const ConnectionNode* self = node(id);
  if (self && (self->kind.isEntity(EntityKind::person) || self->kind.isEntity(EntityKind::company))) {
    for (std::string_view other : others) {
      const ConnectionNode* neighbour = node(other);
      if (!neighbour || neighbour->kind.is != ConnectionNode::Kind::Case::session) continue;
      auto sessionEdges = edgesAt_.find(other);
      if (sessionEdges == edgesAt_.end()) continue;
      for (std::uint32_t index : sessionEdges->second) {
        const ConnectionEdge& edge = edges_[index];
        if (edge.kind == ConnectionEdge::Kind::linked && edge.to == other) result.emplace(edge.from);
      }
    }
  }
  result.erase(std::string(id));
  return result;
}

ConnectionNameMatch ConnectionGraph::match(std::string_view name) const {
  const std::string typed = connectionKey(name);
  if (typed.empty()) return ConnectionNameMatch::candidatesOf({});

  const std::vector<std::string>& keys = nameKeys_;
  std::vector<const ConnectionNode*> found;
  for (std::size_t index = 0; index < nodes_.size(); ++index) {
    if (keys[index] == typed) found.push_back(&nodes_[index]);
  }
  if (found.size() == 1) return ConnectionNameMatch::one(*found.front());
  if (found.empty()) {
    for (std::size_t index = 0; index < nodes_.size(); ++index) {
      if (keys[index].find(typed) != std::string::npos) found.push_back(&nodes_[index]);
    }
  }

  std::vector<std::pair<std::size_t, const ConnectionNode*>> ranked;
  ranked.reserve(found.size());
  for (const ConnectionNode* candidate : found) ranked.emplace_back(neighbours(candidate->id).size(), candidate);
  std::ranges::stable_sort(ranked, [](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first > b.first;
    return a.second->id < b.second->id;
  });
  std::vector<ConnectionNode> candidates;
  for (std::size_t index = 0; index < ranked.size() && index < kConnectionCandidateLimit; ++index) {
    candidates.push_back(*ranked[index].second);
  }
  return ConnectionNameMatch::candidatesOf(std::move(candidates));
}

}  // namespace nuvaro::core
