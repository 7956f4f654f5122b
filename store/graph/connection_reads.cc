#include "store/graph/connection_reads.h"

#include <functional>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "core/common/white_space.h"
#include "platform/tasks/ordered_batches.h"
#include "platform/text/trimming.h"
#include "platform/time/date.h"
#include "platform/uuid/uuid.h"
#include "store/reader/session_rows.h"
#include "store/reader/sql_arguments.h"

namespace nuvaro::store {
namespace {

// The threads that search note texts for names beside the reading one, and
// the text handed to one of them at a time.
constexpr std::size_t kNoteSearchWorkers = 4;
constexpr std::size_t kNoteSearchBatchBytes = 256 * 1024;

constexpr std::string_view kPeriodCondition =
    "(? IS NULL OR s.started_at >= ?) AND (? IS NULL OR s.started_at < ?)";

std::string_view trimmedName(std::string_view text) { return platform::trimmed(text, core::isWhiteSpaceOrLineBreak); }

// Prepares `sql` with the period condition's four arguments bound.
std::expected<platform::Statement, platform::SqlError> periodStatement(platform::Connection& connection,
                                                                      const std::string& sql,
                                                                      const ConnectionBounds& bounds) {
  auto statement = connection.prepare(sql);
  if (!statement) return statement;
  const auto arguments = periodArguments(bounds);
  for (std::size_t index = 0; index < arguments.size(); ++index) {
    if (auto bound = statement->bind(static_cast<int>(index) + 1, arguments[index]); !bound) {
      return std::unexpected(bound.error());
    }
  }
  return statement;
}

std::expected<platform::Date, platform::SqlError> dateColumn(const platform::Statement& row, std::string_view name) {
  auto milliseconds = row.int64(name);
  if (!milliseconds) return std::unexpected(milliseconds.error());
  return platform::dateFromMillisecondsSince1970(*milliseconds);
}

}  // namespace

std::expected<ConnectionBounds, platform::SqlError> connectionPeriodBounds(
    const std::optional<core::DateInterval>& period) {
  if (!period) return ConnectionBounds{};
  auto lower = millisecondsArgument(period->start);
  if (!lower) return std::unexpected(lower.error());
  auto upper = millisecondsArgument(period->end);
  if (!upper) return std::unexpected(upper.error());
  return ConnectionBounds{*lower, *upper};
}

std::vector<std::optional<std::int64_t>> periodArguments(const ConnectionBounds& bounds) {
  return {bounds.lower, bounds.lower, bounds.upper, bounds.upper};
}

namespace {

// The connection sessions of the rows `statement` gives, in its order.
std::expected<std::vector<core::ConnectionSession>, platform::SqlError> connectionSessionRows(
    platform::Statement& statement) {
  std::vector<core::ConnectionSession> sessions;
  auto read = eachRow(statement, [&](const platform::Statement& row) -> std::expected<void, platform::SqlError> {
    auto id = row.text("id");
    if (!id) return std::unexpected(id.error());
    auto startedAt = dateColumn(row, "started_at");
    if (!startedAt) return std::unexpected(startedAt.error());
    auto name = row.text("name");
    if (!name) return std::unexpected(name.error());
    auto counterpart = row.optionalText("counterpart");
    if (!counterpart) return std::unexpected(counterpart.error());
    std::optional<std::string> trimmed;
    if (*counterpart) {
      const std::string_view cut = trimmedName(**counterpart);
      if (!cut.empty()) trimmed = std::string(cut);
    }
    sessions.push_back({std::move(*id), *startedAt, std::move(*name), std::move(trimmed)});
    return {};
  });
  if (!read) return std::unexpected(read.error());
  return sessions;
}

constexpr std::string_view kConnectionSessionColumns =
    "SELECT id, started_at, COALESCE(title, primary_app_name, '') AS name, counterpart FROM sessions s WHERE ";

}  // namespace

std::expected<std::vector<core::ConnectionSession>, platform::SqlError> readConnectionSessions(
    platform::Connection& connection, const ConnectionBounds& bounds) {
  auto statement = periodStatement(connection, std::string(kConnectionSessionColumns) + std::string(kPeriodCondition),
                                   bounds);
  if (!statement) return std::unexpected(statement.error());
  return connectionSessionRows(*statement);
}

std::expected<std::vector<core::ConnectionSession>, platform::SqlError> readConnectionSessionsAfter(
    platform::Connection& connection, std::int64_t rowID) {
  auto statement =
      connection.prepare(std::string(kConnectionSessionColumns) + "s.rowid > ? ORDER BY s.rowid", rowID);
  if (!statement) return std::unexpected(statement.error());
  return connectionSessionRows(*statement);
}

std::string spokenLineKeySQL(std::string_view alias) {
  const std::string a(alias);
  const std::string raw =
      "COALESCE(" + a + ".speaker_id, CASE " + a + ".speaker_role WHEN 'self' THEN 'self' ELSE 'remote' END)";
  const std::string merge = "mk_" + a;
  return "COALESCE((SELECT " + merge + ".merged_into FROM session_speakers " + merge + " WHERE " + merge +
         ".session_id = " + a + ".session_id AND " + merge + ".speaker_key = " + raw + "), " + raw + ")";
}

std::expected<std::vector<core::SpokenLine>, platform::SqlError> readSpokenLines(platform::Connection& connection,
                                                                                 const ConnectionBounds& bounds) {
  // Per session, the shown names of its named, unmerged speakers other than
  // the user, and the speakers merged into another (followed one step).
  struct SessionSpeakers {
    std::unordered_map<std::string, std::string> names;
    std::unordered_map<std::string, std::string> merges;
  };
  std::unordered_map<std::string, SessionSpeakers> speakers;
  auto rows = periodStatement(connection,
                              "SELECT ss.session_id, ss.speaker_key, ss.merged_into, " + speakerNameSQL("ss") +
                                  " AS name FROM session_speakers ss JOIN sessions s ON s.id = ss.session_id\nWHERE " +
                                  std::string(kPeriodCondition),
                              bounds);
  if (!rows) return std::unexpected(rows.error());
  auto readRows = eachRow(*rows, [&](const platform::Statement& row) -> std::expected<void, platform::SqlError> {
    auto sessionID = row.textView(0);
    if (!sessionID) return std::unexpected(sessionID.error());
    auto key = row.textView(1);
    if (!key) return std::unexpected(key.error());
    auto merged = row.optionalTextView(2);
    if (!merged) return std::unexpected(merged.error());
    if (*merged) {
      speakers[std::string(*sessionID)].merges.insert_or_assign(std::string(*key), std::string(**merged));
      return {};
    }
    if (*key == "self") return {};
    auto name = row.optionalTextView(3);
    if (!name) return std::unexpected(name.error());
    const std::string_view cut = trimmedName(name->value_or(std::string_view()));
    if (!cut.empty()) speakers[std::string(*sessionID)].names.insert_or_assign(std::string(*key), std::string(cut));
    return {};
  });
  if (!readRows) return std::unexpected(readRows.error());

  // The earliest segment of each named speaker key of a session (the
  // lowest seq among equal times), merges followed one step. The segments
  // are read session by session through the session index, and only of
  // sessions with a name to find: that spares about half the segments, and
  // the key of each is worked out here rather than by a look-up per row.
  struct First {
    std::int64_t at = 0;
    std::string segmentID;
  };
  struct Found {
    std::string sessionID;
    std::string key;
    First first;
  };
  std::vector<Found> found;
  auto segments = connection.prepare(
      "SELECT speaker_id, id, started_at FROM transcript_segments WHERE session_id = ? AND speaker_role IS NOT "
      "'self' ORDER BY seq");
  if (!segments) return std::unexpected(segments.error());
  for (const auto& [sessionID, session] : speakers) {
    if (session.names.empty()) continue;
    std::unordered_map<std::string_view, First> firsts;
    segments->reset();
    if (auto bound = segments->bind(1, sessionID); !bound) return std::unexpected(bound.error());
    auto read = eachRow(*segments, [&](const platform::Statement& row) -> std::expected<void, platform::SqlError> {
      auto speaker = row.optionalTextView(0);
      if (!speaker) return std::unexpected(speaker.error());
      const std::string raw(speaker->value_or("remote"));
      auto merge = session.merges.find(raw);
      const std::string& key = merge == session.merges.end() ? raw : merge->second;
      auto name = session.names.find(key);
      if (name == session.names.end()) return {};
      auto at = row.int64(2);
      if (!at) return std::unexpected(at.error());
      auto [place, isNew] = firsts.try_emplace(name->first);
      if (!isNew && place->second.at <= *at) return {};
      auto id = row.text(1);
      if (!id) return std::unexpected(id.error());
      place->second = First{*at, std::move(*id)};
      return {};
    });
    if (!read) return std::unexpected(read.error());
    for (auto& [key, first] : firsts) found.push_back({sessionID, std::string(key), std::move(first)});
  }
  // In the order of the session ids and keys, as a grouping would give them.
  std::ranges::sort(found, [](const Found& a, const Found& b) {
    if (const int session = a.sessionID.compare(b.sessionID); session != 0) return session < 0;
    return a.key < b.key;
  });
  std::vector<core::SpokenLine> lines;
  lines.reserve(found.size());
  for (Found& line : found) {
    std::string name = speakers.at(line.sessionID).names.at(line.key);
    lines.push_back({std::move(line.sessionID), std::move(name), std::move(line.first.segmentID)});
  }
  return lines;
}

std::expected<std::vector<core::EventName>, platform::SqlError> readEventNames(platform::Connection& connection,
                                                                               const ConnectionBounds& bounds) {
  // The first segment of every event (by time, then seq), from one pass over
  // the events' segments rather than a sorted look-up per named event.
  struct First {
    std::int64_t at = 0;
    std::int64_t seq = 0;
    std::string segmentID;
  };
  std::unordered_map<std::string, First> firsts;
  auto segments = connection.prepare(
      "SELECT es.event_id, ts.started_at, ts.seq, es.segment_id FROM event_segments es JOIN transcript_segments ts ON "
      "ts.id = es.segment_id");
  if (!segments) return std::unexpected(segments.error());
  auto readSegments = eachRow(*segments, [&](const platform::Statement& row) -> std::expected<void, platform::SqlError> {
    auto eventID = row.textView(0);
    if (!eventID) return std::unexpected(eventID.error());
    auto at = row.int64(1);
    if (!at) return std::unexpected(at.error());
    auto seq = row.int64(2);
    if (!seq) return std::unexpected(seq.error());
    auto [place, isNew] = firsts.try_emplace(std::string(*eventID));
    if (!isNew && std::pair(place->second.at, place->second.seq) <= std::pair(*at, *seq)) return {};
    auto segmentID = row.text(3);
    if (!segmentID) return std::unexpected(segmentID.error());
    place->second = First{*at, *seq, std::move(*segmentID)};
    return {};
  });
  if (!readSegments) return std::unexpected(readSegments.error());

  auto statement = periodStatement(
      connection,
      "SELECT e.session_id, e.id, n.kind, n.name\n"
      "FROM events e JOIN event_entities n ON n.event_id = e.id JOIN sessions s ON s.id = e.session_id WHERE " +
          std::string(kPeriodCondition),
      bounds);
  if (!statement) return std::unexpected(statement.error());
  std::vector<core::EventName> names;
  auto read = eachRow(*statement, [&](const platform::Statement& row) -> std::expected<void, platform::SqlError> {
    auto kindText = row.textView(2);
    if (!kindText) return std::unexpected(kindText.error());
    auto kind = platform::caseForRawValue(core::kEntityKindRawValues, *kindText);
    auto name = row.textView(3);
    if (!name) return std::unexpected(name.error());
    const std::string_view cut = trimmedName(*name);
    if (!kind || cut.empty()) return {};
    auto sessionID = row.text(0);
    if (!sessionID) return std::unexpected(sessionID.error());
    auto eventID = row.text(1);
    if (!eventID) return std::unexpected(eventID.error());
    std::optional<std::string> segmentID;
    if (auto first = firsts.find(*eventID); first != firsts.end()) segmentID = first->second.segmentID;
    names.push_back({std::move(*sessionID), std::move(*eventID), *kind, std::string(cut), std::move(segmentID)});
    return {};
  });
  if (!read) return std::unexpected(read.error());
  return names;
}

std::expected<std::vector<core::NoteRow>, platform::SqlError> readNoteRows(platform::Connection& connection) {
  auto statement = connection.prepare("SELECT id, title, kind, updated_at FROM notes");
  if (!statement) return std::unexpected(statement.error());
  std::vector<core::NoteRow> notes;
  auto read = eachRow(*statement, [&](const platform::Statement& row) -> std::expected<void, platform::SqlError> {
    auto idText = row.text("id");
    if (!idText) return std::unexpected(idText.error());
    auto id = platform::UUID::parse(*idText);
    if (!id) return {};
    auto title = row.text("title");
    if (!title) return std::unexpected(title.error());
    auto kindText = row.text("kind");
    if (!kindText) return std::unexpected(kindText.error());
    auto updatedAt = row.int64("updated_at");
    if (!updatedAt) return std::unexpected(updatedAt.error());
    const auto kind = platform::caseForRawValue(core::kNoteKindRawValues, *kindText).value_or(core::NoteKind::note);
    notes.push_back({*id, std::move(*title), kind, *updatedAt});
    return {};
  });
  if (!read) return std::unexpected(read.error());
  return notes;
}

std::expected<std::vector<core::NoteLinkRow>, platform::SqlError> readNoteLinkRows(platform::Connection& connection,
                                                                                   const ConnectionBounds& bounds) {
  auto statement = periodStatement(connection,
                                   "SELECT l.note_id, l.session_id, l.attached_at FROM note_links l JOIN sessions s ON "
                                   "s.id = l.session_id WHERE " +
                                       std::string(kPeriodCondition),
                                   bounds);
  if (!statement) return std::unexpected(statement.error());
  std::vector<core::NoteLinkRow> links;
  auto read = eachRow(*statement, [&](const platform::Statement& row) -> std::expected<void, platform::SqlError> {
    auto noteText = row.text("note_id");
    if (!noteText) return std::unexpected(noteText.error());
    auto noteID = platform::UUID::parse(*noteText);
    if (!noteID) return {};
    auto sessionID = row.text("session_id");
    if (!sessionID) return std::unexpected(sessionID.error());
    auto attachedAt = row.optionalInt64("attached_at");
    if (!attachedAt) return std::unexpected(attachedAt.error());
    std::optional<platform::Date> attached;
    if (*attachedAt) attached = platform::dateFromMillisecondsSince1970(**attachedAt);
    links.push_back({*noteID, std::move(*sessionID), attached});
    return {};
  });
  if (!read) return std::unexpected(read.error());
  return links;
}

std::expected<std::vector<core::NotePiece>, platform::SqlError> readNotePieces(platform::Connection& connection) {
  std::vector<core::NotePiece> pieces;
  auto read = eachNotePiece(connection, [&](core::NotePiece piece) { pieces.push_back(std::move(piece)); });
  if (!read) return std::unexpected(read.error());
  return pieces;
}

std::expected<void, platform::SqlError> eachNotePiece(platform::Connection& connection,
                                                      const std::function<void(core::NotePiece)>& take) {
  auto statement = connection.prepare(
      "SELECT c.id, COALESCE(c.note_id, a.note_id) AS note_id, c.text FROM note_chunks c LEFT JOIN attachments a ON "
      "a.id = c.attachment_id\nWHERE COALESCE(c.note_id, a.note_id) IS NOT NULL ORDER BY c.rowid");
  if (!statement) return std::unexpected(statement.error());
  return eachRow(*statement, [&](const platform::Statement& row) -> std::expected<void, platform::SqlError> {
    auto noteText = row.text("note_id");
    if (!noteText) return std::unexpected(noteText.error());
    auto chunkText = row.text("id");
    if (!chunkText) return std::unexpected(chunkText.error());
    auto noteID = platform::UUID::parse(*noteText);
    auto chunkID = platform::UUID::parse(*chunkText);
    if (!noteID || !chunkID) return {};
    auto text = row.text("text");
    if (!text) return std::unexpected(text.error());
    take({*noteID, *chunkID, std::move(*text)});
    return {};
  });
}

std::expected<core::ConnectionMap, platform::SqlError> buildConnectionMap(platform::Connection& connection,
                                                                          const ConnectionBounds& bounds,
                                                                          std::vector<core::SpokenLine>* spokenLines) {
  core::ConnectionMap map;
  // Each read's rows are dropped once the map has taken them in.
  {
    auto sessions = readConnectionSessions(connection, bounds);
    if (!sessions) return std::unexpected(sessions.error());
    for (const core::ConnectionSession& session : *sessions) map.addSession(session);
  }
  {
    auto lines = readSpokenLines(connection, bounds);
    if (!lines) return std::unexpected(lines.error());
    for (const core::SpokenLine& line : *lines) map.addSpeaker(line);
    if (spokenLines) *spokenLines = std::move(*lines);
  }
  {
    auto names = readEventNames(connection, bounds);
    if (!names) return std::unexpected(names.error());
    for (const core::EventName& name : *names) map.addEventEntity(name);
  }
  map.finishEntities();
  auto notes = readNoteRows(connection);
  if (!notes) return std::unexpected(notes.error());
  auto links = readNoteLinkRows(connection, bounds);
  if (!links) return std::unexpected(links.error());
  // The chunk texts are searched as they are read, never held all at once.
  map.beginNotes(std::move(*notes), *links);
  // A few threads search batches of them for names while the next are
  // read; what they found is added in the order read.
  using Pieces = std::vector<core::NotePiece>;
  using Found = std::vector<core::ConnectionMap::FoundNames>;
  platform::OrderedBatches<Pieces, Found> searched(
      platform::OrderedBatches<Pieces, Found>::workersBeside(kNoteSearchWorkers),
      [&map](const Pieces& batch) {
        Found found;
        found.reserve(batch.size());
        for (const core::NotePiece& piece : batch) found.push_back(map.namesInPiece(piece));
        return found;
      },
      [&map](Pieces& batch, Found& found) {
        for (std::size_t index = 0; index < batch.size(); ++index) map.addFoundNames(batch[index], found[index]);
      });
  Pieces batch;
  std::size_t batchBytes = 0;
  auto pieces = eachNotePiece(connection, [&](core::NotePiece piece) {
    batchBytes += piece.text.size();
    batch.push_back(std::move(piece));
    if (batchBytes < kNoteSearchBatchBytes) return;
    searched.add(std::move(batch));
    batch = {};
    batchBytes = 0;
  });
  if (!pieces) return std::unexpected(pieces.error());
  searched.add(std::move(batch));
  searched.finish();
  map.endNotes(bounds.lower, bounds.upper);
  return map;
}

std::expected<bool, platform::SqlError> hasConnectionRecords(platform::Connection& connection) {
  auto statement =
      connection.prepare("SELECT EXISTS (SELECT 1 FROM sessions) OR EXISTS (SELECT 1 FROM notes) AS has_records");
  if (!statement) return std::unexpected(statement.error());
  auto flag = statement->fetchOne([](const platform::Statement& row) { return row.boolean("has_records"); });
  if (!flag) return std::unexpected(flag.error());
  return flag->value_or(false);
}

std::expected<core::ConnectionGraph, platform::SqlError> connectionGraph(
    const StoreReader& reader, const std::optional<core::DateInterval>& period) {
  auto bounds = connectionPeriodBounds(period);
  if (!bounds) return std::unexpected(bounds.error());
  return reader.read([&](platform::Connection& connection) -> std::expected<core::ConnectionGraph, platform::SqlError> {
    auto map = buildConnectionMap(connection, *bounds);
    if (!map) return std::unexpected(map.error());
    auto hasRecords = hasConnectionRecords(connection);
    if (!hasRecords) return std::unexpected(hasRecords.error());
    return map->makeGraph(*hasRecords);
  });
}

std::expected<std::string, platform::SqlError> connectionGraphFingerprint(platform::Connection& connection) {
  auto statement = connection.prepare(
      "SELECT COALESCE((SELECT GROUP_CONCAT(id || char(31) || COALESCE(title, '') || char(31) || "
      "COALESCE(counterpart, ''), char(30)) FROM sessions), '')\n"
      "  || char(29) || COALESCE((SELECT GROUP_CONCAT(session_id || char(31) || speaker_key || char(31) || "
      "COALESCE(user_name, '') || char(31)\n"
      "       || COALESCE(auto_name, '') || char(31) || is_user_set || char(31) || COALESCE(merged_into, ''), "
      "char(30)) FROM session_speakers), '')\n"
      "  || char(29) || COALESCE((SELECT GROUP_CONCAT(event_id || char(31) || kind || char(31) || name, char(30)) "
      "FROM event_entities), '')\n"
      "  || char(29) || (SELECT COUNT(*) || ':' || COALESCE(MAX(rowid), 0) FROM events)\n"
      "  || char(29) || COALESCE((SELECT GROUP_CONCAT(note_id || char(31) || session_id, char(30)) FROM note_links), "
      "'')\n"
      "  || char(29) || (SELECT COUNT(*) || ':' || COALESCE(SUM(updated_at), 0) FROM notes)");
  if (!statement) return std::unexpected(statement.error());
  auto text = statement->fetchOne([](const platform::Statement& row) { return row.optionalText(0); });
  if (!text) return std::unexpected(text.error());
  return text->value_or(std::nullopt).value_or("");
}

platform::AsyncStream<std::string> connectionGraphChanges(const StoreReader& reader) {
  return reader.observeString(
      [](platform::Connection& connection) { return connectionGraphFingerprint(connection); });
}

}  // namespace nuvaro::store
