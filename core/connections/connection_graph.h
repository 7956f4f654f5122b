// The connection graph: people, companies, projects, sessions and notes as
// nodes, the links between them with their evidence, and the three queries
// the connection tools run on a built graph (match, node, neighbours).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/connections/shared_text.h"
#include "core/intelligence/events.h"
#include "core/notes/note.h"
#include "platform/text/raw_values.h"
#include "platform/time/date.h"
#include "platform/uuid/uuid.h"

namespace nuvaro::core {

// One thing of the graph. Its id starts with the kind's prefix: "person:",
// "company:", "project:", "session:" or "note:" (see connection_key.h).
struct ConnectionNode {
  // An entity of an EntityKind, a session or a note.
  struct Kind {
    enum class Case { entity, session, note };
    Case is = Case::session;
    EntityKind entity = EntityKind::person;  // read only when `is` is entity

    static constexpr Kind ofEntity(EntityKind kind) { return {Case::entity, kind}; }
    static constexpr Kind session() { return {Case::session, EntityKind::person}; }
    static constexpr Kind note() { return {Case::note, EntityKind::person}; }
    constexpr bool isEntity(EntityKind kind) const { return is == Case::entity && entity == kind; }
    constexpr bool operator==(const Kind& other) const {
      return is == other.is && (is != Case::entity || entity == other.entity);
    }
  };

  std::string id;
  Kind kind;
  std::string name;                     // chosen spelling, session name or note title
  std::optional<platform::Date> date;   // session start, note update
  std::optional<std::string> company;   // a person's company, a session's counterpart
  std::optional<NoteKind> noteKind;     // notes only
  std::optional<std::string> sessionID;  // sessions only
  std::optional<platform::UUID> noteID;  // notes only

  bool operator==(const ConnectionNode&) const = default;
};

// One place where a link was seen. Its texts are shared with the other
// pieces that name the same session, segment or event.
struct ConnectionEvidence {
  std::optional<SharedText> sessionID;
  SharedText sessionTitle;  // empty without a session
  platform::Date at = 0;
  std::optional<SharedText> segmentID;
  std::optional<SharedText> eventID;
  std::optional<platform::UUID> noteID;
  std::optional<platform::UUID> chunkID;

  bool operator==(const ConnectionEvidence&) const = default;
};

// One link between two nodes, with how often it was seen and at most five
// pieces of its evidence.
struct ConnectionEdge {
  enum class Kind { counterpart, spoke, mentioned, memberOf, project, linked, named };

  std::string from;
  std::string to;
  Kind kind = Kind::counterpart;
  std::int64_t count = 0;
  std::vector<ConnectionEvidence> evidence;

  bool operator==(const ConnectionEdge&) const = default;
};

// The raw texts of the edge kinds are the case names.
inline constexpr platform::RawValueTable<ConnectionEdge::Kind, 7> kConnectionEdgeKindRawValues{{
    {ConnectionEdge::Kind::counterpart, "counterpart"},
    {ConnectionEdge::Kind::spoke, "spoke"},
    {ConnectionEdge::Kind::mentioned, "mentioned"},
    {ConnectionEdge::Kind::memberOf, "memberOf"},
    {ConnectionEdge::Kind::project, "project"},
    {ConnectionEdge::Kind::linked, "linked"},
    {ConnectionEdge::Kind::named, "named"},
}};

// Every edge kind, in case order.
inline constexpr std::array<ConnectionEdge::Kind, 7> kAllConnectionEdgeKinds{
    ConnectionEdge::Kind::counterpart, ConnectionEdge::Kind::spoke,  ConnectionEdge::Kind::mentioned,
    ConnectionEdge::Kind::memberOf,    ConnectionEdge::Kind::project, ConnectionEdge::Kind::linked,
    ConnectionEdge::Kind::named,
};

// What a typed name resolves to: exactly one node, or up to ten candidates
// (possibly none) for the caller to choose from.
struct ConnectionNameMatch {
  enum class Case { one, candidates };
  Case is = Case::candidates;
  std::vector<ConnectionNode> nodes;  // exactly one node for `one`

  static ConnectionNameMatch one(ConnectionNode node) { return {Case::one, {std::move(node)}}; }
  static ConnectionNameMatch candidatesOf(std::vector<ConnectionNode> nodes) {
    return {Case::candidates, std::move(nodes)};
  }
  bool operator==(const ConnectionNameMatch&) const = default;
};

// The graph of one read: an immutable value. The look-up tables are derived
// from the nodes and edges when it is made.
class ConnectionGraph {
 public:
  // The events named by the mentioned and project edges from each node id,
  // sorted, once each.
  using NamedEvents = std::unordered_map<std::string, std::vector<SharedText>>;

  ConnectionGraph() = default;
  // Keeps the lists and the flag as given and derives the look-ups: nodes by
  // id (the first of equal ids wins), the edges at every edge end, and each
  // node's name key. Edge ends need not be nodes. The named events are kept
  // as given (a build gives those of every piece, carried or only counted);
  // without them they are taken from the carried evidence.
  ConnectionGraph(std::vector<ConnectionNode> nodes, std::vector<ConnectionEdge> edges, bool hasRecords,
                  std::optional<NamedEvents> namedEvents = std::nullopt);
  // The look-ups point into the lists, so a copy derives its own.
  ConnectionGraph(const ConnectionGraph& other);
  ConnectionGraph& operator=(const ConnectionGraph& other);
  ConnectionGraph(ConnectionGraph&&) noexcept = default;
  ConnectionGraph& operator=(ConnectionGraph&&) noexcept = default;

  // What a graph is made of, with each node's name key beside it: taken out
  // of a graph to grow it, and made into one again without keying every
  // name anew.
  struct Parts {
    std::vector<ConnectionNode> nodes;
    std::vector<ConnectionEdge> edges;
    bool hasRecords = false;
    NamedEvents namedEvents;
    std::vector<std::string> nameKeys;  // per node; made anew unless one per node
    // The edge positions sorted by `to`, equal ends by position; made anew
    // unless one per edge.
    std::vector<std::uint32_t> toOrder;
  };
  explicit ConnectionGraph(Parts parts);
  // The parts, moved out; the graph is left empty.
  Parts takeParts() &&;
  // A copy of the parts.
  Parts copyParts() const;

  const std::vector<ConnectionNode>& nodes() const { return nodes_; }
  const std::vector<ConnectionEdge>& edges() const { return edges_; }
  // Whether the store holds any session or note at all, whatever the period.
  bool hasRecords() const { return hasRecords_; }
  // The parts beside the lists, as Parts holds them, for a caller that
  // writes the graph out without copying it.
  const NamedEvents& allNamedEvents() const { return namedEvents_; }
  const std::vector<std::string>& nameKeys() const { return nameKeys_; }
  const std::vector<std::uint32_t>& toOrder() const { return toOrder_; }

  // The node stored under `id`; none when no node has it.
  const ConnectionNode* node(std::string_view id) const;

  // The edges with `id` at one end (an edge from a node to itself once), in
  // edge order; none for an id at no edge.
  std::vector<const ConnectionEdge*> edgesAt(std::string_view id) const;

  // The events named in the evidence of the mentioned and project edges from
  // `id`, sorted, once each.
  const std::vector<SharedText>& namedEvents(std::string_view id) const;

  // The ids next to `id`: its direct neighbours and, for a person or a
  // company, the notes linked to each neighbouring session. Never `id`
  // itself; empty for an id that is not in the graph.
  std::unordered_set<std::string> neighbours(std::string_view id) const;

  // The node whose name has the typed name's key exactly, when just one
  // does; else the candidates (those exact nodes, or else every node whose
  // name key contains the typed key), most neighbours first, ties by id, at
  // most ten. A blank name gives no candidates.
  ConnectionNameMatch match(std::string_view name) const;

  // Equal when nodes, edges, named events and the flag are equal (the
  // look-ups follow).
  bool operator==(const ConnectionGraph& other) const {
    return hasRecords_ == other.hasRecords_ && nodes_ == other.nodes_ && edges_ == other.edges_ &&
           namedEvents_ == other.namedEvents_;
  }

 private:
  // Derives the look-ups; the name keys and the edges' order by `to` are
  // made unless one per node (edge) is there.
  void derive();
  // The edge positions with `id` at one end, in edge order.
  std::vector<std::uint32_t> edgePositions(std::string_view id) const;

  std::vector<ConnectionNode> nodes_;
  std::vector<ConnectionEdge> edges_;
  bool hasRecords_ = false;
  NamedEvents namedEvents_;
  std::vector<std::string> nameKeys_;  // per node, the connectionKey of its name
  // Positions sorted by id (equal ids in list order), so that a look-up is
  // a binary search and a graph grown by a few nodes and edges derives them
  // without a table entry per node. Empty where the list is in that order
  // already (as a build makes it): the nodes by id, the edges by `from`.
  std::vector<std::uint32_t> toOrder_;  // the edges by `to`, always made
  std::vector<std::uint32_t> nodeOrder_;
  std::vector<std::uint32_t> fromOrder_;
};

// The most candidates match() returns.
inline constexpr std::size_t kConnectionCandidateLimit = 10;

}  // namespace nuvaro::core
