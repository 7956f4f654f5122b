/*
 * Works on a finished graph in place, keeping its sorted lists sorted instead of making them anew.
 * Changes come in through the session, speaker and link methods, which record spellings in the
 * ledger and then count evidence on edges through addPiece. The ledger and the graph must agree at
 * each step: entity spellings decide which nodes live, and memberSessions decides the count of a
 * memberOf edge. Removals run the other way, from spellings and edges down to the entities nothing
 * names any more. Shown names are only collected along the way and are settled by finish, which is
 * called last, after any note search.
 */
#include "core/connections/connection_growth.h"

#include <algorithm>
#include <limits>
#include <map>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/connections/connection_key.h"

namespace nuvaro::core {
namespace {

auto nodeBefore = [](const ConnectionNode& node, std::string_view id) { return node.id < id; };

}  // namespace

// Only a list with fewer than 16 free places is enlarged, by a 64th of its size plus 64. With 6400
// elements and room for 6410, it gets room for 6400 + 100 + 64 = 6564.
void makeRoomToGrow(ConnectionGraph::Parts& graph) {
  auto roomy = [](auto& list) {
    if (list.capacity() - list.size() < 16) list.reserve(list.size() + list.size() / 64 + 64);
  };
  roomy(graph.nodes);
  roomy(graph.nameKeys);
  roomy(graph.edges);
  roomy(graph.toOrder);
}

ConnectionGrowth::ConnectionGrowth(ConnectionGraph::Parts& graph, ConnectionLedger& ledger, Reads reads)
    : graph_(graph), ledger_(ledger), reads_(std::move(reads)) {
  makeRoomToGrow(graph_);
}

// Relies on the nodes being sorted by id. The pointer holds only until a node is inserted or
// removed, so callers copy what they need before they call addSpelling.
ConnectionNode* ConnectionGrowth::node(std::string_view id) {
  auto found = std::ranges::lower_bound(graph_.nodes, id, {}, &ConnectionNode::id);
  if (found == graph_.nodes.end() || found->id != id) return nullptr;
  return &*found;
}

ConnectionNode& ConnectionGrowth::insertNode(ConnectionNode made) {
  // After every node of an equal or lower id, as the build's stable sort.
  auto place = std::ranges::upper_bound(graph_.nodes, made.id, {}, &ConnectionNode::id);
  // Taken before either list changes, because the name key goes to the same position as the node.
  const auto index = place - graph_.nodes.begin();
  // The name keys run parallel to the nodes only while both lists have the same length, so this is
  // compared before the node goes in. Keys that do not match the nodes are left alone.
  if (graph_.nameKeys.size() == graph_.nodes.size()) {
    graph_.nameKeys.insert(graph_.nameKeys.begin() + index, connectionKey(made.name));
  }
  return *graph_.nodes.insert(place, std::move(made));
}

// Edges are sorted by from, then to, then the order of their kind, and there is one edge for each
// such triple. A repeated triple therefore raises the count of the edge already there.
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
    // The position has to be worked out before the insertion, which may move the list and would
    // leave the old iterator useless.
    const auto index = static_cast<std::uint32_t>(place - graph_.edges.begin());
    // The new edge starts at a count of 0, since the shared step at the end counts the first piece
    // as it does later ones.
    place = graph_.edges.insert(place, ConnectionEdge{from, to, kind, 0, {}});
    // The order by `to` follows: later positions move up one, and the new
    // edge goes among the edges of its end by position.
    std::vector<std::uint32_t>& byTo = graph_.toOrder;
    // The edge is already in, so an order that covered all edges before is now exactly one short.
    // For any other length it cannot be kept up, and it is emptied.
    if (byTo.size() + 1 == graph_.edges.size()) {
      // Renumbering comes before the search below, which looks edges up by their new positions.
      // With five edges and a new one at 2, the positions 2, 3 and 4 become 3, 4 and 5, and 2 is
      // free for the new edge.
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
  // The count covers all pieces given to the edge, while the evidence holds only the newest few.
  // The two differ once an edge has more pieces than it keeps.
  ++place->count;
  keepNewestPiece(place->evidence, std::move(piece));
}

void ConnectionGrowth::addSpelling(const ConnectionEntityID& made, EntityKind kind, const std::string& name,
                                   std::int32_t session) {
  auto [place, isNew] = ledger_.entities.try_emplace(made.id);
  ConnectionMap::Entity& entity = place->second;
  // The session is added once for each reading, not once per session: a name on three lines of one
  // session gives three entries. replaceSpokenLines depends on this, as it takes one entry out per
  // line.
  entity.spellings[name].push_back(session);
  if (isNew) {
    entity.kind = kind;
    entity.companyKey = made.companyKey;
    // A new name to look for in the notes: the caller has them searched.
    if (isSearchedInNotes(entity)) unsearched_.push_back(made.id);
    // The node shows the first spelling read for now. The id goes into renamed_ below, so that
    // finish can choose the shown name from all spellings.
    insertNode(ConnectionNode{made.id, ConnectionNode::Kind::ofEntity(kind), name, std::nullopt, std::nullopt,
                              std::nullopt, std::nullopt, std::nullopt});
  }
  renamed_.insert(made.id);
}

// The comparison must stay the same as in addPiece, or the search would miss edges that are there.
// The pointer holds until an edge is inserted or removed.
ConnectionEdge* ConnectionGrowth::edge(std::string_view from, std::string_view to, ConnectionEdge::Kind kind) {
  const std::size_t order = connectionEdgeKindOrder(kind);
  auto place = std::ranges::partition_point(graph_.edges, [&](const ConnectionEdge& edge) {
    if (const int compared = edge.from.compare(from); compared != 0) return compared < 0;
    if (const int compared = edge.to.compare(to); compared != 0) return compared < 0;
    return connectionEdgeKindOrder(edge.kind) < order;
  });
  if (place == graph_.edges.end() || place->from != from || place->to != to || place->kind != kind) return nullptr;
  return &*place;
}

// Closes the gaps in one pass and keeps the edges in their order, so they stay sorted. The marks
// must have one entry per edge. With five edges and 1 and 3 marked, the new positions are 0, 1, 1,
// 2, 2: the edges 0, 2 and 4 end up at 0, 1 and 2.
void ConnectionGrowth::removeEdges(const std::vector<bool>& gone) {
  // Each kept edge's new position, for the order by `to`.
  std::vector<std::uint32_t> moved(graph_.edges.size());
  std::size_t kept = 0;
  for (std::size_t index = 0; index < graph_.edges.size(); ++index) {
    moved[index] = static_cast<std::uint32_t>(kept);
    if (gone[index]) continue;
    // An edge that stays where it is must not be moved onto itself, which could lose its strings
    // and evidence.
    if (kept != index) graph_.edges[kept] = std::move(graph_.edges[index]);
    ++kept;
  }
  graph_.edges.resize(kept);
  // The edges have been cut by now, so the size of the marks stands for the old number of edges.
  if (graph_.toOrder.size() != gone.size()) {
    graph_.toOrder.clear();
    return;
  }
  // Marked positions leave while the numbers are still the old ones; renumbering first would test
  // the wrong marks. In the example above, the order 4, 1, 0, 3, 2 becomes 4, 0, 2 and then 2, 0,
  // 1.
  std::erase_if(graph_.toOrder, [&](std::uint32_t position) { return gone[position]; });
  for (std::uint32_t& position : graph_.toOrder) position = moved[position];
}

// Leaves the edges as they are, so callers take out those that touch the node first. An unknown id
// changes nothing.
void ConnectionGrowth::removeNode(std::string_view id) {
  auto found = std::ranges::lower_bound(graph_.nodes, id, {}, &ConnectionNode::id);
  if (found == graph_.nodes.end() || found->id != id) return;
  if (graph_.nameKeys.size() == graph_.nodes.size()) {
    graph_.nameKeys.erase(graph_.nameKeys.begin() + (found - graph_.nodes.begin()));
  }
  graph_.nodes.erase(found);
}

const std::vector<std::string_view>& ConnectionGrowth::sessionIDs() {
  if (sessionIDs_.empty() && ledger_.sessionCount > 0) {
    sessionIDs_.resize(static_cast<std::size_t>(ledger_.sessionCount));
    // The views point at the ids held by the ledger's index. An index whose session has been
    // removed keeps its place with an empty view, as indices are not given out again.
    for (const auto& [id, index] : ledger_.sessionIndex) {
      if (index >= 0 && index < ledger_.sessionCount) sessionIDs_[static_cast<std::size_t>(index)] = id;
    }
  }
  return sessionIDs_;
}

// The two levels of the result mean different things. An empty outer value says that the piece
// cannot be told and the growth must be refused; an empty inner value says for certain that the
// person has no piece in this session.
std::optional<std::optional<ConnectionEvidence>> ConnectionGrowth::memberPiece(std::string_view sessionID,
                                                                               const std::string& personID) {
  using Piece = std::optional<ConnectionEvidence>;
  const ConnectionNode* session = node(sessionNodeID(sessionID));
  if (!session || !reads_.linesOf || !reads_.eventNamesOf) return std::nullopt;
  auto piece = [&](std::optional<std::string> segmentID, std::optional<std::string> eventID) {
    return ConnectionEvidence{SharedText(sessionID),
                              SharedText(session->name),
                              session->date.value_or(0),
                              segmentID ? std::optional(SharedText(*segmentID)) : std::nullopt,
                              eventID ? std::optional(SharedText(*eventID)) : std::nullopt,
                              std::nullopt,
                              std::nullopt};
  };
  // A build keeps the last of a person's spoken lines in the order of the
  // speakers' keys, which the lines kept do not hold: one line decides.
  const std::string* spoken = nullptr;
  if (const SessionLines* lines = reads_.linesOf(sessionID)) {
    for (const auto& [segment, name] : *lines) {
      // People are compared by id, worked out with the session's company, so different spellings
      // that give the same id count as one person.
      if (connectionEntityID(EntityKind::person, name, session->company).id != personID) continue;
      if (spoken) return std::nullopt;
      spoken = &segment;
    }
  }
  if (spoken) return Piece(piece(*spoken, std::nullopt));
  // Else the first event naming the person, in the order a build reads
  // them: one event decides.
  auto names = reads_.eventNamesOf(sessionID);
  if (!names) return std::nullopt;
  const EventName* first = nullptr;
  for (const EventName& name : *names) {
    if (name.kind != EntityKind::person) continue;
    if (connectionEntityID(EntityKind::person, name.name, session->company).id != personID) continue;
    // One event may name the person several times, and then its first entry gives the segment.
    // Only a second, different event leaves the choice open.
    if (first && first->eventID != name.eventID) return std::nullopt;
    if (!first) first = &name;
  }
  if (!first) return Piece();
  return Piece(piece(first->segmentID, first->eventID));
}

// Expects the count and the sessions to be without the pieces taken out already. With a count of 7
// and four pieces left it fills up to 5; with a count of 2 and one piece left it stops at 2.
bool ConnectionGrowth::refillMemberPieces(ConnectionEdge& line, const std::string& personID,
                                          const std::vector<std::int32_t>& sessions) {
  // The next of the other sessions' pieces, which the five kept ranked
  // below: of the sessions that started last, until the five are there.
  while (static_cast<std::int64_t>(line.evidence.size()) < std::min<std::int64_t>(line.count, kEvidencePerEdge)) {
    // Made again in each round, as the pieces put in by the round before are now shown too.
    std::vector<std::int32_t> shown;
    for (const ConnectionEvidence& kept : line.evidence) {
      auto found = kept.sessionID ? ledger_.sessionIndex.find(std::string(kept.sessionID->view()))
                                  : ledger_.sessionIndex.end();
      // A kept piece that cannot be traced to a session would let its session be picked a second
      // time.
      if (found == ledger_.sessionIndex.end()) return false;
      shown.push_back(found->second);
    }
    const std::vector<std::string_view>& ids = sessionIDs();
    std::optional<platform::Date> latest;
    std::vector<std::string_view> candidates;
    for (std::int32_t other : sessions) {
      if (std::ranges::find(shown, other) != shown.end()) continue;
      if (other < 0 || static_cast<std::size_t>(other) >= ids.size()) return false;
      const ConnectionNode* session = node(sessionNodeID(ids[static_cast<std::size_t>(other)]));
      if (!session) return false;
      const platform::Date start = session->date.value_or(0);
      // One pass keeps the sessions with the latest start: a later start empties the list, an
      // equal one joins it. For starts 10, 30, 20, 30 the two at 30 remain.
      if (latest && start < *latest) continue;
      if (!latest || start > *latest) candidates.clear();
      latest = start;
      candidates.push_back(ids[static_cast<std::size_t>(other)]);
    }
    // The count promises more pieces than the sessions can give. Without this return the loop
    // would never end.
    if (candidates.empty()) return false;
    // Of several that started together, the best ones stay among the five.
    for (std::string_view candidate : candidates) {
      auto next = memberPiece(candidate, personID);
      if (!next || !*next) return false;
      keepNewestPiece(line.evidence, std::move(**next));
    }
  }
  return true;
}

bool ConnectionGrowth::replaceMemberPiece(const std::string& personID, const std::string& company, std::int32_t index,
                                          std::string_view sessionID) {
  // The new piece is worked out before anything is changed, so a refusal here leaves the ledger
  // and the edge as they were.
  auto made = memberPiece(sessionID, personID);
  if (!made) return false;
  // May create an empty list for a person without one; the last step takes it away again if
  // nothing was put in.
  std::vector<std::int32_t>& sessions = ledger_.memberSessions[personID];
  auto at = std::ranges::lower_bound(sessions, index);
  const bool had = at != sessions.end() && *at == index;
  ConnectionEdge* line = edge(personID, company, ConnectionEdge::Kind::memberOf);
  if (had) {
    if (!line || line->count <= 0) return false;
    sessions.erase(at);
    --line->count;
    auto piece = std::ranges::find_if(line->evidence, [&](const ConnectionEvidence& kept) {
      return kept.sessionID && kept.sessionID->view() == sessionID;
    });
    // If the old piece was not among those kept, the kept ones are still the newest and only the
    // count changes. Otherwise the gap is filled from other sessions first, and the new piece then
    // competes with them: a count of 7 goes to 6, four pieces become five, and the new piece
    // brings the count back to 7.
    if (piece != line->evidence.end()) {
      line->evidence.erase(piece);
      if (!refillMemberPieces(*line, personID, sessions)) return false;
    }
  }
  if (*made) {
    // The place is searched again because the erase above made the earlier iterator invalid. The
    // list must stay sorted by index for these searches.
    sessions.insert(std::ranges::lower_bound(sessions, index), index);
    if (line) {
      ++line->count;
      keepNewestPiece(line->evidence, std::move(**made));
    } else {
      addPiece(personID, company, ConnectionEdge::Kind::memberOf, std::move(**made));
    }
  }
  // An entry must not stay behind empty, because removeVanished refuses an entity that still has
  // one.
  if (sessions.empty()) ledger_.memberSessions.erase(personID);
  return true;
}

bool ConnectionGrowth::renameSession(std::string_view sessionID, std::string_view name) {
  const std::string id = sessionNodeID(sessionID);
  ConnectionNode* found = node(id);
  if (!found) return false;
  found->name = std::string(name);
  if (graph_.nameKeys.size() == graph_.nodes.size()) {
    // The position is the node's distance from the start of the list. The name does not affect the
    // order by id, so the node can stay where it is.
    graph_.nameKeys[static_cast<std::size_t>(found - graph_.nodes.data())] = connectionKey(name);
  }
  // The session's title is carried by every piece of it.
  const SharedText title(name);
  for (ConnectionEdge& edge : graph_.edges) {
    // A memberOf edge joins a person and a company, so neither end tells which sessions its pieces
    // come from. These edges are all looked through, the others only when they touch the session.
    if (edge.to != id && edge.from != id && edge.kind != ConnectionEdge::Kind::memberOf) continue;
    for (ConnectionEvidence& piece : edge.evidence) {
      if (piece.sessionID && *piece.sessionID == sessionID) piece.sessionTitle = title;
    }
  }
  return true;
}

bool ConnectionGrowth::addSession(const ConnectionSession& session) {
  const auto index = ledger_.sessionCount;
  // Past the last index a session can have, the graph is built again.
  if (index < 0 || index == std::numeric_limits<std::int32_t>::max()) return false;
  // Tried before the count goes up: a known session is refused without using up an index or
  // touching the graph.
  if (!ledger_.sessionIndex.try_emplace(session.id, index).second) return false;
  ++ledger_.sessionCount;
  graph_.hasRecords = true;
  const std::string id = sessionNodeID(session.id);
  insertNode(ConnectionNode{id, ConnectionNode::Kind::session(), session.title, session.startedAt, session.counterpart,
                            std::nullopt, session.id, std::nullopt});
  addCounterpart(session, index);
  return true;
}

void ConnectionGrowth::addCounterpart(const ConnectionSession& session, std::int32_t index) {
  if (!session.counterpart) return;
  const auto company = connectionEntityID(EntityKind::company, *session.counterpart, std::nullopt);
  // The spelling goes first, as it creates the company's node if it is new, and the edge then has
  // both its ends.
  addSpelling(company, EntityKind::company, *session.counterpart, index);
  addPiece(company.id, sessionNodeID(session.id), ConnectionEdge::Kind::counterpart,
           {SharedText(session.id), SharedText(session.title), session.startedAt, std::nullopt, std::nullopt,
            std::nullopt, std::nullopt});
}

bool ConnectionGrowth::addLinks(std::string_view sessionID, const std::vector<NoteLinkRow>& links) {
  const std::string nodeID = sessionNodeID(sessionID);
  const ConnectionNode* session = node(nodeID);
  if (!session) return false;
  const SharedText id(sessionID);
  const SharedText title(session->name);
  // Used for links that have no time of their own; a session without a date counts as 0.
  const platform::Date start = session->date.value_or(0);
  for (const NoteLinkRow& link : links) {
    // A build links only the notes it holds: in the whole store's graph,
    // every note is a node.
    const std::string note = noteNodeID(link.noteID);
    if (!node(note)) continue;
    addPiece(note, nodeID, ConnectionEdge::Kind::linked,
             {id, title, link.attachedAt.value_or(start), std::nullopt, std::nullopt, link.noteID, std::nullopt});
  }
  return true;
}

// The order of the steps matters: memberOf pieces, then spellings, then edges, then entities
// without spellings, and the session nodes last. Earlier steps still look up people, companies and
// sessions that later ones remove.
bool ConnectionGrowth::takeOutSessions(const std::vector<std::string>& replaced,
                                       const std::vector<std::string>& removed) {
  std::unordered_set<std::int32_t> indices;
  std::unordered_set<std::string> nodes;
  std::unordered_set<std::string_view> ids;
  for (const auto* list : {&replaced, &removed}) {
    for (const std::string& session : *list) {
      auto index = ledger_.sessionIndex.find(session);
      // All sessions are looked up before the first change, so an unknown one is refused with the
      // graph still whole. A session named twice counts once.
      if (index == ledger_.sessionIndex.end() || !node(sessionNodeID(session))) return false;
      indices.insert(index->second);
      nodes.insert(sessionNodeID(session));
      ids.insert(session);
    }
  }
  if (indices.empty()) return true;
  // The memberOf pieces of the sessions go first, while the people and
  // their companies are there; the next pieces of the other sessions take
  // their places among the five.
  for (auto member = ledger_.memberSessions.begin(); member != ledger_.memberSessions.end();) {
    std::vector<std::int32_t>& sessions = member->second;
    const auto lost = std::erase_if(sessions, [&](std::int32_t index) { return indices.contains(index); });
    if (lost == 0) {
      ++member;
      continue;
    }
    auto person = ledger_.entities.find(member->first);
    if (person == ledger_.entities.end() || !person->second.companyKey) return false;
    ConnectionEdge* line = edge(member->first, *person->second.companyKey, ConnectionEdge::Kind::memberOf);
    if (!line || line->count < static_cast<std::int64_t>(lost)) return false;
    // The count goes down by all lost sessions, even those whose pieces were no longer kept. With
    // a count of 8 and two lost, both among the five, 6 and three pieces remain, and the refill
    // brings these back to five.
    line->count -= static_cast<std::int64_t>(lost);
    std::erase_if(line->evidence, [&](const ConnectionEvidence& piece) {
      return piece.sessionID && ids.contains(piece.sessionID->view());
    });
    if (!refillMemberPieces(*line, member->first, sessions)) return false;
    member = sessions.empty() ? ledger_.memberSessions.erase(member) : std::next(member);
  }
  // Every spelling read in the sessions: their counterparts, spoken lines
  // and the names their events hold.
  std::vector<std::string> left;
  for (auto& [id, entity] : ledger_.entities) {
    bool lost = false;
    for (auto spelling = entity.spellings.begin(); spelling != entity.spellings.end();) {
      lost |= std::erase_if(spelling->second, [&](std::int32_t index) { return indices.contains(index); }) > 0;
      spelling = spelling->second.empty() ? entity.spellings.erase(spelling) : std::next(spelling);
    }
    if (!lost) continue;
    renamed_.insert(id);
    left.push_back(id);
  }
  // Every edge to the sessions came from them; the events of their mention
  // and project edges leave the entities' named events. An edge holds all
  // its pieces only up to five: past them, the events cannot be told.
  std::vector<bool> gone(graph_.edges.size(), false);
  std::unordered_map<std::string, std::unordered_set<std::string_view>> events;
  for (std::size_t index = 0; index < graph_.edges.size(); ++index) {
    const ConnectionEdge& line = graph_.edges[index];
    if (nodes.contains(line.from)) return false;
    // The first step took the last session from this edge. It ends at a company, not at a session,
    // so the test of its end below would not find it.
    if (line.kind == ConnectionEdge::Kind::memberOf && line.count == 0) {
      gone[index] = true;
      continue;
    }
    if (!nodes.contains(line.to)) continue;
    gone[index] = true;
    if (line.kind != ConnectionEdge::Kind::mentioned && line.kind != ConnectionEdge::Kind::project) continue;
    // With nine mentions and five pieces kept, four events would be unknown and would wrongly stay
    // among the named events.
    if (line.count > static_cast<std::int64_t>(line.evidence.size())) return false;
    for (const ConnectionEvidence& piece : line.evidence) {
      if (!piece.eventID) return false;
      // These are views into the evidence of the edges, so the named events must be dealt with
      // before removeEdges destroys it.
      events[line.from].insert(piece.eventID->view());
    }
  }
  for (const auto& [entity, named] : events) {
    auto list = graph_.namedEvents.find(entity);
    if (list == graph_.namedEvents.end()) return false;
    std::erase_if(list->second, [&](const SharedText& event) { return named.contains(event.view()); });
    if (list->second.empty()) graph_.namedEvents.erase(list);
  }
  removeEdges(gone);
  if (!removeVanished(left)) return false;
  for (const std::string& session : removed) {
    removeNode(sessionNodeID(session));
    // The session count is not lowered, so the free index is not used again and the indices in the
    // ledger keep their meaning.
    ledger_.sessionIndex.erase(session);
  }
  // The views of removed sessions would point at erased ids; the list is made again when next
  // asked for.
  sessionIDs_.clear();
  return true;
}

bool ConnectionGrowth::putInSession(const ConnectionSession& session, const SessionLines& lines,
                                    const std::vector<NoteLinkRow>& links) {
  auto index = ledger_.sessionIndex.find(session.id);
  const std::string nodeID = sessionNodeID(session.id);
  ConnectionNode* found = node(nodeID);
  if (index == ledger_.sessionIndex.end() || !found) return false;
  const std::int32_t at = index->second;
  // The node is brought up to date first because the lines and links put in below read the title,
  // start and company from it.
  found->name = session.title;
  found->date = session.startedAt;
  found->company = session.counterpart;
  if (graph_.nameKeys.size() == graph_.nodes.size()) {
    graph_.nameKeys[static_cast<std::size_t>(found - graph_.nodes.data())] = connectionKey(session.title);
  }
  // May insert a company's node and move the list, so the node pointer is not to be used from here
  // on.
  addCounterpart(session, at);
  if (!addSessionLines(session.id, at, lines)) return false;
  return addLinks(session.id, links);
}

bool ConnectionGrowth::addSessionLines(std::string_view sessionID, std::int32_t at, const SessionLines& lines,
                                       std::map<std::string, std::string> members) {
  const std::string nodeID = sessionNodeID(sessionID);
  const ConnectionNode* session = node(nodeID);
  if (!session) return false;
  // Copied, together with the title and start, because addSpelling may insert nodes while the
  // lines are read, which would leave the session pointer dangling.
  const std::optional<std::string> counterpart = session->company;
  const SharedText id(sessionID);
  const SharedText title(session->name);
  const platform::Date start = session->date.value_or(0);
  for (const auto& [segment, name] : lines) {
    const auto person = connectionEntityID(EntityKind::person, name, counterpart);
    addSpelling(person, EntityKind::person, name, at);
    addPiece(person.id, nodeID, ConnectionEdge::Kind::spoke,
             {id, title, start, SharedText(segment), std::nullopt, std::nullopt, std::nullopt});
    if (person.companyKey) members.emplace(person.id, *person.companyKey);
  }
  // Runs after all lines are in and once per person, however many lines they have. The piece comes
  // from the reads and not from the lines given here, so the reads must already show the new
  // lines.
  for (const auto& [person, company] : members) {
    if (!replaceMemberPiece(person, company, at, sessionID)) return false;
  }
  return true;
}

bool ConnectionGrowth::addSpeaker(const SpokenLine& line) {
  auto index = ledger_.sessionIndex.find(line.sessionID);
  const std::string sessionID = sessionNodeID(line.sessionID);
  const ConnectionNode* session = node(sessionID);
  if (index == ledger_.sessionIndex.end() || !session) return false;
  const auto person = connectionEntityID(EntityKind::person, line.name, session->company);
  // Filled before addSpelling, which may move the nodes that the session pointer looks into.
  ConnectionEvidence piece{SharedText(line.sessionID), SharedText(session->name), session->date.value_or(0),
                           SharedText(line.segmentID), std::nullopt, std::nullopt, std::nullopt};
  addSpelling(person, EntityKind::person, line.name, index->second);
  addPiece(person.id, sessionID, ConnectionEdge::Kind::spoke, piece);
  if (!person.companyKey) return true;
  // One memberOf piece per session: where the person has one there
  // already (a mention's, or another line's), it is worked out again.
  std::vector<std::int32_t>& sessions = ledger_.memberSessions[person.id];
  auto place = std::ranges::lower_bound(sessions, index->second);
  if (place != sessions.end() && *place == index->second) {
    return replaceMemberPiece(person.id, *person.companyKey, index->second, line.sessionID);
  }
  // The person's first piece in this session: it can be counted directly, without any reads.
  sessions.insert(place, index->second);
  addPiece(person.id, *person.companyKey, ConnectionEdge::Kind::memberOf, std::move(piece));
  return true;
}

bool ConnectionGrowth::replaceSpokenLines(std::string_view sessionID, const SessionLines& before,
                                          const SessionLines& now) {
  auto index = ledger_.sessionIndex.find(std::string(sessionID));
  const std::string nodeID = sessionNodeID(sessionID);
  const ConnectionNode* session = node(nodeID);
  if (index == ledger_.sessionIndex.end() || !session) return false;
  const std::int32_t at = index->second;
  const std::optional<std::string> counterpart = session->company;
  // The people with a company whose memberOf piece of the session is
  // worked out again once the lines are in, by id with the company.
  std::map<std::string, std::string> members;
  std::vector<std::string> left;  // entities that lost a spelling
  for (const auto& [segment, name] : before) {
    const auto person = connectionEntityID(EntityKind::person, name, counterpart);
    auto entity = ledger_.entities.find(person.id);
    if (entity == ledger_.entities.end()) return false;
    auto spelling = entity->second.spellings.find(name);
    if (spelling == entity->second.spellings.end()) return false;
    auto place = std::ranges::find(spelling->second, at);
    if (place == spelling->second.end()) return false;
    // Takes out one entry per line, so entries that the same name has from events of this session
    // stay.
    spelling->second.erase(place);
    if (spelling->second.empty()) entity->second.spellings.erase(spelling);
    renamed_.insert(person.id);
    left.push_back(person.id);
    if (person.companyKey) members.emplace(person.id, *person.companyKey);
  }
  // Every spoke edge of the session came from its lines.
  std::vector<bool> gone(graph_.edges.size(), false);
  bool any = false;
  for (std::size_t edge = 0; edge < graph_.edges.size(); ++edge) {
    if (graph_.edges[edge].kind == ConnectionEdge::Kind::spoke && graph_.edges[edge].to == nodeID) {
      gone[edge] = true;
      any = true;
    }
  }
  if (any) removeEdges(gone);
  if (!addSessionLines(sessionID, at, now, std::move(members))) return false;
  // Comes after the new lines are in, so a person who appears in both lists keeps the entity, its
  // node and the edges from notes.
  return removeVanished(left);
}

bool ConnectionGrowth::removeVanished(const std::vector<std::string>& left) {
  // An entity without spellings is in no build: it goes with what is left
  // of its edges (the notes that name it) and its place in the note search.
  std::unordered_set<std::string> vanished;
  for (const std::string& id : left) {
    auto entity = ledger_.entities.find(id);
    // An id may be listed several times, once for each lost line. After the first, the entity is
    // no longer found and the rest are passed over.
    if (entity == ledger_.entities.end() || !entity->second.spellings.empty()) continue;
    if (ledger_.memberSessions.contains(id)) return false;
    ledger_.entities.erase(entity);
    std::erase(unsearched_, id);
    vanished.insert(id);
  }
  if (!vanished.empty()) {
    std::vector<bool> edges(graph_.edges.size(), false);
    for (std::size_t edge = 0; edge < graph_.edges.size(); ++edge) {
      const ConnectionEdge& kept = graph_.edges[edge];
      // Both ends are tested, as an entity can be the start of an edge (spoke, counterpart) or its
      // end (named, or memberOf for a company).
      edges[edge] = vanished.contains(kept.from) || vanished.contains(kept.to);
    }
    removeEdges(edges);
    for (const std::string& id : vanished) {
      removeNode(id);
      graph_.namedEvents.erase(id);
      renamed_.erase(id);
    }
  }
  return true;
}

const std::vector<std::string>& ConnectionGrowth::noteSearchPatterns() {
  // Made once, from the entities waiting at the first call, so sessions and speakers are to be
  // added before the patterns are asked for.
  if (!noteSearch_) {
    std::vector<std::string> patterns;
    std::vector<std::string> patternEntity;
    for (const std::string& id : unsearched_) {
      auto entity = ledger_.entities.find(id);
      if (entity == ledger_.entities.end()) continue;
      addNotePatterns(searchedSpellings(ledger_.entities, entity->second), id, patterns, patternEntity);
    }
    // The finder reads the patterns, so it is built before they are moved away on the next line.
    // Its numbers are positions in this list, and patternEntity is looked up by the same numbers.
    NameFinder finder = NameFinder::build(patterns);
    noteSearch_.emplace(NoteSearch{std::move(patterns), std::move(finder), std::move(patternEntity)});
  }
  return noteSearch_->patterns;
}

void ConnectionGrowth::searchNotePiece(const NotePiece& piece) {
  if (unsearched_.empty()) return;
  noteSearchPatterns();
  std::vector<std::string_view> found;
  for (std::int32_t number : noteSearch_->finder.find(piece.text)) {
    found.push_back(noteSearch_->patternEntity[static_cast<std::size_t>(number)]);
  }
  if (found.empty()) return;
  // As a build: each entity once per piece; a piece of a note the graph
  // does not hold is skipped.
  std::ranges::sort(found);
  found.erase(std::ranges::unique(found).begin(), found.end());
  const std::string noteID = noteNodeID(piece.noteID);
  const ConnectionNode* note = node(noteID);
  if (!note || !note->date) return;
  const platform::Date updated = *note->date;
  for (std::string_view entity : found) {
    // The piece has no session, only the note and its chunk, and is dated by the note.
    addPiece(noteID, std::string(entity), ConnectionEdge::Kind::named,
             {std::nullopt, SharedText(), updated, std::nullopt, std::nullopt, piece.noteID, piece.chunkID});
  }
}

// Both passes read the finished spellings in the ledger, so this comes after all changes. Ids
// whose entity or node is gone are skipped.
void ConnectionGrowth::finish() {
  auto rename = [&](ConnectionNode& found, std::string name) {
    if (found.name == name) return;
    if (graph_.nameKeys.size() == graph_.nodes.size()) {
      // The key is made from the new name before that name is moved into the node.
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
    // Goes through all entities, because people of a renamed company may have gained no spelling
    // themselves and so are not in renamed_.
    for (auto& [personID, person] : ledger_.entities) {
      if (person.companyKey != id) continue;
      if (ConnectionNode* found = node(personID)) found->company = shown;
    }
  }
  // A further call does nothing until new changes have been collected.
  renamed_.clear();
}

}  // namespace nuvaro::core
