#include "core/connections/connection_graph.h"

#include <algorithm>
#include <utility>

#include "core/connections/connection_key.h"

namespace nuvaro::core {

ConnectionGraph::ConnectionGraph(std::vector<ConnectionNode> nodes, std::vector<ConnectionEdge> edges,
                                 bool hasRecords)
    : nodes_(std::move(nodes)), edges_(std::move(edges)), hasRecords_(hasRecords) {
  derive();
}

ConnectionGraph::ConnectionGraph(const ConnectionGraph& other)
    : nodes_(other.nodes_), edges_(other.edges_), hasRecords_(other.hasRecords_) {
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
  neighbours_.clear();
  linkedNotes_.clear();
  nameKeys_.clear();
  // A kept graph answers many look-ups; each node's name key is made once.
  nameKeys_.reserve(nodes_.size());
  for (const ConnectionNode& node : nodes_) nameKeys_.push_back(connectionKey(node.name));
  byID_.reserve(nodes_.size());
  for (std::size_t index = 0; index < nodes_.size(); ++index) byID_.try_emplace(nodes_[index].id, index);
  for (const ConnectionEdge& edge : edges_) {
    neighbours_[edge.from].insert(edge.to);
    neighbours_[edge.to].insert(edge.from);
    if (edge.kind == ConnectionEdge::Kind::linked) linkedNotes_[edge.to].insert(edge.from);
  }
}

const ConnectionNode* ConnectionGraph::node(std::string_view id) const {
  auto found = byID_.find(id);
  return found == byID_.end() ? nullptr : &nodes_[found->second];
}

std::unordered_set<std::string> ConnectionGraph::neighbours(std::string_view id) const {
  std::unordered_set<std::string> result;
  auto direct = neighbours_.find(id);
  if (direct == neighbours_.end()) return result;
  for (std::string_view other : direct->second) result.emplace(other);

  // A person or company reaches the notes linked to the sessions it occurs
  // in, one step beyond its own edges; nothing else does.
  const ConnectionNode* self = node(id);
  if (self && (self->kind.isEntity(EntityKind::person) || self->kind.isEntity(EntityKind::company))) {
    for (std::string_view other : direct->second) {
      const ConnectionNode* neighbour = node(other);
      if (!neighbour || neighbour->kind.is != ConnectionNode::Kind::Case::session) continue;
      auto notes = linkedNotes_.find(other);
      if (notes == linkedNotes_.end()) continue;
      for (std::string_view note : notes->second) result.emplace(note);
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
