// ConnectionGrowth: a built graph grown by what a few commits added, as a
// build of the whole store would make it: new sessions, speakers' first
// lines, sessions' titles, and the spoken lines of a session replaced (a
// speaker renamed, merged or given an earlier line). What it cannot change
// exactly it refuses, and the caller builds instead.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/connections/connection_graph.h"
#include "core/connections/connection_map.h"
#include "core/connections/connection_rows.h"
#include "core/connections/name_finder.h"

namespace nuvaro::core {

// Gives the lists of `graph` room for a few growths, so that a growth does
// not move them to new memory (a build pays for it instead).
void makeRoomToGrow(ConnectionGraph::Parts& graph);

class ConnectionGrowth {
 public:
  // The spoken lines (segment id, name) of one session, sorted.
  using SessionLines = std::vector<std::pair<std::string, std::string>>;
  // What a growth reads of the store when a person's memberOf piece of a
  // session is to be worked out again: the spoken lines of a session of
  // the graph as they are now (none for one without lines), and the event
  // names of a session as a build reads them, with their first segments
  // (none when they cannot be read).
  struct Reads {
    std::function<const SessionLines*(std::string_view sessionID)> linesOf;
    std::function<std::optional<std::vector<EventName>>(std::string_view sessionID)> eventNamesOf;
  };

  // Grows `graph` (the whole store's, no period) with `ledger`, the ledger
  // of the build (or growth) that made it, reading through `reads` (without
  // them, a change that asks for a read is refused). Both are changed in
  // place; after a refusal both are of no further use.
  ConnectionGrowth(ConnectionGraph::Parts& graph, ConnectionLedger& ledger, Reads reads = {});

  // A known session's name (title, else application name) is now `name`.
  // False for a session the graph does not hold.
  bool renameSession(std::string_view sessionID, std::string_view name);
  // A session read after every session of the graph, as addSession of a
  // build. False when the session is known, or the ledger has given every
  // index a session can have.
  bool addSession(const ConnectionSession& session);
  // A speaker's first line, as addSpeaker of a build, in a session of the
  // graph. False when the session is not known, or the person's memberOf
  // piece of the session, which it may replace, cannot be told.
  bool addSpeaker(const SpokenLine& line);
  // The spoken lines of a session of the graph were `before` when the
  // graph took them in and are now `now`: what they gave (spellings, spoke
  // edges, memberOf pieces) is taken out and what they give is put in, as
  // a build reads them. An entity left without spellings goes with its
  // edges. A person's memberOf piece of a session is worked out again from
  // the reads; false when that cannot be done exactly (two lines of one
  // person in a session, two events naming one, a session not in the graph).
  bool replaceSpokenLines(std::string_view sessionID, const SessionLines& before, const SessionLines& now);
  // Takes out the whole part of sessions of the graph, as if a build had
  // not read them: their counterparts, spoken lines, events' names, note
  // links and memberOf pieces (the next pieces of other sessions, worked
  // out from the reads, take their places among the five). The `removed`
  // ones go from the graph and the ledger; the `replaced` ones stay as
  // nodes, for putInSession. False when that cannot be done exactly (an
  // entity's mentions in a session past the five pieces an edge keeps, a
  // memberOf piece that cannot be told).
  bool takeOutSessions(const std::vector<std::string>& replaced, const std::vector<std::string>& removed);
  // Puts in a session taken out by takeOutSessions as a build reads it now:
  // its row, spoken lines and note links (it has no events). False when a
  // memberOf piece cannot be told.
  bool putInSession(const ConnectionSession& session, const SessionLines& lines, const std::vector<NoteLinkRow>& links);
  // The note links of a session of the graph, as a build reads them.
  bool addLinks(std::string_view sessionID, const std::vector<NoteLinkRow>& links);
  // Whether entities that are searched for in notes were added: the note
  // pieces are then to be given to searchNotePiece, each once, in the order
  // a build reads them (eachNotePiece), before finish.
  bool needsNoteSearch() const { return !unsearched_.empty(); }
  // The patterns looked for in the note pieces (those of the entities
  // added): a piece holds none of their names unless its text, with ASCII
  // capitals read as small letters, holds one of them.
  const std::vector<std::string>& noteSearchPatterns();
  void searchNotePiece(const NotePiece& piece);
  // Brings the shown names of the entities that gained spellings up to
  // date, on their nodes and where their company is shown.
  void finish();

 private:
  ConnectionNode* node(std::string_view id);
  ConnectionNode& insertNode(ConnectionNode node);
  // Counts `piece` on the edge (inserted in edge order when new) and keeps
  // it among the newest.
  void addPiece(const std::string& from, const std::string& to, ConnectionEdge::Kind kind, ConnectionEvidence piece);
  // Adds a spelling of an entity in a session; an entity new to the graph
  // that is searched for in notes waits for the note search.
  void addSpelling(const ConnectionEntityID& entity, EntityKind kind, const std::string& name, std::int32_t session);
  // The edge from, to, of kind, in edge order; none when there is none.
  ConnectionEdge* edge(std::string_view from, std::string_view to, ConnectionEdge::Kind kind);
  // Takes out the edges `gone` marks (by position) and the nodes of
  // `goneNodes`, keeping the order by `to` and the name keys.
  void removeEdges(const std::vector<bool>& gone);
  void removeNode(std::string_view id);
  // Removes the entities of `left` that have no spelling now, with their
  // edges and nodes; false for one that still has memberOf pieces.
  bool removeVanished(const std::vector<std::string>& left);
  // The counterpart's spelling and edge of a session at `index`.
  void addCounterpart(const ConnectionSession& session, std::int32_t index);
  // The spoken lines of the session at `at` put in, with the memberOf
  // pieces of their people and of `members` (person id, company id)
  // worked out again.
  bool addSessionLines(std::string_view sessionID, std::int32_t at, const SessionLines& lines,
                       std::map<std::string, std::string> members = {});
  // Fills the five newest pieces of a memberOf edge from the sessions of
  // its person's pieces that are not shown; false when that cannot be told.
  bool refillMemberPieces(ConnectionEdge& line, const std::string& personID, const std::vector<std::int32_t>& sessions);
  // The memberOf piece of `personID` in the session `sessionID` as a build
  // makes it: from its one spoken line there, else its one event naming it
  // there; none inside when it has neither. None when it cannot be told.
  std::optional<std::optional<ConnectionEvidence>> memberPiece(std::string_view sessionID, const std::string& personID);
  // Works the memberOf piece of `personID` (of the company `company`) in
  // the session `index` out again; false when it cannot be told.
  bool replaceMemberPiece(const std::string& personID, const std::string& company, std::int32_t index,
                          std::string_view sessionID);
  // The id of the session of each index, made when first asked for.
  const std::vector<std::string_view>& sessionIDs();

  struct NoteSearch {
    std::vector<std::string> patterns;
    NameFinder finder;
    std::vector<std::string> patternEntity;  // per pattern number, its entity id
  };

  ConnectionGraph::Parts& graph_;
  ConnectionLedger& ledger_;
  Reads reads_;
  std::unordered_set<std::string> renamed_;  // entity ids whose shown name may change
  std::vector<std::string> unsearched_;      // entities new to the graph, to be searched for in notes
  std::optional<NoteSearch> noteSearch_;     // made at the first searchNotePiece
  std::vector<std::string_view> sessionIDs_;
};

}  // namespace nuvaro::core
