#include "store/graph/graph_growth.h"

#include <algorithm>
#include <map>
#include <set>
#include <tuple>
#include <unordered_set>

#include "core/common/white_space.h"
#include "core/connections/connection_growth.h"
#include "platform/text/trimming.h"
#include "store/graph/connection_reads.h"
#include "store/reader/session_rows.h"

namespace nuvaro::store {
namespace {

using Lines = std::vector<std::pair<std::string, std::string>>;  // segment id, name

// How many of the newest sessions are looked at first for changed speaker
// rows: a host names the speakers of the meetings it records.
constexpr std::int64_t kLikelySessions = 4;

// The most sessions whose spoken lines a commit may replace in the graph
// (each costs a pass over the graph's edges); past them it is built.
constexpr std::size_t kMostReplacedSessions = 16;

// The spoken lines of one session as a build reads them (the first line of
// each named speaker but the user, merges followed one step), by segment id.
// None when two segments of a named speaker share the first time: which one
// a build takes is its own affair.
std::expected<std::optional<Lines>, platform::SqlError> sessionSpokenLines(platform::Connection& connection,
                                                                          const std::string& sessionID) {
  auto named = connection.prepare("SELECT ss.speaker_key, " + speakerNameSQL("ss") +
                                      " AS name FROM session_speakers ss WHERE ss.session_id = ? AND ss.merged_into "
                                      "IS NULL AND ss.speaker_key <> 'self'",
                                  sessionID);
  if (!named) return std::unexpected(named.error());
  std::map<std::string, std::string> names;
  auto readNames = eachRow(*named, [&](const platform::Statement& row) -> std::expected<void, platform::SqlError> {
    auto key = row.text(0);
    if (!key) return std::unexpected(key.error());
    auto name = row.optionalText(1);
    if (!name) return std::unexpected(name.error());
    const std::string shown = name->value_or("");
    const std::string_view cut = platform::trimmed(shown, core::isWhiteSpaceOrLineBreak);
    if (!cut.empty()) names.insert_or_assign(std::move(*key), std::string(cut));
    return {};
  });
  if (!readNames) return std::unexpected(readNames.error());
  Lines lines;
  if (names.empty()) return lines;

  struct First {
    std::int64_t at = 0;
    std::string segmentID;
    bool tied = false;
  };
  std::map<std::string, First> firsts;
  auto segments = connection.prepare("SELECT " + spokenLineKeySQL("t") +
                                         ", t.id, t.started_at FROM transcript_segments t WHERE t.session_id = ? AND "
                                         "t.speaker_role IS NOT 'self'",
                                     sessionID);
  if (!segments) return std::unexpected(segments.error());
  auto readSegments = eachRow(*segments, [&](const platform::Statement& row) -> std::expected<void, platform::SqlError> {
    auto key = row.text(0);
    if (!key) return std::unexpected(key.error());
    if (!names.contains(*key)) return {};
    auto id = row.text(1);
    if (!id) return std::unexpected(id.error());
    auto at = row.int64(2);
    if (!at) return std::unexpected(at.error());
    auto [place, isNew] = firsts.try_emplace(std::move(*key), First{*at, *id, false});
    if (isNew || *at > place->second.at) return {};
    if (*at == place->second.at) {
      place->second.tied = true;
    } else {
      place->second = First{*at, std::move(*id), false};
    }
    return {};
  });
  if (!readSegments) return std::unexpected(readSegments.error());
  for (auto& [key, first] : firsts) {
    if (first.tied) return std::optional<Lines>();
    lines.emplace_back(std::move(first.segmentID), names[key]);
  }
  std::ranges::sort(lines);
  return lines;
}

// The row of one session as a build reads it; none when it has none.
std::expected<std::optional<core::ConnectionSession>, platform::SqlError> sessionRow(platform::Connection& connection,
                                                                                   const std::string& sessionID) {
  using Row = std::optional<core::ConnectionSession>;
  auto statement = connection.prepare("SELECT rowid FROM sessions WHERE id = ?", sessionID);
  if (!statement) return std::unexpected(statement.error());
  auto rowID = statement->fetchOne([](const platform::Statement& row) { return row.int64(0); });
  if (!rowID) return std::unexpected(rowID.error());
  if (!*rowID) return Row();
  auto rows = readConnectionSessionsAfter(connection, **rowID - 1, **rowID);
  if (!rows) return std::unexpected(rows.error());
  if (rows->size() != 1) return Row();
  return Row(std::move(rows->front()));
}

// The ids of the segments up to `upToSeq` that the sessions past the row id
// `afterRowID` hold, read session by session through the segments' session
// index.
std::expected<std::set<std::string>, platform::SqlError> movedSegments(platform::Connection& connection,
                                                                      std::int64_t afterRowID, std::int64_t upToSeq) {
  auto statement = connection.prepare(
      "SELECT t.id FROM sessions s CROSS JOIN transcript_segments t ON t.session_id = s.id WHERE s.rowid > ? AND "
      "t.seq <= ?",
      afterRowID, upToSeq);
  if (!statement) return std::unexpected(statement.error());
  std::set<std::string> ids;
  auto read = eachRow(*statement, [&](const platform::Statement& row) -> std::expected<void, platform::SqlError> {
    auto id = row.text(0);
    if (!id) return std::unexpected(id.error());
    ids.insert(std::move(*id));
    return {};
  });
  if (!read) return std::unexpected(read.error());
  return ids;
}

// The row ids of the note chunks whose text may hold one of `patterns`
// (as NameFinder finds them), sorted: those the chunks' trigram index
// finds each pattern in, which folds more than ASCII capitals, so it finds
// every chunk that holds one and maybe more. None when a pattern is too
// short for the index (under three characters): every chunk may then.
std::expected<std::optional<std::vector<std::int64_t>>, platform::SqlError> chunksThatMayHold(
    platform::Connection& connection, const std::vector<std::string>& patterns) {
  using Rows = std::optional<std::vector<std::int64_t>>;
  std::set<std::int64_t> rows;
  for (const std::string& pattern : patterns) {
    const auto characters = std::ranges::count_if(pattern, [](char byte) { return (byte & 0xC0) != 0x80; });
    if (characters < 3) return Rows();
    // One phrase: the pattern's text as a run of characters, quotes doubled.
    std::string phrase = "\"";
    for (const char byte : pattern) {
      if (byte == '"') phrase.push_back('"');
      phrase.push_back(byte);
    }
    phrase.push_back('"');
    auto statement =
        connection.prepare("SELECT rowid FROM note_chunks_fts WHERE note_chunks_fts MATCH ?", phrase);
    if (!statement) return std::unexpected(statement.error());
    auto read = eachRow(*statement, [&](const platform::Statement& row) -> std::expected<void, platform::SqlError> {
      auto rowID = row.int64(0);
      if (!rowID) return std::unexpected(rowID.error());
      rows.insert(*rowID);
      return {};
    });
    if (!read) return std::unexpected(read.error());
  }
  return Rows(std::vector<std::int64_t>(rows.begin(), rows.end()));
}

}  // namespace

std::expected<BasedGraph, platform::SqlError> buildBasedGraph(platform::Connection& connection,
                                                              ConnectionInputs inputs,
                                                              std::span<platform::Connection* const> beside,
                                                              std::optional<SessionPartSums> sums) {
  GraphBasis basis;
  std::vector<core::SpokenLine> lines;
  auto map = buildConnectionMap(connection, ConnectionBounds{}, &lines, beside);
  if (!map) return std::unexpected(map.error());
  for (core::SpokenLine& line : lines) {
    basis.spokenLines[line.sessionID].emplace_back(std::move(line.segmentID), std::move(line.name));
  }
  lines = {};
  for (auto& [session, kept] : basis.spokenLines) std::ranges::sort(kept);
  if (!sums) {
    sums.emplace();
    for (const auto& [part, kept] : {std::pair(SessionPart::speakers, &sums->speakers),
                                     std::pair(SessionPart::events, &sums->events),
                                     std::pair(SessionPart::noteLinks, &sums->noteLinks)}) {
      auto read = readSessionSums(connection, part);
      if (!read) return std::unexpected(read.error());
      *kept = std::move(*read);
    }
  }
  basis.speakerSums = std::move(sums->speakers);
  basis.eventSums = std::move(sums->events);
  basis.noteLinkSums = std::move(sums->noteLinks);
  auto hasRecords = hasConnectionRecords(connection);
  if (!hasRecords) return std::unexpected(hasRecords.error());
  basis.ledger = map->takeLedger();
  basis.inputs = std::move(inputs);
  core::ConnectionGraph::Parts parts = map->makeGraph(*hasRecords).takeParts();
  core::makeRoomToGrow(parts);
  return BasedGraph{core::ConnectionGraph(std::move(parts)), std::move(basis)};
}

std::expected<std::optional<GraphChanges>, platform::SqlError> readGraphChanges(platform::Connection& connection,
                                                                               const core::ConnectionGraph& graph,
                                                                               const GraphBasis& basis,
                                                                               const ConnectionInputs& now) {
  using Changes = std::optional<GraphChanges>;
  const ConnectionInputs& before = basis.inputs;
  if (now.others != before.others || now.sessionsUpTo > before.lastSessionRowID) return Changes();
  auto appended = segmentsAppendedSince(connection, before, now);
  if (!appended) return std::unexpected(appended.error());
  if (!*appended) return Changes();

  GraphChanges changes;
  changes.inputs = now;
  changes.dropsDerived = now.supersedes != before.supersedes;
  std::set<std::string> touched;  // the sessions whose spoken lines are read again
  std::set<std::string> added;    // the new sessions
  if (now.lastSessionRowID > before.lastSessionRowID) {
    auto rows = readConnectionSessionsAfter(connection, before.lastSessionRowID);
    if (!rows) return std::unexpected(rows.error());
    for (const core::ConnectionSession& session : *rows) {
      touched.insert(session.id);
      added.insert(session.id);
    }
    // A new session may hold segments that were there before it: a split
    // moves the later part of a recording into a new session. A session
    // whose spoken line moved so is read again (the line that went asks for
    // a build); the others keep their first lines.
    auto moved = movedSegments(connection, before.lastSessionRowID, before.lastSeq);
    if (!moved) return std::unexpected(moved.error());
    if (!moved->empty()) {
      for (const auto& [session, lines] : basis.spokenLines) {
        if (std::ranges::any_of(lines, [&](const auto& line) { return moved->contains(line.first); })) {
          touched.insert(session);
        }
      }
    }
    changes.newSessions = std::move(*rows);
  }
  // The old session rows: when they changed, each is set against its node.
  // A row whose start or counterpart changed (a merge or split resets it)
  // has its whole part replaced; one that went has its part removed; a
  // name alone is renamed.
  std::set<std::string> whole;
  if (now.sessionsUpTo != before.lastSessionRowID || now.sessionsUpToRow != before.sessions ||
      now.sessionNamesUpToRow != before.sessionNames) {
    auto rows = readConnectionSessionsAfter(connection, 0, before.lastSessionRowID);
    if (!rows) return std::unexpected(rows.error());
    std::unordered_set<std::string> present;
    present.reserve(rows->size());
    for (core::ConnectionSession& session : *rows) {
      const core::ConnectionNode* node = graph.node(core::sessionNodeID(session.id));
      if (!node) return Changes();
      present.insert(session.id);
      if (node->date != session.startedAt || node->company != session.counterpart) {
        changes.replacedSessions.push_back(std::move(session));
      } else if (node->name != session.title) {
        changes.renamedSessions.emplace_back(session.id, session.title);
      }
    }
    for (const auto& [session, index] : basis.ledger.sessionIndex) {
      if (!present.contains(session)) changes.removedSessions.push_back(session);
    }
    std::ranges::sort(changes.removedSessions);
    for (const core::ConnectionSession& session : changes.replacedSessions) whole.insert(session.id);
    for (const std::string& session : changes.removedSessions) whole.insert(session);
    if (whole.size() > kMostReplacedSessions) return Changes();
    touched.insert(whole.begin(), whole.end());
    // The segments of a session merged away went to the session it was
    // merged into: that one's links and speakers changed, too.
    for (const std::string& session : changes.removedSessions) {
      auto lines = basis.spokenLines.find(session);
      if (lines == basis.spokenLines.end() || lines->second.empty()) continue;
      auto into = connection.prepare("SELECT session_id FROM transcript_segments WHERE id = ?",
                                     lines->second.front().first);
      if (!into) return std::unexpected(into.error());
      auto found = into->fetchOne([](const platform::Statement& row) { return row.text(0); });
      if (!found) return std::unexpected(found.error());
      if (*found) touched.insert(std::move(**found));
    }
  }
  if (now.lastSeq > before.lastSeq) {
    // By seq, not through the session index: the new segments are few.
    auto sessions = connection.prepare("SELECT session_id FROM transcript_segments WHERE seq > ? ORDER BY seq",
                                       before.lastSeq);
    if (!sessions) return std::unexpected(sessions.error());
    auto read = eachRow(*sessions, [&](const platform::Statement& row) -> std::expected<void, platform::SqlError> {
      auto id = row.optionalText(0);
      if (!id) return std::unexpected(id.error());
      if (*id) touched.insert(std::move(**id));
      return {};
    });
    if (!read) return std::unexpected(read.error());
  }
  // The sessions whose rows most likely changed are looked at first: the
  // touched ones and the newest few. When their changes make up the whole
  // change of a sum, no other session's rows changed.
  std::set<std::string> likely = touched;
  if (now.speakers != before.speakers || now.events != before.events || now.noteLinks != before.noteLinks) {
    auto newest = connection.prepare("SELECT id FROM sessions WHERE rowid > ? ORDER BY rowid",
                                     std::max<std::int64_t>(0, before.lastSessionRowID - kLikelySessions));
    if (!newest) return std::unexpected(newest.error());
    auto read = eachRow(*newest, [&](const platform::Statement& row) -> std::expected<void, platform::SqlError> {
      auto id = row.text(0);
      if (!id) return std::unexpected(id.error());
      likely.insert(std::move(*id));
      return {};
    });
    if (!read) return std::unexpected(read.error());
  }
  // The sums of `part` of the sessions whose rows changed, into `sums`:
  // of the likely sessions when their changes make up the whole change,
  // else of every session.
  const auto changedSums = [&](SessionPart part, std::uint64_t was, std::uint64_t is,
                               const std::unordered_map<std::string, std::uint64_t>& kept,
                               std::unordered_map<std::string, std::uint64_t>& sums)
      -> std::expected<void, platform::SqlError> {
    if (was == is) return {};
    std::uint64_t change = 0;
    for (const std::string& session : likely) {
      auto sum = readSessionSums(connection, part, session);
      if (!sum) return std::unexpected(sum.error());
      const std::uint64_t value = sum->contains(session) ? sum->at(session) : 0;
      auto found = kept.find(session);
      const std::uint64_t old = found == kept.end() ? 0 : found->second;
      if (value == old) continue;
      change += value - old;
      sums.insert_or_assign(session, value);
    }
    if (change == is - was) return {};
    auto all = readSessionSums(connection, part);
    if (!all) return std::unexpected(all.error());
    sums.clear();
    for (const auto& [session, sum] : *all) {
      auto found = kept.find(session);
      if (found == kept.end() || found->second != sum) sums.insert_or_assign(session, sum);
    }
    for (const auto& [session, sum] : kept) {
      if (!all->contains(session)) sums.insert_or_assign(session, 0);
    }
    return {};
  };
  if (auto speakers = changedSums(SessionPart::speakers, before.speakers, now.speakers, basis.speakerSums,
                                  changes.speakerSums);
      !speakers) {
    return std::unexpected(speakers.error());
  }
  for (const auto& [session, sum] : changes.speakerSums) touched.insert(session);
  likely.insert(touched.begin(), touched.end());
  // Events and note links are followed where the whole part of a session
  // is replaced (a session merged into or split, its events gone) or a
  // session is new.
  for (const auto& [part, was, is, kept, sums] :
       {std::tuple(SessionPart::events, before.events, now.events, &basis.eventSums, &changes.eventSums),
        std::tuple(SessionPart::noteLinks, before.noteLinks, now.noteLinks, &basis.noteLinkSums,
                   &changes.noteLinkSums)}) {
    if (auto followed = changedSums(part, was, is, *kept, *sums); !followed) {
      return std::unexpected(followed.error());
    }
    for (const auto& [session, sum] : *sums) {
      if (whole.contains(session) || added.contains(session)) continue;
      // A session whose events or links alone changed (merged into, its
      // row as it was) has its whole part replaced, too.
      if (!basis.ledger.sessionIndex.contains(session)) return Changes();
      auto row = sessionRow(connection, session);
      if (!row) return std::unexpected(row.error());
      if (!*row) return Changes();
      std::erase_if(changes.renamedSessions, [&](const auto& renamed) { return renamed.first == session; });
      changes.replacedSessions.push_back(std::move(**row));
      whole.insert(session);
      touched.insert(session);
    }
  }
  if (whole.size() > kMostReplacedSessions) return Changes();
  // A replaced or new session has no events (a build would read them in
  // its own order); its note links are read.
  for (const std::set<std::string>* sessions : {&whole, &added}) {
    for (const std::string& session : *sessions) {
      if (std::ranges::binary_search(changes.removedSessions, session)) {
        changes.spokenLines.insert_or_assign(session, Lines());
        continue;
      }
      auto events = readSessionSums(connection, SessionPart::events, session);
      if (!events) return std::unexpected(events.error());
      if (!events->empty()) return Changes();
      auto links = readSessionNoteLinks(connection, session);
      if (!links) return std::unexpected(links.error());
      if (!links->empty()) changes.noteLinks.insert_or_assign(session, std::move(*links));
    }
  }
  for (const std::string& session : touched) {
    // Segments of a session that has no row are in no build.
    const bool isNew = added.contains(session);
    if (!isNew && !basis.ledger.sessionIndex.contains(session)) continue;
    if (std::ranges::binary_search(changes.removedSessions, session)) continue;
    auto lines = sessionSpokenLines(connection, session);
    if (!lines) return std::unexpected(lines.error());
    if (!*lines) return Changes();
    if (whole.contains(session)) {
      changes.spokenLines.insert_or_assign(session, std::move(**lines));
      continue;
    }
    // Where every line a build had is still there, the new ones are added;
    // else (a line went, moved or was renamed) the session's lines are
    // replaced, for a few sessions of the graph.
    static const Lines kNone;
    auto keptLines = basis.spokenLines.find(session);
    const Lines& kept = keptLines == basis.spokenLines.end() ? kNone : keptLines->second;
    if (std::ranges::includes(**lines, kept)) {
      Lines added;
      std::ranges::set_difference(**lines, kept, std::back_inserter(added));
      for (auto& [segment, name] : added) changes.newLines.push_back({session, std::move(name), std::move(segment)});
    } else {
      if (changes.replacedLines.size() >= kMostReplacedSessions) return Changes();
      changes.replacedLines.push_back(session);
    }
    changes.spokenLines.insert_or_assign(session, std::move(**lines));
  }
  return Changes(std::move(changes));
}

std::expected<bool, platform::SqlError> applyGraphChanges(platform::Connection& connection, GraphChanges changes,
                                                          core::ConnectionGraph::Parts& graph, GraphBasis& basis) {
  // The lines of every session as they are now: read again, or as kept;
  // a session's events read when asked for.
  std::optional<platform::SqlError> failed;
  core::ConnectionGrowth::Reads reads{
      [&](std::string_view session) -> const Lines* {
        const std::string id(session);
        if (auto read = changes.spokenLines.find(id); read != changes.spokenLines.end()) return &read->second;
        if (auto kept = basis.spokenLines.find(id); kept != basis.spokenLines.end()) return &kept->second;
        return nullptr;
      },
      [&](std::string_view session) -> std::optional<std::vector<core::EventName>> {
        auto names = readSessionEventNames(connection, session);
        if (names) return std::move(*names);
        failed = names.error();
        return std::nullopt;
      }};
  core::ConnectionGrowth growth(graph, basis.ledger, reads);
  // What a refusal reads as: a build, or the read that failed.
  auto refused = [&]() -> std::expected<bool, platform::SqlError> {
    if (failed) return std::unexpected(*failed);
    return false;
  };
  for (const auto& [id, name] : changes.renamedSessions) {
    if (!growth.renameSession(id, name)) return refused();
  }
  static const std::vector<core::NoteLinkRow> kNoLinks;
  const auto linksOf = [&](const std::string& session) -> const std::vector<core::NoteLinkRow>& {
    auto found = changes.noteLinks.find(session);
    return found == changes.noteLinks.end() ? kNoLinks : found->second;
  };
  std::vector<std::string> replaced;
  for (const core::ConnectionSession& session : changes.replacedSessions) replaced.push_back(session.id);
  if (!growth.takeOutSessions(replaced, changes.removedSessions)) return refused();
  for (const core::ConnectionSession& session : changes.replacedSessions) {
    if (!growth.putInSession(session, changes.spokenLines.at(session.id), linksOf(session.id))) return refused();
  }
  for (const core::ConnectionSession& session : changes.newSessions) {
    if (!growth.addSession(session) || !growth.addLinks(session.id, linksOf(session.id))) return refused();
  }
  for (const core::SpokenLine& line : changes.newLines) {
    if (!growth.addSpeaker(line)) return refused();
  }
  static const Lines kNone;
  for (const std::string& session : changes.replacedLines) {
    auto kept = basis.spokenLines.find(session);
    if (!growth.replaceSpokenLines(session, kept == basis.spokenLines.end() ? kNone : kept->second,
                                   changes.spokenLines.at(session))) {
      return refused();
    }
  }
  // New names the notes may hold: the pieces that may hold them are searched.
  if (growth.needsNoteSearch()) {
    auto rows = chunksThatMayHold(connection, growth.noteSearchPatterns());
    if (!rows) return std::unexpected(rows.error());
    const auto search = [&](core::NotePiece piece) { growth.searchNotePiece(piece); };
    auto searched = *rows ? eachNotePieceOfRows(connection, **rows, search) : eachNotePiece(connection, search);
    if (!searched) return std::unexpected(searched.error());
  }
  growth.finish();
  keepGraphChanges(std::move(changes), basis);
  return true;
}

void keepGraphChanges(GraphChanges changes, GraphBasis& basis) {
  for (auto& [session, lines] : changes.spokenLines) {
    if (lines.empty()) {
      basis.spokenLines.erase(session);
    } else {
      basis.spokenLines.insert_or_assign(session, std::move(lines));
    }
  }
  for (const auto& [sums, kept] : {std::pair(&changes.speakerSums, &basis.speakerSums),
                                   std::pair(&changes.eventSums, &basis.eventSums),
                                   std::pair(&changes.noteLinkSums, &basis.noteLinkSums)}) {
    for (const auto& [session, sum] : *sums) {
      if (sum == 0) {
        kept->erase(session);
      } else {
        kept->insert_or_assign(session, sum);
      }
    }
  }
  basis.inputs = std::move(changes.inputs);
}

}  // namespace nuvaro::store
