// ConnectionGrowth: a built graph grown by what a few commits added, as a
// build of the whole store would make it: new sessions, speakers' first
// lines, sessions' titles. What it cannot add exactly it refuses, and the
// caller builds instead.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>

#include "core/connections/connection_graph.h"
#include "core/connections/connection_map.h"
#include "core/connections/connection_rows.h"

namespace nuvaro::core {

// Gives the lists of `graph` room for a few growths, so that a growth does
// not move them to new memory (a build pays for it instead).
void makeRoomToGrow(ConnectionGraph::Parts& graph);

class ConnectionGrowth {
 public:
  // Grows `graph` (the whole store's, no period) with `ledger`, the ledger
  // of the build (or growth) that made it. Both are changed in place; after
  // a refusal both are of no further use.
  ConnectionGrowth(ConnectionGraph::Parts& graph, ConnectionLedger& ledger);

  // A known session's name (title, else application name) is now `name`.
  // False for a session the graph does not hold.
  bool renameSession(std::string_view sessionID, std::string_view name);
  // A session read after every session of the graph, as addSession of a
  // build. False when the session is known, or it would add an entity that
  // is searched for in notes.
  bool addSession(const ConnectionSession& session);
  // A speaker's first line, as addSpeaker of a build, in a session of the
  // graph. False when the session is not known, or the line would add an
  // entity searched for in notes, or give a person a second memberOf piece
  // in one session.
  bool addSpeaker(const SpokenLine& line);
  // Brings the shown names of the entities that gained spellings up to
  // date, on their nodes and where their company is shown.
  void finish();

 private:
  ConnectionNode* node(std::string_view id);
  ConnectionNode& insertNode(ConnectionNode node);
  // Counts `piece` on the edge (inserted in edge order when new) and keeps
  // it among the newest.
  void addPiece(const std::string& from, const std::string& to, ConnectionEdge::Kind kind, ConnectionEvidence piece);
  // Adds a spelling of an entity in a session; false when that would add
  // an entity searched for in notes.
  bool addSpelling(const ConnectionEntityID& entity, EntityKind kind, const std::string& name, std::int32_t session);

  ConnectionGraph::Parts& graph_;
  ConnectionLedger& ledger_;
  std::unordered_set<std::string> renamed_;  // entity ids whose shown name may change
};

}  // namespace nuvaro::core
