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
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/connections/connection_graph.h"
#include "core/connections/connection_rows.h"
#include "core/connections/name_finder.h"
#include "core/connections/position_table.h"
#include "platform/text/text_keyed.h"

namespace nuvaro::core {

struct ConnectionLedger;

class ConnectionMap {
 public:
  // A person, company or project. Each spelling exactly as read, with the
  // sessions (indices into sessions()) in which it was read, repeats allowed.
  struct Entity {
    EntityKind kind = EntityKind::person;
    std::map<std::string, std::vector<std::int32_t>, std::less<>> spellings;
    std::optional<std::string> companyKey;  // a person's company entity id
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

  ConnectionMap() = default;
  // The map's look-ups point into its own tables, which a move keeps in
  // place and a copy would not.
  ConnectionMap(const ConnectionMap&) = delete;
  ConnectionMap& operator=(const ConnectionMap&) = delete;
  ConnectionMap(ConnectionMap&&) = default;
  ConnectionMap& operator=(ConnectionMap&&) = default;

  // Room for the rows about to be added, so that the map's lists do not
  // grow step by step; optional.
  void reserve(std::size_t sessions, std::size_t spokenLines, std::size_t eventNames);

  // The build steps, called in this order: every session, every spoken line,
  // every event name, finishEntities once, addNotes once. Rows whose session
  // (or note) is not known to the map are skipped.
  void addSession(ConnectionSession session);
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
  // addNotePiece in two halves, so that the searches of many pieces can run
  // at once: namesInPiece only reads the map (several threads may call it
  // between beginNotes and endNotes, while nothing else changes the map)
  // and gives the entities whose names the piece holds (by their numbers
  // in the map); addFoundNames, called for the pieces in order, adds what
  // it found.
  using FoundNames = std::vector<std::int32_t>;
  FoundNames namesInPiece(const NotePiece& piece) const;
  // namesInPiece of a piece of the note `noteID` with the text `text`.
  FoundNames namesIn(const platform::UUID& noteID, std::string_view text) const;
  void addFoundNames(const NotePiece& piece, const FoundNames& found);
  void endNotes(std::optional<std::int64_t> start, std::optional<std::int64_t> end);

  // The graph: entity, session and note nodes sorted by id; the lines whose
  // both ends are nodes as edges with their full count and the five newest
  // pieces of evidence, sorted by from, to and kind text, with the events
  // named by all pieces of each entity's mentioned and project lines. The
  // lines are handed over one by one, so the map's memory goes down while
  // the graph's goes up; the map is left empty.
  ConnectionGraph makeGraph(bool hasRecords);

  // What the map knows beyond the graph it makes: taken after the notes'
  // steps and before makeGraph, for growing that graph later.
  ConnectionLedger takeLedger();

  // For each entity that is searched for in notes, its searchable spellings:
  // a company's keys of at least two characters; for a person whose company
  // is known, every company key + "の" + person key. Others have no entry.
  std::map<std::string, std::vector<std::string>> nameSpellings() const;

 private:
  // A line's end: an entity (by its number), a session (by its index) or a
  // note (by its number), the kind of end in the top two bits.
  using End = std::uint32_t;
  // Which two ends a line joins and how.
  struct LineKey {
    End from = 0;
    End to = 0;
    ConnectionEdge::Kind kind = ConnectionEdge::Kind::counterpart;
    bool operator==(const LineKey&) const = default;
  };
  struct LineEntry {
    LineKey key;
    Line line;
  };
  // An entity by its number: where its id and value are held, and what the
  // rows look up again and again.
  struct EntitySlot {
    const std::string* id = nullptr;  // its key in entities_
    Entity* entity = nullptr;
    std::int32_t company = -1;  // a person's company, by number
    std::vector<SharedText>* namedEvents = nullptr;  // its entry in namedEvents_, once it has one
    // A person with a company: its memberOf piece of each session (by index).
    std::map<std::int32_t, Evidence> members;
  };
  // A name as read and its key.
  struct NameEntry {
    std::string name;
    std::string key;
  };
  // The entity a name read as one kind (a person's with one company) is,
  // and that spelling's sessions in it.
  struct NameUse {
    std::int32_t entity = -1;
    std::vector<std::int32_t>* sessions = nullptr;
  };

  // The entity of `kind` read as `name` in the session `session`, by number,
  // with that session noted for the spelling.
  std::int32_t addEntity(EntityKind kind, std::string_view name, std::int32_t session);
  // The number of the name's entry in names_, made once per name.
  std::int32_t nameOf(std::string_view name);
  // Counts `piece` on the line `key` and keeps it when it ranks among the five.
  void addPiece(LineKey key, Evidence piece);
  // The line `key`, made empty when new.
  Line& lineOf(const LineKey& key);
  // Notes a spoken (`spoke`) or mentioning piece of the entity `entity` for
  // its memberOf line, when it is a person with a company.
  void addMemberPiece(std::int32_t entity, const Evidence& piece, bool spoke);
  const ConnectionSession* sessionOf(std::string_view sessionID, std::int32_t& index) const;

  // What the note steps need between beginNotes and endNotes.
  struct NoteSearch {
    std::vector<NoteRow> notes;
    std::unordered_map<platform::UUID, std::size_t> byID;  // into notes; a note's number
    NameFinder finder;
    std::vector<std::int32_t> patternEntity;  // per pattern number, its entity's number
  };

  // The names read (see nameOf), and their positions by name.
  std::vector<NameEntry> names_;
  PositionTable nameTable_;
  // By name number, kind and (for a person) company number.
  std::unordered_map<std::uint64_t, NameUse> nameUses_;
  std::unordered_map<std::string, Entity> entities_;
  std::vector<EntitySlot> entitySlots_;                  // by entity number
  platform::TextKeyedMap<std::int32_t> entityNumbers_;  // by entity id
  std::vector<ConnectionSession> sessions_;
  std::vector<std::int32_t> sessionCompanies_;          // per session, its counterpart's entity number or -1
  PositionTable sessionTable_;  // the sessions' indices by id
  // Per note number, its node once endNotes made it one.
  std::vector<std::optional<ConnectionNode>> notes_;
  // The lines in the order first seen, and their positions by key.
  std::vector<LineEntry> lines_;
  PositionTable lineTable_;
  // Every event of the mentioned and project pieces, by entity id.
  ConnectionGraph::NamedEvents namedEvents_;
  std::optional<NoteSearch> noteSearch_;
  // The texts of the last event name's event and first segment.
  std::optional<std::pair<SharedText, std::optional<SharedText>>> lastEvent_;
  // Per person, the sessions (by index) of its memberOf pieces, kept from
  // finishEntities for the ledger.
  std::unordered_map<std::string, std::vector<std::int32_t>> memberSessions_;
};

// What a build knew beyond its graph: the entities with the sessions of each
// spelling (which choose the shown names), the sessions' indices, and the
// sessions of each person's memberOf pieces. Enough to grow the graph by a
// new session or a speaker's first line as a build would.
struct ConnectionLedger {
  std::unordered_map<std::string, ConnectionMap::Entity> entities;
  std::unordered_map<std::string, std::int32_t> sessionIndex;  // by session id
  std::int32_t sessionCount = 0;
  std::unordered_map<std::string, std::vector<std::int32_t>> memberSessions;  // sorted
};

// The id of the entity of `kind` read as `name` in a session with
// `counterpart` (a person's company is the counterpart's), and the id of the
// person's company when it has one.
struct ConnectionEntityID {
  std::string id;
  std::optional<std::string> companyKey;
};
ConnectionEntityID connectionEntityID(EntityKind kind, std::string_view name,
                                      const std::optional<std::string>& counterpart);

// The shown name of an entity: the spelling read in the most sessions, ties
// by the least composed form.
std::string entityDisplayName(const ConnectionMap::Entity& entity);

// Where an edge kind goes among edges of equal ends: the order of the kinds' texts.
std::size_t connectionEdgeKindOrder(ConnectionEdge::Kind kind);

// Whether an entity is searched for in note texts (has an entry in nameSpellings).
bool isSearchedInNotes(const ConnectionMap::Entity& entity);

// The spellings under which `entity` of `entities` is searched for in
// notes, as nameSpellings gives them (none when it is not searched for).
std::vector<std::string> searchedSpellings(const std::unordered_map<std::string, ConnectionMap::Entity>& entities,
                                           const ConnectionMap::Entity& entity);

// A searched spelling and its full-width forms, each once: the patterns
// looked for in note texts.
std::vector<std::string> spellingVariants(const std::string& spelling);

// Adds the patterns an entity is looked for under in note texts, every
// variant of each of its searched `spellings`, to `patterns`, and `entity`
// (what the caller tells it by) once per pattern to `entityOfPattern`, so
// that a pattern's number leads back to its entity. A build and a growth
// of the graph make their patterns alike with it.
template <class Entity>
void addNotePatterns(const std::vector<std::string>& spellings, const Entity& entity,
                     std::vector<std::string>& patterns, std::vector<Entity>& entityOfPattern) {
  for (const std::string& spelling : spellings) {
    for (std::string& variant : spellingVariants(spelling)) {
      patterns.push_back(std::move(variant));
      entityOfPattern.push_back(entity);
    }
  }
}

// Counts nothing: puts `piece` among `newest` (at most five, highest rank
// first) after every piece of its rank or higher, as a stable sort of all
// pieces would; one that falls beyond the five is dropped. Serves the map's
// pieces and a graph's evidence alike.
template <class Piece>
void keepNewestPiece(std::vector<Piece>& newest, Piece piece);

// The node id of a session ("session:" + id) and of a note ("note:" + UUID).
std::string sessionNodeID(std::string_view sessionID);
std::string noteNodeID(const platform::UUID& noteID);

// Fills a fresh map from the rows in the build order and returns its graph.
// The most pieces of evidence an edge carries.
inline constexpr std::size_t kEvidencePerEdge = 5;

template <class Piece>
void keepNewestPiece(std::vector<Piece>& newest, Piece piece) {
  // The newest first, equal times by the greater segment id, then the
  // greater event id (an absent one as empty).
  auto rank = [](const Piece& value) {
    return std::tuple<platform::Date, std::string_view, std::string_view>(
        value.at, value.segmentID ? value.segmentID->view() : std::string_view(),
        value.eventID ? value.eventID->view() : std::string_view());
  };
  const auto ranked = rank(piece);
  auto place = newest.begin();
  while (place != newest.end() && !(rank(*place) < ranked)) ++place;
  if (place == newest.end() && newest.size() >= kEvidencePerEdge) return;
  newest.insert(place, std::move(piece));
  if (newest.size() > kEvidencePerEdge) newest.pop_back();
}

ConnectionGraph buildConnectionGraph(const std::vector<ConnectionSession>& sessions,
                                     const std::vector<SpokenLine>& spoken, const std::vector<EventName>& names,
                                     const std::vector<NoteRow>& notes, const std::vector<NoteLinkRow>& links,
                                     const std::vector<NotePiece>& pieces, std::optional<std::int64_t> start,
                                     std::optional<std::int64_t> end, bool hasRecords);

}  // namespace nuvaro::core
