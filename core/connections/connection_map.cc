#include "core/connections/connection_map.h"

#include <algorithm>
#include <array>
#include <set>
#include <tuple>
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
// The least nodes per thread that sorts them.
constexpr std::size_t kSortedPerThread = 8192;

// The kinds of a line's end, in its top two bits, and its number below.
constexpr std::uint32_t kEndNumberBits = 30;
constexpr std::uint32_t kEntityEnd = 0u << kEndNumberBits;
constexpr std::uint32_t kSessionEnd = 1u << kEndNumberBits;
constexpr std::uint32_t kNoteEnd = 2u << kEndNumberBits;
constexpr std::uint32_t kEndNumber = (1u << kEndNumberBits) - 1;

constexpr std::uint32_t entityEnd(std::int32_t number) { return kEntityEnd | static_cast<std::uint32_t>(number); }
constexpr std::uint32_t sessionEnd(std::int32_t index) { return kSessionEnd | static_cast<std::uint32_t>(index); }
constexpr std::uint32_t noteEnd(std::size_t number) { return kNoteEnd | static_cast<std::uint32_t>(number); }

// A 64-bit mix of a line's ends and kind, spread over all bits, so that the
// table's low bits pick a place.
std::uint64_t lineHash(std::uint32_t from, std::uint32_t to, ConnectionEdge::Kind kind) {
  std::uint64_t value = (static_cast<std::uint64_t>(from) << 32 | to) ^
                        (static_cast<std::uint64_t>(kind) * 0x9E3779B97F4A7C15ull);
  value ^= value >> 30;
  value *= 0xBF58476D1CE4E5B9ull;
  value ^= value >> 27;
  value *= 0x94D049BB133111EBull;
  return value ^ (value >> 31);
}

// Where a name read as `kind` (a person's with the company `company`) is
// kept among the names' uses.
std::uint64_t nameUseKey(std::int32_t name, EntityKind kind, std::int32_t company) {
  return static_cast<std::uint64_t>(static_cast<std::uint32_t>(name)) << 32 |
         static_cast<std::uint64_t>(static_cast<std::uint32_t>(company + 1)) << 2 |
         static_cast<std::uint64_t>(kind);
}

}  // namespace

std::string sessionNodeID(std::string_view sessionID) { return "session:" + std::string(sessionID); }

std::string noteNodeID(const platform::UUID& noteID) { return "note:" + noteID.text(); }

ConnectionMap::Line& ConnectionMap::lineOf(const LineKey& key) {
  const auto [position, isNew] =
      lineTable_.findOrAdd(lineHash(key.from, key.to, key.kind), static_cast<std::uint32_t>(lines_.size()),
                           [&](std::uint32_t held) { return lines_[held].key == key; });
  if (isNew) lines_.push_back({key, {}});
  return lines_[position].line;
}

void ConnectionMap::addPiece(LineKey key, Evidence piece) {
  Line& line = lineOf(key);
  ++line.count;
  // What falls beyond the five never comes back.
  keepNewestPiece(line.newest, std::move(piece));
}

void ConnectionMap::addMemberPiece(std::int32_t entity, const Evidence& piece, bool spoke) {
  EntitySlot& slot = entitySlots_[static_cast<std::size_t>(entity)];
  if (slot.company < 0 || piece.session < 0) return;
  // A spoken line's piece replaces what is there, a mention's only fills an
  // empty place; the spoken lines all come before the mentions.
  auto& bySession = slot.members;
  if (spoke) {
    bySession.insert_or_assign(piece.session, piece);
  } else {
    bySession.try_emplace(piece.session, piece);
  }
}

const ConnectionSession* ConnectionMap::sessionOf(std::string_view sessionID, std::int32_t& index) const {
  const auto found = sessionTable_.find(std::hash<std::string_view>{}(sessionID),
                                        [&](std::uint32_t held) { return sessions_[held].id == sessionID; });
  if (!found) return nullptr;
  index = static_cast<std::int32_t>(*found);
  return &sessions_[*found];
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

std::int32_t ConnectionMap::nameOf(std::string_view name) {
  const auto [position, isNew] =
      nameTable_.findOrAdd(std::hash<std::string_view>{}(name), static_cast<std::uint32_t>(names_.size()),
                           [&](std::uint32_t held) { return names_[held].name == name; });
  if (isNew) names_.push_back({std::string(name), connectionKey(name)});
  return static_cast<std::int32_t>(position);
}

std::int32_t ConnectionMap::addEntity(EntityKind kind, std::string_view name, std::int32_t session) {
  // A few names recur in many rows: each is normalised once, and the entity
  // and spelling it is under a kind (and a person's company) found once.
  const std::int32_t company =
      kind == EntityKind::person ? sessionCompanies_[static_cast<std::size_t>(session)] : -1;
  NameUse& use = nameUses_[nameUseKey(nameOf(name), kind, company)];
  if (!use.sessions) {
    // Each key is taken at once: a name added later may move the others.
    auto made = entityIDWithKeys(
        kind, name, sessions_[static_cast<std::size_t>(session)].counterpart,
        [this](std::string_view text) -> const std::string& { return names_[static_cast<std::size_t>(nameOf(text))].key; });
    auto [place, isNew] = entities_.try_emplace(made.id);
    if (isNew) {
      place->second.kind = kind;
      place->second.companyKey = std::move(made.companyKey);
      entityNumbers_.emplace(made.id, static_cast<std::int32_t>(entitySlots_.size()));
      entitySlots_.push_back({&place->first, &place->second, company, nullptr, {}});
    }
    auto& spellings = place->second.spellings;
    auto spelling = spellings.find(name);
    if (spelling == spellings.end()) spelling = spellings.try_emplace(std::string(name)).first;
    use.entity = entityNumbers_.find(made.id)->second;
    use.sessions = &spelling->second;
  }
  use.sessions->push_back(session);
  return use.entity;
}

void ConnectionMap::reserve(std::size_t sessions, std::size_t spokenLines, std::size_t eventNames) {
  sessions_.reserve(sessions_.size() + sessions);
  sessionCompanies_.reserve(sessionCompanies_.size() + sessions);
  sessionTable_.reserve(sessions_.size() + sessions);
  // Each row adds at most one line of its own; the memberOf lines come on
  // top, as the lists grow.
  const std::size_t lines = lines_.size() + sessions + spokenLines + eventNames;
  lines_.reserve(lines);
  lineTable_.reserve(lines);
}

void ConnectionMap::addSession(ConnectionSession session) {
  const auto [position, isNew] =
      sessionTable_.findOrAdd(std::hash<std::string_view>{}(session.id), static_cast<std::uint32_t>(sessions_.size()),
                              [&](std::uint32_t held) { return sessions_[held].id == session.id; });
  const auto index = static_cast<std::int32_t>(position);
  if (isNew) {
    sessions_.push_back(std::move(session));
    sessionCompanies_.push_back(-1);
  } else {
    sessions_[position] = std::move(session);
    sessionCompanies_[position] = -1;
  }
  const ConnectionSession& added = sessions_[position];
  if (!added.counterpart) return;
  const std::int32_t company = addEntity(EntityKind::company, *added.counterpart, index);
  sessionCompanies_[position] = company;
  addPiece({entityEnd(company), sessionEnd(index), ConnectionEdge::Kind::counterpart},
           {index, added.startedAt, std::nullopt, std::nullopt, std::nullopt, std::nullopt});
}

void ConnectionMap::addSpeaker(const SpokenLine& spoken) {
  std::int32_t index = -1;
  const ConnectionSession* session = sessionOf(spoken.sessionID, index);
  if (!session) return;
  const std::int32_t person = addEntity(EntityKind::person, spoken.name, index);
  Evidence piece{index, session->startedAt, SharedText(spoken.segmentID), std::nullopt, std::nullopt, std::nullopt};
  addMemberPiece(person, piece, true);
  addPiece({entityEnd(person), sessionEnd(index), ConnectionEdge::Kind::spoke}, std::move(piece));
}

void ConnectionMap::addEventEntity(const EventName& name) {
  std::int32_t index = -1;
  const ConnectionSession* session = sessionOf(name.sessionID, index);
  if (!session) return;
  const std::int32_t entity = addEntity(name.kind, name.name, index);
  const auto kind = name.kind == EntityKind::project ? ConnectionEdge::Kind::project : ConnectionEdge::Kind::mentioned;
  // An event's names come one after another: their pieces share its texts.
  if (!lastEvent_ || lastEvent_->first.view() != name.eventID ||
      lastEvent_->second.has_value() != name.segmentID.has_value() ||
      (name.segmentID && lastEvent_->second->view() != *name.segmentID)) {
    lastEvent_.emplace(SharedText(name.eventID),
                       name.segmentID ? std::optional(SharedText(*name.segmentID)) : std::nullopt);
  }
  Evidence piece{index, session->startedAt, lastEvent_->second, lastEvent_->first, std::nullopt, std::nullopt};
  EntitySlot& slot = entitySlots_[static_cast<std::size_t>(entity)];
  if (!slot.namedEvents) slot.namedEvents = &namedEvents_[*slot.id];
  slot.namedEvents->push_back(*piece.eventID);
  if (kind == ConnectionEdge::Kind::mentioned) addMemberPiece(entity, piece, false);
  addPiece({entityEnd(entity), sessionEnd(index), kind}, std::move(piece));
}

void ConnectionMap::finishEntities() {
  for (std::size_t number = 0; number < entitySlots_.size(); ++number) {
    EntitySlot& slot = entitySlots_[number];
    if (slot.members.empty()) continue;
    std::vector<std::int32_t>& sessions = memberSessions_[*slot.id];
    const LineKey key{entityEnd(static_cast<std::int32_t>(number)), entityEnd(slot.company),
                      ConnectionEdge::Kind::memberOf};
    for (auto& [session, piece] : slot.members) {
      sessions.push_back(session);
      addPiece(key, std::move(piece));
    }
    slot.members = {};
  }
}

ConnectionLedger ConnectionMap::takeLedger() {
  std::unordered_map<std::string, std::int32_t> sessionIndex;
  sessionIndex.reserve(sessions_.size());
  for (std::size_t index = 0; index < sessions_.size(); ++index) {
    sessionIndex.emplace(sessions_[index].id, static_cast<std::int32_t>(index));
  }
  ConnectionLedger ledger{entities_, std::move(sessionIndex), static_cast<std::int32_t>(sessions_.size()),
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
    if (!session) continue;
    auto note = byID.find(link.noteID);
    if (note == byID.end()) continue;
    addPiece({noteEnd(note->second), sessionEnd(index), ConnectionEdge::Kind::linked},
             {index, link.attachedAt.value_or(session->startedAt), std::nullopt, std::nullopt, link.noteID,
              std::nullopt});
  }

  // Every spelling variant is one pattern; a pattern's number leads back to
  // its entity.
  std::vector<std::string> patterns;
  std::vector<std::int32_t> patternEntity;
  for (const auto& [id, spellings] : nameSpellings()) {
    addNotePatterns(spellings, entityNumbers_.find(id)->second, patterns, patternEntity);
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
  // Each entity once.
  std::ranges::sort(found);
  found.erase(std::ranges::unique(found).begin(), found.end());
  return found;
}

void ConnectionMap::addFoundNames(const NotePiece& piece, const FoundNames& found) {
  if (!noteSearch_ || found.empty()) return;
  auto note = noteSearch_->byID.find(piece.noteID);
  if (note == noteSearch_->byID.end()) return;
  const platform::Date at = platform::dateFromMillisecondsSince1970(noteSearch_->notes[note->second].updatedAt);
  for (const std::int32_t entity : found) {
    addPiece({noteEnd(note->second), entityEnd(entity), ConnectionEdge::Kind::named},
             {-1, at, std::nullopt, std::nullopt, piece.noteID, piece.chunkID});
  }
}

void ConnectionMap::endNotes(std::optional<std::int64_t> start, std::optional<std::int64_t> end) {
  if (!noteSearch_) return;
  const std::vector<NoteRow> notes = std::move(noteSearch_->notes);
  const std::unordered_map<platform::UUID, std::size_t> byID = std::move(noteSearch_->byID);
  noteSearch_.reset();
  // The notes with a line of their own: linked to a session or naming a name.
  std::vector<bool> withLine(notes.size(), false);
  for (const LineEntry& entry : lines_) {
    const LineKey& key = entry.key;
    if (key.kind == ConnectionEdge::Kind::linked || key.kind == ConnectionEdge::Kind::named) {
      withLine[key.from & kEndNumber] = true;
    }
  }
  // A note read twice is the last of its rows that makes a node.
  notes_.assign(notes.size(), std::nullopt);
  for (const NoteRow& note : notes) {
    const std::size_t number = byID.find(note.id)->second;
    const bool inPeriod = (!start || note.updatedAt >= *start) && (!end || note.updatedAt < *end);
    if (!inPeriod && !withLine[number]) continue;
    notes_[number] = ConnectionNode{noteNodeID(note.id), ConnectionNode::Kind::note(), note.title,
                                    platform::dateFromMillisecondsSince1970(note.updatedAt), std::nullopt,
                                    note.kind, std::nullopt, note.id};
  }
}

namespace {

// Sorts `texts` by their texts. A long list is sorted by the first eight
// bytes of each, held beside it, and only equal ones by their whole texts,
// so that a comparison seldom reads a text where it lies.
void sortByText(std::vector<SharedText>& texts) {
  constexpr std::size_t kShortList = 32;
  if (texts.size() < kShortList) {
    std::ranges::sort(texts, {}, &SharedText::view);
    return;
  }
  struct Keyed {
    std::uint64_t prefix;  // the first eight bytes, the first highest, zeros past the end
    std::uint32_t position;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(texts.size());
  for (std::size_t position = 0; position < texts.size(); ++position) {
    const std::string_view text = texts[position].view();
    std::uint64_t prefix = 0;
    for (std::size_t at = 0; at < 8; ++at) {
      prefix = prefix << 8 | (at < text.size() ? static_cast<std::uint8_t>(text[at]) : 0u);
    }
    keyed.push_back({prefix, static_cast<std::uint32_t>(position)});
  }
  std::ranges::sort(keyed, [&](const Keyed& a, const Keyed& b) {
    if (a.prefix != b.prefix) return a.prefix < b.prefix;
    return texts[a.position].view() < texts[b.position].view();
  });
  std::vector<SharedText> sorted;
  sorted.reserve(texts.size());
  for (const Keyed& item : keyed) sorted.push_back(std::move(texts[item.position]));
  texts = std::move(sorted);
}

ConnectionNode sessionNode(ConnectionSession session) {
  std::string id = sessionNodeID(session.id);
  return ConnectionNode{std::move(id),          ConnectionNode::Kind::session(), std::move(session.title),
                        session.startedAt,      std::move(session.counterpart),  std::nullopt,
                        std::move(session.id),  std::nullopt};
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
  // Most entities are read under one spelling, which is then the choice.
  if (entity.spellings.size() == 1) return entity.spellings.begin()->first;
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
  std::size_t noteCount = 0;
  for (const std::optional<ConnectionNode>& note : notes_) noteCount += note ? 1 : 0;
  const std::size_t nodeCount = entitySlots_.size() + sessions_.size() + noteCount;
  nodes.reserve(nodeCount + nodeCount / 64 + 64);
  // Each shown name is chosen once, for the entity and for its people.
  std::vector<std::string> shownNames;
  shownNames.reserve(entitySlots_.size());
  for (const EntitySlot& slot : entitySlots_) shownNames.push_back(entityDisplayName(*slot.entity));
  for (std::size_t number = 0; number < entitySlots_.size(); ++number) {
    const EntitySlot& slot = entitySlots_[number];
    std::optional<std::string> company;
    if (slot.company >= 0) company = shownNames[static_cast<std::size_t>(slot.company)];
    nodes.push_back(ConnectionNode{*slot.id, ConnectionNode::Kind::ofEntity(slot.entity->kind),
                                   shownNames[number], std::nullopt, std::move(company), std::nullopt,
                                   std::nullopt, std::nullopt});
  }
  shownNames = {};
  // Each session's id and title are made once and shared by its pieces,
  // and so is each title that many sessions have.
  lastEvent_.reset();
  std::vector<std::pair<SharedText, SharedText>> sessionTexts;
  sessionTexts.reserve(sessions_.size());
  {
    PositionTable titles;
    titles.reserve(sessions_.size());
    for (const ConnectionSession& session : sessions_) {
      const std::string_view title = session.title;
      const auto [first, isNew] =
          titles.findOrAdd(std::hash<std::string_view>{}(title), static_cast<std::uint32_t>(sessionTexts.size()),
                           [&](std::uint32_t held) { return sessionTexts[held].second.view() == title; });
      sessionTexts.emplace_back(SharedText(session.id), isNew ? SharedText(title) : sessionTexts[first].second);
    }
  }
  for (ConnectionSession& session : sessions_) nodes.push_back(sessionNode(std::move(session)));
  // Each line's end as the position of its node in `nodes`; a note without
  // a node has none.
  constexpr std::uint32_t kNoNode = ~std::uint32_t{0};
  const auto sessionsFrom = static_cast<std::uint32_t>(entitySlots_.size());
  std::vector<std::uint32_t> notePlaces(notes_.size(), kNoNode);
  for (std::size_t number = 0; number < notes_.size(); ++number) {
    if (!notes_[number]) continue;
    notePlaces[number] = static_cast<std::uint32_t>(nodes.size());
    nodes.push_back(std::move(*notes_[number]));
  }

  // What the nodes were made from goes now, so the edges can take its place.
  names_ = {};
  nameTable_ = {};
  nameUses_ = {};
  entitySlots_ = {};
  entityNumbers_ = {};
  entities_ = {};
  sessions_ = {};
  sessionCompanies_ = {};
  sessionTable_ = {};
  notes_ = {};
  lineTable_ = {};
  // Sorted through their positions, so only the nodes' ids move while
  // sorting, then put in place, so no second list of nodes is made.
  std::vector<std::uint32_t> nodeOrder = stableOrder(
      nodes.size(), [&](std::uint32_t a, std::uint32_t b) { return nodes[a].id < nodes[b].id; },
      buildParts(nodes.size(), kSortedPerThread));
  // No two nodes have equal ids, so the place of a node in the sorted list
  // ranks its id among all: the edges are sorted by those ranks, with no
  // text compared.
  std::vector<std::uint32_t> rank(nodes.size());
  for (std::size_t place = 0; place < nodeOrder.size(); ++place) rank[nodeOrder[place]] = static_cast<std::uint32_t>(place);
  applyOrder(nodes, std::move(nodeOrder));
  auto rankOf = [&](End end) -> std::uint32_t {
    const std::uint32_t number = end & kEndNumber;
    switch (end & ~kEndNumber) {
      case kEntityEnd:
        return rank[number];
      case kSessionEnd:
        return rank[sessionsFrom + number];
      default:
        return notePlaces[number] == kNoNode ? kNoNode : rank[notePlaces[number]];
    }
  };

  // Equal ends are ordered by the kinds' texts, ranked once here.
  std::array<std::uint32_t, kAllConnectionEdgeKinds.size()> textRank{};
  for (ConnectionEdge::Kind kind : kAllConnectionEdgeKinds) {
    textRank[static_cast<std::size_t>(kind)] = static_cast<std::uint32_t>(connectionEdgeKindOrder(kind));
  }
  // The lines whose both ends are nodes, in edge order: by from, to and kind.
  struct Placed {
    std::uint64_t ends;  // the rank of from, then of to
    std::uint32_t kind;  // the rank of the kind's text
    std::uint32_t line;
  };
  std::vector<Placed> placed;
  placed.reserve(lines_.size());
  for (std::size_t index = 0; index < lines_.size(); ++index) {
    const LineKey& key = lines_[index].key;
    const std::uint32_t from = rankOf(key.from);
    const std::uint32_t to = rankOf(key.to);
    if (from == kNoNode || to == kNoNode) continue;
    placed.push_back({static_cast<std::uint64_t>(from) << 32 | to, textRank[static_cast<std::size_t>(key.kind)],
                      static_cast<std::uint32_t>(index)});
  }
  rank = {};
  notePlaces = {};
  // No two lines have equal ends and kind, so no order among equals is left
  // to the sort.
  std::ranges::sort(placed, [](const Placed& a, const Placed& b) {
    return a.ends != b.ends ? a.ends < b.ends : a.kind < b.kind;
  });

  auto evidence = [&](Evidence&& piece) {
    ConnectionEvidence result;
    if (piece.session >= 0) {
      const auto& [id, title] = sessionTexts[static_cast<std::size_t>(piece.session)];
      result.sessionID = id;
      result.sessionTitle = title;
    }
    result.at = piece.at;
    result.segmentID = std::move(piece.segmentID);
    result.eventID = std::move(piece.eventID);
    result.noteID = piece.noteID;
    result.chunkID = piece.chunkID;
    return result;
  };
  std::vector<ConnectionEdge> edges;
  // With room for a kept graph to grow by a few edges.
  edges.reserve(lines_.size() + lines_.size() / 64 + 64);
  edges.resize(placed.size());
  // The edges' order by `to`, equal ends in edge order: counted by the
  // rank of `to`, then placed; and each line's place among the edges.
  std::vector<std::uint32_t> toOrder(placed.size());
  std::vector<std::uint32_t> toStart(nodes.size() + 1, 0);
  std::vector<std::uint32_t> edgeOfLine(lines_.size(), kNoNode);
  for (std::size_t index = 0; index < placed.size(); ++index) {
    ++toStart[static_cast<std::uint32_t>(placed[index].ends) + 1];
    edgeOfLine[placed[index].line] = static_cast<std::uint32_t>(index);
  }
  for (std::size_t to = 1; to < toStart.size(); ++to) toStart[to] += toStart[to - 1];
  for (std::size_t index = 0; index < placed.size(); ++index) {
    toOrder[toStart[static_cast<std::uint32_t>(placed[index].ends)]++] = static_cast<std::uint32_t>(index);
  }
  // The lines are taken in the order they were made, as their pieces lie
  // in memory, each edge put in its place.
  for (std::size_t index = 0; index < lines_.size(); ++index) {
    const std::uint32_t place = edgeOfLine[index];
    if (place == kNoNode) continue;
    Line& line = lines_[index].line;
    ConnectionEdge& edge = edges[place];
    edge.kind = lines_[index].key.kind;
    edge.count = line.count;
    edge.evidence.reserve(line.newest.size());
    for (Evidence& piece : line.newest) edge.evidence.push_back(evidence(std::move(piece)));
    // The line's pieces go as its edge is made, so the map's memory goes
    // down while the graph's goes up.
    line.newest = {};
  }
  lines_ = {};
  edgeOfLine = {};
  // The ends' ids are copied in the order of the nodes they name, so that
  // each node is read while it is at hand: `from` in edge order, `to` in
  // the edges' order by `to`.
  for (std::size_t place = 0; place < placed.size(); ++place) edges[place].from = nodes[placed[place].ends >> 32].id;
  for (const std::uint32_t place : toOrder) edges[place].to = nodes[static_cast<std::uint32_t>(placed[place].ends)].id;
  placed = {};
  toStart = {};

  ConnectionGraph::NamedEvents namedEvents = std::move(namedEvents_);
  namedEvents_ = {};
  for (auto& [id, events] : namedEvents) {
    sortByText(events);
    events.erase(std::ranges::unique(events).begin(), events.end());
    events.shrink_to_fit();
  }
  return ConnectionGraph(ConnectionGraph::Parts{std::move(nodes), std::move(edges), hasRecords, std::move(namedEvents),
                                                {}, std::move(toOrder)});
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
