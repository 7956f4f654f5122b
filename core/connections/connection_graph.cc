/*
 * Derives the graph's look-up tables and answers queries from them. The constructors defined here
 * all end in derive(), which fills the name keys and the sorted position orders; a look-up by id
 * is then a binary search in equalRange over one of those orders. edgePositions serves both
 * edgesAt and neighbours, and match ranks its candidates by their neighbour counts. The tables
 * hold positions, not pointers, so they survive a move of the lists but depend on the lists
 * keeping their order.
 */
#include "core/connections/connection_graph.h"

#include <algorithm>
#include <utility>

#include "core/connections/build_threads.h"
#include "core/connections/connection_key.h"

namespace nuvaro::core {
namespace {

// The least nodes per thread that makes name keys, and edges per thread
// that sorts them.
constexpr std::size_t kNameKeysPerThread = 1024;
// With buildParts, 20,000 edges are sorted in two parts, and 65,536 or more in eight.
constexpr std::size_t kSortedPerThread = 8192;

}  // namespace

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
      // unique drops only adjacent duplicates, so the sort has to come first.
      std::ranges::sort(events, {}, &SharedText::view);
      events.erase(std::ranges::unique(events).begin(), events.end());
    }
  }
  derive();
}

// derive() keeps the given name keys and `to` order when their counts match the lists. It compares
// sizes only, so whoever changes the lists must keep both in step or clear them.
ConnectionGraph::ConnectionGraph(Parts parts)
    : nodes_(std::move(parts.nodes)),
      edges_(std::move(parts.edges)),
      hasRecords_(parts.hasRecords),
      namedEvents_(std::move(parts.namedEvents)),
      nameKeys_(std::move(parts.nameKeys)),
      toOrder_(std::move(parts.toOrder)) {
  derive();
}

ConnectionGraph::Parts ConnectionGraph::takeParts() && {
  // The moves leave nodeOrder_ and fromOrder_ behind, holding positions into lists that are gone,
  // so the graph is then reset to a default one.
  Parts parts{std::move(nodes_),    std::move(edges_),    hasRecords_,
              std::move(namedEvents_), std::move(nameKeys_), std::move(toOrder_)};
  *this = ConnectionGraph();
  return parts;
}

ConnectionGraph::Parts ConnectionGraph::copyParts() const {
  return Parts{nodes_, edges_, hasRecords_, namedEvents_, nameKeys_, toOrder_};
}

ConnectionGraph::ConnectionGraph(const ConnectionGraph& other)
    : nodes_(other.nodes_),
      edges_(other.edges_),
      hasRecords_(other.hasRecords_),
      namedEvents_(other.namedEvents_),
      nameKeys_(other.nameKeys_),
      toOrder_(other.toOrder_) {
  // The copied name keys and `to` order are reused here; nodeOrder_ and fromOrder_ are worked out
  // again.
  derive();
}

ConnectionGraph& ConnectionGraph::operator=(const ConnectionGraph& other) {
  if (this != &other) {
    // The copy is complete before this graph changes, so an exception while copying leaves it as
    // it was. The move then takes over the derived tables as well.
    ConnectionGraph copy(other);
    *this = std::move(copy);
  }
  return *this;
}

namespace {

// The positions of `list` sorted by `key` of each, equal keys in list order;
// none when the list is in that order already.
template <class T, class Key>
std::vector<std::uint32_t> sortedPositions(const std::vector<T>& list, Key key, bool always) {
  std::vector<std::uint32_t> order;
  // A list already in order costs one pass and no sort; with `always` it still gets its identity
  // order, such as 0, 1, 2 for three items.
  const bool sorted = std::ranges::is_sorted(list, {}, [&](const T& value) -> std::string_view { return key(value); });
  if (sorted && !always) return order;
  order.resize(list.size());
  for (std::size_t index = 0; index < order.size(); ++index) order[index] = static_cast<std::uint32_t>(index);
  if (!sorted) {
    order = stableOrder(
        list.size(),
        [&](std::uint32_t a, std::uint32_t b) {
          return std::string_view(key(list[a])) < std::string_view(key(list[b]));
        },
        buildParts(list.size(), kSortedPerThread));
  }
  return order;
}

// The positions in `order` (or the list itself when `order` is empty) whose
// key is `id`, in list order.
template <class T, class Key>
std::pair<std::size_t, std::size_t> equalRange(const std::vector<T>& list, const std::vector<std::uint32_t>& order,
                                               Key key, std::string_view id) {
  auto at = [&](std::size_t place) -> std::string_view {
    return key(list[order.empty() ? place : order[place]]);
  };
  // Finds the first place whose key is not below `id`, then steps over the equal ones: keys a, b,
  // b, c with id b give [1, 3). An id that is not there gives an empty range.
  std::size_t low = 0, high = list.size();
  while (low < high) {
    const std::size_t middle = low + (high - low) / 2;
    if (at(middle) < id) low = middle + 1; else high = middle;
  }
  std::size_t end = low;
  while (end < list.size() && at(end) == id) ++end;
  return {low, end};
}

std::string_view nodeID(const ConnectionNode& node) { return node.id; }
std::string_view edgeFrom(const ConnectionEdge& edge) { return edge.from; }
std::string_view edgeTo(const ConnectionEdge& edge) { return edge.to; }

}  // namespace

void ConnectionGraph::derive() {
  // A kept graph answers many look-ups; each node's name key is made once,
  // on a few threads for a large graph (a key is a normalisation of the
  // name: a few microseconds each, and tens of thousands of nodes).
  if (nameKeys_.size() != nodes_.size()) {
    // Many nodes share a name (the sessions of one meeting series, the notes
    // of one template), so each name is keyed once.
    std::unordered_map<std::string_view, std::uint32_t> nameNumbers;
    std::vector<std::string_view> names;
    std::vector<std::uint32_t> numbers;
    numbers.reserve(nodes_.size());
    for (const ConnectionNode& node : nodes_) {
      // Names A, B, A give `names` A, B and `numbers` 0, 1, 0: two keys are made, and the first is
      // copied to both A nodes.
      const auto [place, isNew] = nameNumbers.try_emplace(node.name, static_cast<std::uint32_t>(names.size()));
      if (isNew) names.push_back(node.name);
      numbers.push_back(place->second);
    }
    nameNumbers = {};
    std::vector<std::string> keys(names.size());
    const std::size_t count = names.size();
    const std::size_t parts = buildParts(count, kNameKeysPerThread);
    onBuildThreads(parts, [&](std::size_t part) {
      const auto [begin, end] = partRange(count, parts, part);
      // Each part writes only its own range of a vector sized beforehand, so the threads need no
      // lock.
      for (std::size_t index = begin; index < end; ++index) keys[index] = connectionKey(names[index]);
    });
    nameKeys_.clear();
    nameKeys_.reserve(nodes_.size());
    for (const std::uint32_t number : numbers) nameKeys_.push_back(keys[number]);
  }
  nodeOrder_ = sortedPositions(nodes_, nodeID, false);
  fromOrder_ = sortedPositions(edges_, edgeFrom, false);
  // edgePositions indexes toOrder_ directly, without the fallback for an empty order that the
  // other two have, so it is filled even when the edges are already sorted by `to`.
  if (toOrder_.size() != edges_.size()) toOrder_ = sortedPositions(edges_, edgeTo, true);
}

std::vector<std::uint32_t> ConnectionGraph::edgePositions(std::string_view id) const {
  std::vector<std::uint32_t> positions;
  const auto [fromStart, fromEnd] = equalRange(edges_, fromOrder_, edgeFrom, id);
  const auto [toStart, toEnd] = equalRange(edges_, toOrder_, edgeTo, id);
  positions.reserve((fromEnd - fromStart) + (toEnd - toStart));
  for (std::size_t place = fromStart; place < fromEnd; ++place) {
    positions.push_back(fromOrder_.empty() ? static_cast<std::uint32_t>(place) : fromOrder_[place]);
  }
  const std::size_t fromCount = positions.size();
  for (std::size_t place = toStart; place < toEnd; ++place) {
    const std::uint32_t index = toOrder_[place];
    // An edge from a node to itself is there once.
    if (edges_[index].from != id) positions.push_back(index);
  }
  // Both runs ascend, because equal keys keep list order, so one merge restores edge order: 2, 5
  // from the `from` side and 1, 7 from the `to` side become 1, 2, 5, 7.
  std::inplace_merge(positions.begin(), positions.begin() + static_cast<std::ptrdiff_t>(fromCount), positions.end());
  return positions;
}

std::vector<const ConnectionEdge*> ConnectionGraph::edgesAt(std::string_view id) const {
  std::vector<const ConnectionEdge*> result;
  const std::vector<std::uint32_t> positions = edgePositions(id);
  result.reserve(positions.size());
  for (std::uint32_t index : positions) result.push_back(&edges_[index]);
  return result;
}

const std::vector<SharedText>& ConnectionGraph::namedEvents(std::string_view id) const {
  // Static, so that the reference returned for an unknown id stays valid after the call.
  static const std::vector<SharedText> kNone;
  auto found = namedEvents_.find(std::string(id));
  return found == namedEvents_.end() ? kNone : found->second;
}

const ConnectionNode* ConnectionGraph::node(std::string_view id) const {
  // The first of equal ids.
  const auto [start, end] = equalRange(nodes_, nodeOrder_, nodeID, id);
  if (start == end) return nullptr;
  return &nodes_[nodeOrder_.empty() ? start : nodeOrder_[start]];
}

std::unordered_set<std::string> ConnectionGraph::neighbours(std::string_view id) const {
  std::unordered_set<std::string> result;
  const std::vector<std::uint32_t> direct = edgePositions(id);
  if (direct.empty()) return result;
  // Kept apart from `result`, which the loop below adds notes to: the walk over direct neighbours
  // must not meet those notes or have its iterators invalidated.
  std::unordered_set<std::string_view> others;
  for (std::uint32_t index : direct) {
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
      for (std::uint32_t index : edgePositions(other)) {
        const ConnectionEdge& edge = edges_[index];
        if (edge.kind == ConnectionEdge::Kind::linked && edge.to == other) result.emplace(edge.from);
      }
    }
  }
  // An edge from the node to itself, or its own `linked` edge to a session, can have put `id` in.
  result.erase(std::string(id));
  return result;
}

ConnectionNameMatch ConnectionGraph::match(std::string_view name) const {
  const std::string typed = connectionKey(name);
  // An empty string is found in every key, so without this return a blank name could go on to
  // match nodes it says nothing about.
  if (typed.empty()) return ConnectionNameMatch::candidatesOf({});

  // derive() leaves one key per node, so the same index serves both lists.
  const std::vector<std::string>& keys = nameKeys_;
  std::vector<const ConnectionNode*> found;
  for (std::size_t index = 0; index < nodes_.size(); ++index) {
    if (keys[index] == typed) found.push_back(&nodes_[index]);
  }
  if (found.size() == 1) return ConnectionNameMatch::one(*found.front());
  // Partial matches are tried only when no key is equal. A single partial hit is still returned as
  // a candidate, since the test for `one` is already past.
  if (found.empty()) {
    for (std::size_t index = 0; index < nodes_.size(); ++index) {
      if (keys[index].find(typed) != std::string::npos) found.push_back(&nodes_[index]);
    }
  }

  std::vector<std::pair<std::size_t, const ConnectionNode*>> ranked;
  ranked.reserve(found.size());
  // Counted once per candidate, because neighbours() builds a set on each call and the comparison
  // below would repeat that work.
  for (const ConnectionNode* candidate : found) ranked.emplace_back(neighbours(candidate->id).size(), candidate);
  std::ranges::stable_sort(ranked, [](const auto& a, const auto& b) {
    // Counts 3, 7, 7 for ids c, b, a rank as a, b, c.
    if (a.first != b.first) return a.first > b.first;
    return a.second->id < b.second->id;
  });
  std::vector<ConnectionNode> candidates;
  // The cut comes after the ranking, so it drops the candidates with the fewest neighbours.
  for (std::size_t index = 0; index < ranked.size() && index < kConnectionCandidateLimit; ++index) {
    candidates.push_back(*ranked[index].second);
  }
  return ConnectionNameMatch::candidatesOf(std::move(candidates));
}

}  // namespace nuvaro::core
