// ConnectionMap: the working state one connection-graph build fills from the
// rows of a period (sessions, speakers, event names, then notes) and turns
// into a ConnectionGraph.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/connections/connection_graph.h"
#include "core/connections/connection_rows.h"
#include "core/connections/name_finder.h"

namespace nuvaro::core {

class ConnectionMap {
 public:
  // A person, company or project. Each spelling exactly as read, with the
  // sessions (indices into sessions()) in which it was read, repeats allowed.
  struct Entity {
    EntityKind kind = EntityKind::person;
    std::map<std::string, std::vector<std::int32_t>> spellings;
    std::optional<std::string> companyKey;  // a person's company entity id
  };

  // Which two nodes a line joins and how.
  struct LineKey {
    std::string from;
    std::string to;
    ConnectionEdge::Kind kind = ConnectionEdge::Kind::counterpart;
    bool operator==(const LineKey&) const = default;
  };
  struct LineKeyHash {
    std::size_t operator()(const LineKey& key) const noexcept;
  };

  // One piece of evidence as the map keeps it: the session as an index into
  // the map's sessions (-1 for none), so its id and title are not copied per
  // piece; a memberOf piece shares its ids with the piece it was taken from.
  struct Evidence {
    std::int32_t session = -1;
    platform::Date at = 0;
    std::optional<SharedText> segmentID;
    std::optional<SharedText> eventID;
    std::optional<platform::UUID> noteID;
    std::optional<platform::UUID> chunkID;
  };

  // A line as the map keeps it: how many pieces were seen and the five that
  // rank highest (the newest; equal times by segment id, then event id, the
  // greater first), highest first, equal ranks in the order they were seen.
  struct Line {
    std::int64_t count = 0;
    std::vector<Evidence> newest;
  };

  // The build steps, called in this order: every session, every spoken line,
  // every event name, finishEntities once, addNotes once. Rows whose session
  // (or note) is not known to the map are skipped.
  void addSession(const ConnectionSession& session);
  void addSpeaker(const SpokenLine& line);
  void addEventEntity(const EventName& name);
  // The memberOf lines: one piece per session in which a person with a
  // company spoke (its last spoken-line piece) or else was mentioned (the
  // first mention), gathered as those pieces are added.
  void finishEntities();
  // Links of notes to the sessions, `named` lines from notes to the companies
  // and people whose names their chunks hold, and the note nodes: those
  // updated in [start, end) (an absent bound is open) and those with a line.
  void addNotes(const std::vector<NoteRow>& notes, const std::vector<NoteLinkRow>& links,
                const std::vector<NotePiece>& pieces, std::optional<std::int64_t> start,
                std::optional<std::int64_t> end);
  // addNotes in steps, so that the pieces need not all be held at once:
  // beginNotes once with every note and link, addNotePiece for each piece in
  // order, endNotes once. Pieces outside these steps are skipped.
  void beginNotes(std::vector<NoteRow> notes, const std::vector<NoteLinkRow>& links);
  void addNotePiece(const NotePiece& piece);
  void endNotes(std::optional<std::int64_t> start, std::optional<std::int64_t> end);

  // The graph: entity, session and note nodes sorted by id; the lines whose
  // both ends are nodes as edges with their full count and the five newest
  // pieces of evidence, sorted by from, to and kind text, with the events
  // named by all pieces of each entity's mentioned and project lines. The
  // lines are handed over one by one, so the map's memory goes down while
  // the graph's goes up; the map is left empty.
  ConnectionGraph makeGraph(bool hasRecords);

  // For each entity that is searched for in notes, its searchable spellings:
  // a company's keys of at least two characters; for a person whose company
  // is known, every company key + "の" + person key. Others have no entry.
  std::map<std::string, std::vector<std::string>> nameSpellings() const;

 private:
  std::string addEntity(EntityKind kind, std::string_view name, std::int32_t session);
  // Counts `piece` on the line `key` and keeps it when it ranks among the five.
  void addPiece(LineKey key, Evidence piece);
  // Notes a spoken (`spoke`) or mentioning piece of the person `personID`
  // for its memberOf line, when the person has a company.
  void addMemberPiece(const std::string& personID, const Evidence& piece, bool spoke);
  const ConnectionSession* sessionOf(std::string_view sessionID, std::int32_t& index) const;
  std::string displayName(const Entity& entity) const;

  // What the note steps need between beginNotes and endNotes.
  struct NoteSearch {
    std::vector<NoteRow> notes;
    std::unordered_map<platform::UUID, std::size_t> byID;  // into notes
    NameFinder finder;
    std::vector<std::string> patternEntity;  // per pattern number, its entity id
  };

  std::unordered_map<std::string, Entity> entities_;
  std::vector<ConnectionSession> sessions_;
  std::unordered_map<std::string, std::int32_t> sessionIndex_;  // by session id
  std::unordered_map<std::string, ConnectionNode> notes_;       // by node id
  std::unordered_map<LineKey, Line, LineKeyHash> lines_;
  // Per person with a company, its memberOf piece of each session (by index).
  std::unordered_map<LineKey, std::map<std::int32_t, Evidence>, LineKeyHash> members_;
  // Every event of the mentioned and project pieces, by entity id.
  ConnectionGraph::NamedEvents namedEvents_;
  std::optional<NoteSearch> noteSearch_;
};

// The node id of a session ("session:" + id) and of a note ("note:" + UUID).
std::string sessionNodeID(std::string_view sessionID);
std::string noteNodeID(const platform::UUID& noteID);

// Fills a fresh map from the rows in the build order and returns its graph.
ConnectionGraph buildConnectionGraph(const std::vector<ConnectionSession>& sessions,
                                     const std::vector<SpokenLine>& spoken, const std::vector<EventName>& names,
                                     const std::vector<NoteRow>& notes, const std::vector<NoteLinkRow>& links,
                                     const std::vector<NotePiece>& pieces, std::optional<std::int64_t> start,
                                     std::optional<std::int64_t> end, bool hasRecords);

}  // namespace nuvaro::core
