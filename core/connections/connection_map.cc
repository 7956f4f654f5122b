#include "core/connections/connection_map.h"

#include <algorithm>
#include <array>
#include <set>
#include <tuple>
#include <unordered_set>
#include <utility>

#include "core/connections/build_threads.h"
#include "core/connections/connection_key.h"
#include "core/connections/name_finder.h"
#include "platform/text/graphemes.h"
#include "platform/text/normalization.h"

namespace nuvaro::core {
namespace {

constexpr std::string_view kPersonPrefix = "person:";
constexpr std::string_view kProjectPrefix = "project:";
constexpr std::string_view kSeparator = "\x1F";
constexpr std::string_view kCompanyPersonJoin = "の";
// The least nodes or edges per thread that sorts them.
constexpr std::size_t kSortedPerThread = 8192;

}  // namespace

std::string sessionNodeID(std::string_view sessionID) { return "session:" + std::string(sessionID); }

std::string noteNodeID(const platform::UUID& noteID) { return "note:" + noteID.text(); }

std::size_t ConnectionMap::LineKeyHash::operator()(const LineKey& key) const noexcept {
  const std::size_t from = std::hash<std::string>{}(key.from);
  const std::size_t to = std::hash<std::string>{}(key.to);
  return from ^ (to * 0x9E3779B97F4A7C15ull) ^ (static_cast<std::size_t>(key.kind) << 1);
}

void ConnectionMap::addPiece(LineKey key, Evidence piece) {
  Line& line = lines_.try_emplace(std::move(key)).first->second;
  ++line.count;
  // What falls beyond the five never comes back.
  keepNewestPiece(line.newest, std::move(piece));
}

void ConnectionMap::addMemberPiece(const std::string& personID, const Evidence& piece, bool spoke) {
  auto person = entities_.find(personID);
  if (person == entities_.end() || person->second.kind != EntityKind::person || !person->second.companyKey) return;
  if (piece.session < 0) return;
  // A spoken line's piece replaces what is there, a mention's only fills an
  // empty place; the spoken lines all come before the mentions.
  auto& bySession = members_[{personID, *person->second.companyKey, ConnectionEdge::Kind::memberOf}];
  if (spoke) {
    bySession.insert_or_assign(piece.session, piece);
  } else {
    bySession.try_emplace(piece.session, piece);
  }
}

const ConnectionSession* ConnectionMap::sessionOf(std::string_view sessionID, std::int32_t& index) const {
  auto found = sessionIndex_.find(sessionID);
  if (found == sessionIndex_.end()) return nullptr;
  index = found->second;
  return &sessions_[static_cast<std::size_t>(index)];
}

namespace {

// connectionEntityID with the names' keys made by `keyOf`.
template <class KeyOf>
ConnectionEntityID entityIDWithKeys(EntityKind kind, std::string_view name,
                                    const std::optional<std::string>& counterpart, KeyOf&& keyOf) {
  const std::string key = keyOf(name);
  switch (kind) {
    case EntityKind::company:
      return {companyNodeIDOfKey(key), std::nullopt};
    case EntityKind::project:
      return {std::string(kProjectPrefix) + key, std::nullopt};
    case EntityKind::person:
      break;
  }
  std::optional<std::string> company;
  if (counterpart) company = companyNodeIDOfKey(keyOf(*counterpart));
  std::string id = std::string(kPersonPrefix) + key + std::string(kSeparator) + company.value_or("");
  return {std::move(id), std::move(company)};
}

}  // namespace

ConnectionEntityID connectionEntityID(EntityKind kind, std::string_view name,
                                      const std::optional<std::string>& counterpart) {
  return entityIDWithKeys(kind, name, counterpart, [](std::string_view text) { return connectionKey(text); });
}

const std::string& ConnectionMap::keyOf(std::string_view name) {
  auto found = keys_.find(name);
  if (found != keys_.end()) return found->second;
  return keys_.emplace(std::string(name), connectionKey(name)).first->second;
}

std::string ConnectionMap::addEntity(EntityKind kind, std::string_view name, std::int32_t session) {
  // A few names recur in many rows: each is normalised once.
  auto made = entityIDWithKeys(kind, name, sessions_[static_cast<std::size_t>(session)].counterpart,
                               [this](std::string_view text) -> const std::string& { return keyOf(text); });
  auto [place, isNew] = entities_.try_emplace(made.id);
  if (isNew) {
    place->second.kind = kind;
    place->second.companyKey = std::move(made.companyKey);
  }
  auto& spellings = place->second.spellings;
  auto spelling = spellings.find(name);
  if (spelling == spellings.end()) spelling = spellings.try_emplace(std::string(name)).first;
  spelling->second.push_back(session);
  return made.id;
}

void ConnectionMap::addSession(const ConnectionSession& session) {
  auto [place, isNew] = sessionIndex_.try_emplace(session.id, static_cast<std::int32_t>(sessions_.size()));
  if (isNew) {
    sessions_.push_back(session);
  } else {
    sessions_[static_cast<std::size_t>(place->second)] = session;
  }
  const std::int32_t index = place->second;
  if (!session.counterpart) return;
  std::string company = addEntity(EntityKind::company, *session.counterpart, index);
  addPiece({std::move(company), sessionNodeID(session.id), ConnectionEdge::Kind::counterpart},
           {index, session.startedAt, std::nullopt, std::nullopt, std::nullopt, std::nullopt});
}

void ConnectionMap::addSpeaker(const SpokenLine& spoken) {
  std::int32_t index = -1;
  const ConnectionSession* session = sessionOf(spoken.sessionID, index);
  if (!session) return;
  std::string person = addEntity(EntityKind::person, spoken.name, index);
  Evidence piece{index, session->startedAt, SharedText(spoken.segmentID), std::nullopt, std::nullopt, std::nullopt};
  addMemberPiece(person, piece, true);
  addPiece({std::move(person), sessionNodeID(session->id), ConnectionEdge::Kind::spoke}, std::move(piece));
}

void ConnectionMap::addEventEntity(const EventName& name) {
  std::int32_t index = -1;
  const ConnectionSession* session = sessionOf(name.sessionID, index);
  if (!session) return;
  std::string entity = addEntity(name.kind, name.name, index);
  const auto kind = name.kind == EntityKind::project ? ConnectionEdge::Kind::project : ConnectionEdge::Kind::mentioned;
  Evidence piece{index,
                 session->startedAt,
                 name.segmentID ? std::optional(SharedText(*name.segmentID)) : std::nullopt,
                 SharedText(name.eventID),
                 std::nullopt,
                 std::nullopt};
  namedEvents_[entity].push_back(*piece.eventID);
  if (kind == ConnectionEdge::Kind::mentioned) addMemberPiece(entity, piece, false);
  addPiece({std::move(entity), sessionNodeID(session->id), kind}, std::move(piece));
}

void ConnectionMap::finishEntities() {
  for (auto& [key, bySession] : members_) {
    std::vector<std::int32_t>& sessions = memberSessions_[key.from];
    for (auto& [session, piece] : bySession) {
      sessions.push_back(session);
      addPiece(key, std::move(piece));
    }
  }
  members_ = {};
}

ConnectionLedger ConnectionMap::takeLedger() {
  ConnectionLedger ledger{entities_, {sessionIndex_.begin(), sessionIndex_.end()}, static_cast<std::int32_t>(sessions_.size()),
                          std::move(memberSessions_)};
  memberSessions_ = {};
  for (auto& [person, sessions] : ledger.memberSessions) std::ranges::sort(sessions);
  return ledger;
}

bool isSearchedInNotes(const ConnectionMap::Entity& entity) {
  if (entity.kind == EntityKind::person) return entity.companyKey.has_value();
  if (entity.kind != EntityKind::company) return false;
  for (const auto& [spelling, sessions] : entity.spellings) {
    if (platform::graphemeCountExceeds(connectionKey(spelling), 1)) return true;
  }
  return false;
}

std::vector<std::string> searchedSpellings(const std::unordered_map<std::string, ConnectionMap::Entity>& entities,
                                           const ConnectionMap::Entity& entity) {
  auto keysOf = [](const ConnectionMap::Entity& of) {
    std::set<std::string> keys;
    for (const auto& [spelling, sessions] : of.spellings) keys.insert(connectionKey(spelling));
    return keys;
  };
  std::vector<std::string> result;
  if (entity.kind == EntityKind::company) {
    for (const std::string& key : keysOf(entity)) {
      if (platform::graphemeCountExceeds(key, 1)) result.push_back(key);
    }
  } else if (entity.kind == EntityKind::person && entity.companyKey) {
    auto company = entities.find(*entity.companyKey);
    if (company == entities.end()) return result;
    const std::set<std::string> people = keysOf(entity);
    for (const std::string& companyKey : keysOf(company->second)) {
      for (const std::string& personKey : people) {
        result.push_back(companyKey + std::string(kCompanyPersonJoin) + personKey);
      }
    }
  }
  return result;
}

std::vector<std::string> spellingVariants(const std::string& spelling) {
  std::vector<std::string> variants{spelling};
  for (std::string variant : {fullWidthForm(spelling), fullWidthCapitalForm(spelling)}) {
    if (std::ranges::find(variants, variant) == variants.end()) variants.push_back(std::move(variant));
  }
  return variants;
}

std::map<std::string, std::vector<std::string>> ConnectionMap::nameSpellings() const {
  std::map<std::string, std::vector<std::string>> result;
  for (const auto& [id, entity] : entities_) {
    std::vector<std::string> spellings = searchedSpellings(entities_, entity);
    if (!spellings.empty()) result.emplace(id, std::move(spellings));
  }
  return result;
}

void ConnectionMap::addNotes(const std::vector<NoteRow>& notes, const std::vector<NoteLinkRow>& links,
                             const std::vector<NotePiece>& pieces, std::optional<std::int64_t> start,
                             std::optional<std::int64_t> end) {
  beginNotes(notes, links);
  for (const NotePiece& piece : pieces) addNotePiece(piece);
  endNotes(start, end);
}

void ConnectionMap::beginNotes(std::vector<NoteRow> notes, const std::vector<NoteLinkRow>& links) {
  std::unordered_map<platform::UUID, std::size_t> byID;
  for (std::size_t index = 0; index < notes.size(); ++index) byID.emplace(notes[index].id, index);

  for (const NoteLinkRow& link : links) {
    std::int32_t index = -1;
    const ConnectionSession* session = sessionOf(link.sessionID, index);
    if (!session || !byID.contains(link.noteID)) continue;
    addPiece({noteNodeID(link.noteID), sessionNodeID(session->id), ConnectionEdge::Kind::linked},
             {index, link.attachedAt.value_or(session->startedAt), std::nullopt, std::nullopt, link.noteID,
              std::nullopt});
  }

  // Every spelling variant is one pattern; a pattern's number leads back to
  // its entity.
  std::vector<std::string> patterns;
  std::vector<std::string> patternEntity;
  for (auto& [id, spellings] : nameSpellings()) {
    for (const std::string& spelling : spellings) {
      for (std::string& variant : spellingVariants(spelling)) {
        patterns.push_back(std::move(variant));
        patternEntity.push_back(id);
      }
    }
  }
  noteSearch_.emplace(
      NoteSearch{std::move(notes), std::move(byID), NameFinder::build(patterns), std::move(patternEntity)});
}

void ConnectionMap::addNotePiece(const NotePiece& piece) { addFoundNames(piece, namesInPiece(piece)); }

ConnectionMap::FoundNames ConnectionMap::namesInPiece(const NotePiece& piece) const {
  return namesIn(piece.noteID, piece.text);
}

ConnectionMap::FoundNames ConnectionMap::namesIn(const platform::UUID& noteID, std::string_view text) const {
  FoundNames found;
  if (!noteSearch_ || !noteSearch_->byID.contains(noteID)) return found;
  // Every occurrence, one list for them all rather than a set's node each.
  std::vector<std::int32_t> numbers;
  noteSearch_->finder.addFound(text, numbers);
  found.reserve(numbers.size());
  for (std::int32_t number : numbers) found.push_back(noteSearch_->patternEntity[static_cast<std::size_t>(number)]);
  // Each entity once, in the order of their ids.
  std::ranges::sort(found);
  found.erase(std::ranges::unique(found).begin(), found.end());
  return found;
}

void ConnectionMap::addFoundNames(const NotePiece& piece, const FoundNames& found) {
  if (!noteSearch_ || found.empty()) return;
  auto note = noteSearch_->byID.find(piece.noteID);
  if (note == noteSearch_->byID.end()) return;
  const platform::Date at = platform::dateFromMillisecondsSince1970(noteSearch_->notes[note->second].updatedAt);
  for (std::string_view entity : found) {
    addPiece({noteNodeID(piece.noteID), std::string(entity), ConnectionEdge::Kind::named},
             {-1, at, std::nullopt, std::nullopt, piece.noteID, piece.chunkID});
  }
}

void ConnectionMap::endNotes(std::optional<std::int64_t> start, std::optional<std::int64_t> end) {
  if (!noteSearch_) return;
  const std::vector<NoteRow> notes = std::move(noteSearch_->notes);
  noteSearch_.reset();
  // The notes with a line of their own: linked to a session or naming a name.
  std::unordered_set<std::string_view> withLine;
  for (const auto& [key, line] : lines_) {
    if (key.kind == ConnectionEdge::Kind::linked || key.kind == ConnectionEdge::Kind::named) withLine.insert(key.from);
  }
  for (const NoteRow& note : notes) {
    const std::string id = noteNodeID(note.id);
    const bool inPeriod = (!start || note.updatedAt >= *start) && (!end || note.updatedAt < *end);
    if (!inPeriod && !withLine.contains(id)) continue;
    notes_.insert_or_assign(id, ConnectionNode{id, ConnectionNode::Kind::note(), note.title,
                                               platform::dateFromMillisecondsSince1970(note.updatedAt), std::nullopt,
                                               note.kind, std::nullopt, note.id});
  }
}

namespace {

ConnectionNode sessionNode(const ConnectionSession& session) {
  return ConnectionNode{sessionNodeID(session.id), ConnectionNode::Kind::session(), session.title, session.startedAt,
                        session.counterpart, std::nullopt, session.id, std::nullopt};
}

}  // namespace

std::size_t connectionEdgeKindOrder(ConnectionEdge::Kind kind) {
  std::size_t order = 0;
  for (ConnectionEdge::Kind other : kAllConnectionEdgeKinds) {
    if (platform::rawValue(kConnectionEdgeKindRawValues, other) < platform::rawValue(kConnectionEdgeKindRawValues, kind)) {
      ++order;
    }
  }
  return order;
}

std::string entityDisplayName(const ConnectionMap::Entity& entity) {
  const std::string* best = nullptr;
  std::size_t bestCount = 0;
  std::string bestForm;
  for (const auto& [spelling, sessions] : entity.spellings) {
    std::vector<std::int32_t> distinct = sessions;
    std::ranges::sort(distinct);
    const auto count = static_cast<std::size_t>(std::ranges::distance(distinct.begin(), std::ranges::unique(distinct).begin()));
    if (best && count < bestCount) continue;
    std::string form = platform::nfc(spelling);
    if (best && count == bestCount && !(form < bestForm)) continue;
    best = &spelling;
    bestCount = count;
    bestForm = std::move(form);
  }
  return best ? *best : std::string();
}

ConnectionGraph ConnectionMap::makeGraph(bool hasRecords) {
  std::vector<ConnectionNode> nodes;
  // With room for a kept graph to grow by a few nodes.
  const std::size_t nodeCount = entities_.size() + sessions_.size() + notes_.size();
  nodes.reserve(nodeCount + nodeCount / 64 + 64);
  for (const auto& [id, entity] : entities_) {
    std::optional<std::string> company;
    if (entity.companyKey) {
      if (auto found = entities_.find(*entity.companyKey); found != entities_.end()) {
        company = entityDisplayName(found->second);
      }
    }
    nodes.push_back(ConnectionNode{id, ConnectionNode::Kind::ofEntity(entity.kind), entityDisplayName(entity), std::nullopt,
                                   std::move(company), std::nullopt, std::nullopt, std::nullopt});
  }
  for (const ConnectionSession& session : sessions_) nodes.push_back(sessionNode(session));
  for (auto& [id, note] : notes_) nodes.push_back(std::move(note));

  // Each session's id and title are made once and shared by its pieces.
  std::vector<std::pair<SharedText, SharedText>> sessionTexts;
  sessionTexts.reserve(sessions_.size());
  for (const ConnectionSession& session : sessions_) sessionTexts.emplace_back(session.id, session.title);
  // What the nodes were made from goes now, so the edges can take its place.
  entities_ = {};
  sessions_ = {};
  sessionIndex_ = {};
  notes_ = {};
  // Sorted through their positions, so only the nodes' ids move while
  // sorting, then put in place, so no second list of nodes is made.
  applyOrder(nodes, stableOrder(
                        nodes.size(), [&](std::uint32_t a, std::uint32_t b) { return nodes[a].id < nodes[b].id; },
                        buildParts(nodes.size(), kSortedPerThread)));

  std::unordered_set<std::string_view> nodeIDs;
  nodeIDs.reserve(nodes.size());
  for (const ConnectionNode& node : nodes) nodeIDs.insert(node.id);
  auto isNode = [&](const std::string& id) { return nodeIDs.contains(id); };
  auto evidence = [&](const Evidence& piece) {
    ConnectionEvidence result;
    if (piece.session >= 0) {
      const auto& [id, title] = sessionTexts[static_cast<std::size_t>(piece.session)];
      result.sessionID = id;
      result.sessionTitle = title;
    }
    result.at = piece.at;
    result.segmentID = piece.segmentID;
    result.eventID = piece.eventID;
    result.noteID = piece.noteID;
    result.chunkID = piece.chunkID;
    return result;
  };
  std::vector<ConnectionEdge> edges;
  // With room for a kept graph to grow by a few edges.
  edges.reserve(lines_.size() + lines_.size() / 64 + 64);
  while (!lines_.empty()) {
    auto line = lines_.extract(lines_.begin());
    LineKey& key = line.key();
    if (!isNode(key.from) || !isNode(key.to)) continue;
    ConnectionEdge edge{std::move(key.from), std::move(key.to), key.kind, line.mapped().count, {}};
    edge.evidence.reserve(line.mapped().newest.size());
    for (const Evidence& piece : line.mapped().newest) edge.evidence.push_back(evidence(piece));
    edges.push_back(std::move(edge));
  }
  ConnectionGraph::NamedEvents namedEvents = std::move(namedEvents_);
  namedEvents_ = {};
  for (auto& [id, events] : namedEvents) {
    std::ranges::sort(events, {}, &SharedText::view);
    events.erase(std::ranges::unique(events).begin(), events.end());
    events.shrink_to_fit();
  }
  // Equal ends are ordered by the kinds' texts, ranked once here.
  std::array<std::size_t, kAllConnectionEdgeKinds.size()> textRank{};
  for (ConnectionEdge::Kind kind : kAllConnectionEdgeKinds) {
    textRank[static_cast<std::size_t>(kind)] = connectionEdgeKindOrder(kind);
  }
  // No two lines have equal ends and kind, so no order among equals is left
  // to the sort.
  applyOrder(edges, stableOrder(
                        edges.size(),
                        [&](std::uint32_t left, std::uint32_t right) {
                          const ConnectionEdge& a = edges[left];
                          const ConnectionEdge& b = edges[right];
                          if (const int from = a.from.compare(b.from); from != 0) return from < 0;
                          if (const int to = a.to.compare(b.to); to != 0) return to < 0;
                          return textRank[static_cast<std::size_t>(a.kind)] <
                                 textRank[static_cast<std::size_t>(b.kind)];
                        },
                        buildParts(edges.size(), kSortedPerThread)));
  return ConnectionGraph(std::move(nodes), std::move(edges), hasRecords, std::move(namedEvents));
}

ConnectionGraph buildConnectionGraph(const std::vector<ConnectionSession>& sessions,
                                     const std::vector<SpokenLine>& spoken, const std::vector<EventName>& names,
                                     const std::vector<NoteRow>& notes, const std::vector<NoteLinkRow>& links,
                                     const std::vector<NotePiece>& pieces, std::optional<std::int64_t> start,
                                     std::optional<std::int64_t> end, bool hasRecords) {
  ConnectionMap map;
  for (const ConnectionSession& session : sessions) map.addSession(session);
  for (const SpokenLine& line : spoken) map.addSpeaker(line);
  for (const EventName& name : names) map.addEventEntity(name);
  map.finishEntities();
  map.addNotes(notes, links, pieces, start, end);
  return map.makeGraph(hasRecords);
}

}  // namespace nuvaro::core
