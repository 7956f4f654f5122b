#include "store/graph/graph_growth.h"

#include <algorithm>
#include <map>
#include <set>

#include "core/common/white_space.h"
#include "core/connections/connection_growth.h"
#include "platform/text/trimming.h"
#include "store/graph/connection_reads.h"
#include "store/reader/session_rows.h"

namespace nuvaro::store {
namespace {

using Lines = std::vector<std::pair<std::string, std::string>>;  // segment id, name

template <class Take>
std::expected<void, platform::SqlError> eachRow(platform::Statement& statement, Take&& take) {
  while (true) {
    auto ready = statement.step();
    if (!ready) return std::unexpected(ready.error());
    if (!*ready) return {};
    if (auto taken = take(statement); !taken) return std::unexpected(taken.error());
  }
}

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

template <class... Vs>
std::expected<bool, platform::SqlError> exists(platform::Connection& connection, std::string_view sql,
                                               const Vs&... arguments) {
  auto statement = connection.prepare(sql, arguments...);
  if (!statement) return std::unexpected(statement.error());
  auto row = statement->fetchOne([](const platform::Statement& found) { return found.int64(0); });
  if (!row) return std::unexpected(row.error());
  return row->value_or(0) != 0;
}

}  // namespace

std::expected<BasedGraph, platform::SqlError> buildBasedGraph(platform::Connection& connection,
                                                              ConnectionInputs inputs) {
  GraphBasis basis;
  std::vector<core::SpokenLine> lines;
  auto map = buildConnectionMap(connection, ConnectionBounds{}, &lines);
  if (!map) return std::unexpected(map.error());
  for (core::SpokenLine& line : lines) {
    basis.spokenLines[line.sessionID].emplace_back(std::move(line.segmentID), std::move(line.name));
  }
  lines = {};
  for (auto& [session, kept] : basis.spokenLines) std::ranges::sort(kept);
  auto sums = readSpeakerSums(connection);
  if (!sums) return std::unexpected(sums.error());
  basis.speakerSums = std::move(*sums);
  auto hasRecords = hasConnectionRecords(connection);
  if (!hasRecords) return std::unexpected(hasRecords.error());
  basis.ledger = map->takeLedger();
  basis.inputs = std::move(inputs);
  return BasedGraph{map->makeGraph(*hasRecords), std::move(basis)};
}

std::expected<std::optional<GraphChanges>, platform::SqlError> readGraphChanges(platform::Connection& connection,
                                                                               const core::ConnectionGraph& graph,
                                                                               const GraphBasis& basis,
                                                                               const ConnectionInputs& now) {
  using Changes = std::optional<GraphChanges>;
  const ConnectionInputs& before = basis.inputs;
  // Old session rows as they were: only rows added after them, and names.
  if (now.others != before.others || now.sessionsUpTo != before.lastSessionRowID ||
      now.sessionsUpToRow != before.sessions) {
    return Changes();
  }
  auto appended = segmentsOnlyAppended(connection, before, now);
  if (!appended) return std::unexpected(appended.error());
  if (!*appended) return Changes();

  GraphChanges changes;
  changes.inputs = now;
  std::set<std::string> touched;  // the sessions whose spoken lines are read again
  if (now.lastSessionRowID > before.lastSessionRowID) {
    auto added = readConnectionSessionsAfter(connection, before.lastSessionRowID);
    if (!added) return std::unexpected(added.error());
    for (const core::ConnectionSession& session : *added) {
      // Links and events made for a session before its row: a build reads them.
      auto linked = exists(connection,
                           "SELECT EXISTS (SELECT 1 FROM note_links WHERE session_id = ?1) OR EXISTS (SELECT 1 FROM "
                           "events WHERE session_id = ?1)",
                           session.id);
      if (!linked) return std::unexpected(linked.error());
      if (*linked) return Changes();
      touched.insert(session.id);
    }
    changes.newSessions = std::move(*added);
  }
  if (now.sessionNamesUpToRow != before.sessionNames) {
    auto names = connection.prepare(
        "SELECT id, COALESCE(title, primary_app_name, '') FROM sessions WHERE rowid <= ? ORDER BY rowid",
        before.lastSessionRowID);
    if (!names) return std::unexpected(names.error());
    bool unknown = false;
    auto read = eachRow(*names, [&](const platform::Statement& row) -> std::expected<void, platform::SqlError> {
      auto id = row.text(0);
      if (!id) return std::unexpected(id.error());
      auto name = row.text(1);
      if (!name) return std::unexpected(name.error());
      const core::ConnectionNode* node = graph.node(core::sessionNodeID(*id));
      if (!node) unknown = true;
      if (node && node->name != *name) changes.renamedSessions.emplace_back(std::move(*id), std::move(*name));
      return {};
    });
    if (!read) return std::unexpected(read.error());
    if (unknown) return Changes();
  }
  if (now.lastSeq > before.lastSeq) {
    auto sessions = connection.prepare(
        "SELECT DISTINCT session_id FROM transcript_segments WHERE seq > ? AND session_id IS NOT NULL", before.lastSeq);
    if (!sessions) return std::unexpected(sessions.error());
    auto read = eachRow(*sessions, [&](const platform::Statement& row) -> std::expected<void, platform::SqlError> {
      auto id = row.text(0);
      if (!id) return std::unexpected(id.error());
      touched.insert(std::move(*id));
      return {};
    });
    if (!read) return std::unexpected(read.error());
  }
  if (now.speakers != before.speakers) {
    auto sums = readSpeakerSums(connection);
    if (!sums) return std::unexpected(sums.error());
    for (const auto& [session, sum] : *sums) {
      auto kept = basis.speakerSums.find(session);
      if (kept == basis.speakerSums.end() || kept->second != sum) touched.insert(session);
    }
    for (const auto& [session, sum] : basis.speakerSums) {
      if (!sums->contains(session)) touched.insert(session);
    }
    changes.speakerSums = std::move(*sums);
  }
  for (const std::string& session : touched) {
    // Segments of a session that has no row are in no build.
    const bool isNew = std::ranges::any_of(changes.newSessions,
                                           [&](const core::ConnectionSession& added) { return added.id == session; });
    if (!isNew && !basis.ledger.sessionIndex.contains(session)) continue;
    auto lines = sessionSpokenLines(connection, session);
    if (!lines) return std::unexpected(lines.error());
    if (!*lines) return Changes();
    // A line a build had is still there: a line that went or moved asks
    // for a build; the new ones are added.
    static const Lines kNone;
    auto keptLines = basis.spokenLines.find(session);
    const Lines& kept = keptLines == basis.spokenLines.end() ? kNone : keptLines->second;
    if (!std::ranges::includes(**lines, kept)) return Changes();
    Lines added;
    std::ranges::set_difference(**lines, kept, std::back_inserter(added));
    for (auto& [segment, name] : added) changes.newLines.push_back({session, std::move(name), std::move(segment)});
    changes.spokenLines.insert_or_assign(session, std::move(**lines));
  }
  return Changes(std::move(changes));
}

bool applyGraphChanges(GraphChanges changes, core::ConnectionGraph::Parts& graph, GraphBasis& basis) {
  core::ConnectionGrowth growth(graph, basis.ledger);
  for (const auto& [id, name] : changes.renamedSessions) {
    if (!growth.renameSession(id, name)) return false;
  }
  for (const core::ConnectionSession& session : changes.newSessions) {
    if (!growth.addSession(session)) return false;
  }
  for (const core::SpokenLine& line : changes.newLines) {
    if (!growth.addSpeaker(line)) return false;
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
  if (changes.speakerSums) basis.speakerSums = std::move(*changes.speakerSums);
  basis.inputs = std::move(changes.inputs);
}

}  // namespace nuvaro::store
