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

// One place where a link was seen.
struct ConnectionEvidence {
  std::optional<std::string> sessionID;
  std::string sessionTitle;  // empty without a session
  platform::Date at = 0;
  std::optional<std::string> segmentID;
  std::optional<std::string> eventID;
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
  ConnectionGraph() = default;
  // Keeps the lists and the flag as given and derives the look-ups: nodes by
  // id (the first of equal ids wins), the neighbour sets of every edge end,
  // per session the notes `linked` to it, and each node's name key. Edge
  // ends need not be nodes.
  ConnectionGraph(std::vector<ConnectionNode> nodes, std::vector<ConnectionEdge> edges, bool hasRecords);
  // The look-ups point into the lists, so a copy derives its own.
  ConnectionGraph(const ConnectionGraph& other);
  ConnectionGraph& operator=(const ConnectionGraph& other);
  ConnectionGraph(ConnectionGraph&&) noexcept = default;
  ConnectionGraph& operator=(ConnectionGraph&&) noexcept = default;

  const std::vector<ConnectionNode>& nodes() const { return nodes_; }
  const std::vector<ConnectionEdge>& edges() const { return edges_; }
  // Whether the store holds any session or note at all, whatever the period.
  bool hasRecords() const { return hasRecords_; }

  // The node stored under `id`; none when no node has it.
  const ConnectionNode* node(std::string_view id) const;

  // The ids next to `id`: its direct neighbours and, for a person or a
  // company, the notes linked to each neighbouring session. Never `id`
  // itself; empty for an id that is not in the graph.
  std::unordered_set<std::string> neighbours(std::string_view id) const;

  // The node whose name has the typed name's key exactly, when just one
  // does; else the candidates (those exact nodes, or else every node whose
  // name key contains the typed key), most neighbours first, ties by id, at
  // most ten. A blank name gives no candidates.
  ConnectionNameMatch match(std::string_view name) const;

  // Equal when nodes, edges and the flag are equal (the look-ups follow).
  bool operator==(const ConnectionGraph& other) const {
    return hasRecords_ == other.hasRecords_ && nodes_ == other.nodes_ && edges_ == other.edges_;
  }

 private:
  void derive();

  std::vector<ConnectionNode> nodes_;
  std::vector<ConnectionEdge> edges_;
  bool hasRecords_ = false;
  std::unordered_map<std::string_view, std::size_t> byID_;  // into nodes_
  std::unordered_map<std::string_view, std::unordered_set<std::string_view>> neighbours_;  // into edges_
  std::unordered_map<std::string_view, std::unordered_set<std::string_view>> linkedNotes_;
  std::vector<std::string> nameKeys_;  // per node, the connectionKey of its name
};

// The most candidates match() returns.
inline constexpr std::size_t kConnectionCandidateLimit = 10;

}  // namespace nuvaro::core
