#include "store/graph/connection_reads.h"

#include <functional>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "core/common/white_space.h"
#include "platform/text/trimming.h"
#include "platform/time/date.h"
#include "platform/uuid/uuid.h"
#include "store/reader/session_rows.h"
#include "store/reader/sql_arguments.h"

namespace nuvaro::store {
namespace {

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
  // The shown names of the named, unmerged speakers other than the user.
  auto named = periodStatement(connection,
                               "SELECT ss.session_id, ss.speaker_key, " + speakerNameSQL("ss") +
                                   " AS name FROM session_speakers ss JOIN sessions s ON s.id = ss.session_id\nWHERE " +
                                   std::string(kPeriodCondition) +
                                   " AND ss.merged_into IS NULL AND ss.speaker_key <> 'self'",
                               bounds);
  if (!named) return std::unexpected(named.error());
  std::unordered_map<std::string, std::string> names;
  auto readNames = eachRow(*named, [&](const platform::Statement& row) -> std::expected<void, platform::SqlError> {
    auto sessionID = row.text("session_id");
    if (!sessionID) return std::unexpected(sessionID.error());
    auto key = row.text("speaker_key");
    if (!key) return std::unexpected(key.error());
    auto name = row.optionalText("name");
    if (!name) return std::unexpected(name.error());
    const std::string shown = name->value_or("");
    const std::string_view cut = trimmedName(shown);
    if (!cut.empty()) names.insert_or_assign(*sessionID + "\x1F" + *key, std::string(cut));
    return {};
  });
  if (!readNames) return std::unexpected(readNames.error());

  // The earliest segment of each speaker key of a session, merges followed
  // one step; SQLite takes the bare t.id from the row that holds the MIN.
  // Only sessions with a speaker row that can be named are read: no line of
  // another session finds a name, and that spares about half the segments.
  auto first = periodStatement(
      connection,
      "SELECT t.session_id, " + spokenLineKeySQL("t") +
          " AS k, t.id, MIN(t.started_at) FROM transcript_segments t JOIN sessions s ON s.id = t.session_id\nWHERE " +
          std::string(kPeriodCondition) +
          " AND t.speaker_role IS NOT 'self' AND t.session_id IN (SELECT ss.session_id FROM session_speakers ss WHERE "
          "ss.merged_into IS NULL AND ss.speaker_key <> 'self') GROUP BY t.session_id, k",
      bounds);
  if (!first) return std::unexpected(first.error());
  std::vector<core::SpokenLine> lines;
  auto readFirst = eachRow(*first, [&](const platform::Statement& row) -> std::expected<void, platform::SqlError> {
    auto sessionID = row.text("session_id");
    if (!sessionID) return std::unexpected(sessionID.error());
    auto key = row.text("k");
    if (!key) return std::unexpected(key.error());
    auto found = names.find(*sessionID + "\x1F" + *key);
    if (found == names.end()) return {};
    auto segmentID = row.text("id");
    if (!segmentID) return std::unexpected(segmentID.error());
    lines.push_back({std::move(*sessionID), found->second, std::move(*segmentID)});
    return {};
  });
  if (!readFirst) return std::unexpected(readFirst.error());
  return lines;
}

std::expected<std::vector<core::EventName>, platform::SqlError> readEventNames(platform::Connection& connection,
                                                                               const ConnectionBounds& bounds) {
  auto statement = periodStatement(
      connection,
      "SELECT e.session_id, e.id, n.kind, n.name,\n"
      "  (SELECT es.segment_id FROM event_segments es JOIN transcript_segments ts ON ts.id = es.segment_id\n"
      "   WHERE es.event_id = e.id ORDER BY ts.started_at, ts.seq LIMIT 1) AS segment_id\n"
      "FROM events e JOIN event_entities n ON n.event_id = e.id JOIN sessions s ON s.id = e.session_id WHERE " +
          std::string(kPeriodCondition),
      bounds);
  if (!statement) return std::unexpected(statement.error());
  std::vector<core::EventName> names;
  auto read = eachRow(*statement, [&](const platform::Statement& row) -> std::expected<void, platform::SqlError> {
    auto kindText = row.text("kind");
    if (!kindText) return std::unexpected(kindText.error());
    auto kind = platform::caseForRawValue(core::kEntityKindRawValues, *kindText);
    auto name = row.text("name");
    if (!name) return std::unexpected(name.error());
    const std::string_view cut = trimmedName(*name);
    if (!kind || cut.empty()) return {};
    auto sessionID = row.text("session_id");
    if (!sessionID) return std::unexpected(sessionID.error());
    auto eventID = row.text("id");
    if (!eventID) return std::unexpected(eventID.error());
    auto segmentID = row.optionalText("segment_id");
    if (!segmentID) return std::unexpected(segmentID.error());
    names.push_back({std::move(*sessionID), std::move(*eventID), *kind, std::string(cut), std::move(*segmentID)});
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
  auto pieces = eachNotePiece(connection, [&](const core::NotePiece& piece) { map.addNotePiece(piece); });
  if (!pieces) return std::unexpected(pieces.error());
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
