#include "store/reader/store_reader.h"

#include <sqlite3.h>

#include <array>

#include "platform/log/logger.h"
#include "platform/sql/database_reader.h"
#include "platform/sql/migrator.h"
#include "platform/text/trimming.h"
#include "store/reader/session_rows.h"
#include "store/reader/sql_arguments.h"
#include "store/schema/json_string_array.h"
#include "store/schema/migration_identifiers.h"

namespace nuvaro::store {
namespace {

using platform::Connection;
using platform::SqlError;
using platform::Statement;

// Log lines name the error's type only: messages may quote stored text.
constexpr std::string_view kErrorTypeName = "SqlError";

const platform::Logger& readerLog() {
  static const platform::Logger log(platform::kCategoryStoreReader);
  return log;
}

constexpr std::string_view kSessionsInInterval =
    "\nWHERE s.started_at < ? AND (s.ended_at IS NULL OR s.ended_at >= ?)\nGROUP BY s.id ORDER BY s.started_at";

// Segment rows in order, skipping those that do not decode.
std::expected<std::vector<core::Segment>, SqlError> decodedSegments(Statement& statement) {
  auto rows = statement.fetchAll(segmentFromRow);
  if (!rows) return std::unexpected(rows.error());
  std::vector<core::Segment> segments;
  segments.reserve(rows->size());
  for (auto& row : *rows) {
    if (row) segments.push_back(std::move(*row));
  }
  return segments;
}

std::expected<std::vector<core::Session>, SqlError> sessionsOverlapping(Connection& connection,
                                                                        const core::DateInterval& interval) {
  auto arguments = intervalOverlapArguments(interval);
  if (!arguments) return std::unexpected(arguments.error());
  auto statement = connection.prepare(sessionRowSQL() + std::string(kSessionsInInterval), (*arguments)[0],
                                      (*arguments)[1]);
  if (!statement) return std::unexpected(statement.error());
  return statement->fetchAll(sessionFromRow);
}

std::expected<std::vector<core::CaptureGap>, SqlError> captureGapsOverlapping(Connection& connection,
                                                                              const core::DateInterval& interval) {
  auto arguments = intervalOverlapArguments(interval);
  if (!arguments) return std::unexpected(arguments.error());
  auto statement = connection.prepare(
      "SELECT id, started_at, ended_at, reason, source FROM capture_gaps\n"
      "WHERE started_at < ? AND (ended_at IS NULL OR ended_at >= ?)\nORDER BY started_at",
      (*arguments)[0], (*arguments)[1]);
  if (!statement) return std::unexpected(statement.error());
  auto rows = statement->fetchAll([](Statement& row) -> std::expected<std::optional<core::CaptureGap>, SqlError> {
    auto reasonText = row.text(3);
    if (!reasonText) return std::unexpected(reasonText.error());
    auto reason = core::gapReasonFromRawValue(*reasonText);
    if (!reason) return std::optional<core::CaptureGap>();
    core::CaptureGap gap;
    gap.reason = *reason;
    auto id = row.text(0);
    if (!id) return std::unexpected(id.error());
    gap.id = std::move(*id);
    auto startedAt = row.int64(1);
    if (!startedAt) return std::unexpected(startedAt.error());
    gap.startedAt = platform::dateFromMillisecondsSince1970(*startedAt);
    auto endedAt = row.optionalInt64(2);
    if (!endedAt) return std::unexpected(endedAt.error());
    if (*endedAt) gap.endedAt = platform::dateFromMillisecondsSince1970(**endedAt);
    auto source = row.optionalText(4);
    if (!source) return std::unexpected(source.error());
    if (*source) gap.source = core::audioSourceFromRawValue(**source);
    return std::optional<core::CaptureGap>(std::move(gap));
  });
  if (!rows) return std::unexpected(rows.error());
  std::vector<core::CaptureGap> gaps;
  for (auto& row : *rows) {
    if (row) gaps.push_back(std::move(*row));
  }
  return gaps;
}

// A full-text phrase matching at least this many segments is common: the
// newest matches are then found sooner by walking the segments newest first
// than by sorting every match by time.
constexpr int kCommonPhraseMatches = 2000;

// True when every phrase matches at least kCommonPhraseMatches segments; each
// look stops at that count, so it costs little whatever the store's size.
std::expected<bool, SqlError> allPhrasesAreCommon(Connection& connection, const std::vector<std::string>& phrases) {
  for (const auto& phrase : phrases) {
    auto statement = connection.prepare(
        "SELECT COUNT(*) FROM (SELECT 1 FROM transcript_fts WHERE transcript_fts MATCH ? LIMIT ?)", phrase,
        kCommonPhraseMatches);
    if (!statement) return std::unexpected(statement.error());
    auto count = statement->fetchOne([](Statement& row) { return row.int64(0); });
    if (!count) return std::unexpected(count.error());
    if (count->value_or(0) < kCommonPhraseMatches) return false;
  }
  return true;
}

// The query's terms cut of white space at both ends, empty ones dropped, in order.
std::vector<std::string> trimmedTerms(const std::vector<std::string>& terms) {
  std::vector<std::string> kept;
  for (const auto& term : terms) {
    std::string_view trimmedTerm = platform::trimmedWhiteSpace(term);
    if (!trimmedTerm.empty()) kept.emplace_back(trimmedTerm);
  }
  return kept;
}

}  // namespace

namespace reader_detail {
void logObservationFailure(const SqlError&) {
  readerLog().error("observation failed: " + std::string(kErrorTypeName));
}
}  // namespace reader_detail

std::expected<StoreReader, SqlError> StoreReader::open(const std::filesystem::path& path) {
  platform::ConnectionOptions options;
  options.busyTimeoutMilliseconds = kReaderBusyTimeoutMilliseconds;
  options.setUp = [](Connection& connection) { return connection.execute("PRAGMA query_only = ON"); };
  auto database = platform::SerialDatabase::open(path, platform::OpenMode::readOnly, options);
  if (!database) return std::unexpected(database.error());
  return StoreReader(std::shared_ptr<platform::DatabaseReader>(std::move(*database)));
}

StoreReader::StoreReader(std::shared_ptr<Store> store)
    : database_(std::shared_ptr<platform::DatabaseReader>(store, &store->dbPool())) {}

StoreReader::StoreReader(std::shared_ptr<platform::DatabaseReader> database) : database_(std::move(database)) {}

std::expected<std::filesystem::path, SqlError> StoreReader::databasePath() const {
  return read([](Connection& connection) -> std::expected<std::filesystem::path, SqlError> {
    const char* file = sqlite3_db_filename(connection.handle(), "main");
    return std::filesystem::path(file ? file : "");
  });
}

std::expected<StoreReader::SchemaState, SqlError> StoreReader::schemaState() const {
  return read([](Connection& connection) -> std::expected<SchemaState, SqlError> {
    auto applied = platform::Migrator::appliedIdentifiers(connection);
    if (!applied) return std::unexpected(applied.error());
    for (const auto& identifier : *applied) {
      bool known = false;
      for (std::string_view ours : kStoreMigrationIdentifiers) known = known || ours == identifier;
      if (!known) return SchemaState::newer;
    }
    for (std::string_view ours : kStoreMigrationIdentifiers) {
      if (!applied->contains(std::string(ours))) return SchemaState::older;
    }
    return SchemaState::current;
  });
}

std::expected<bool, SqlError> StoreReader::flag(std::string_view key) const {
  return read([&](Connection& connection) -> std::expected<bool, SqlError> {
    auto statement = connection.prepare("SELECT value FROM settings WHERE key = ?", key);
    if (!statement) return std::unexpected(statement.error());
    auto value = statement->fetchOne([](Statement& row) { return row.optionalText(0); });
    if (!value) return std::unexpected(value.error());
    return *value && **value && ***value == "1";
  });
}

std::expected<std::map<std::string, core::Session>, SqlError> StoreReader::sessions(
    const std::set<std::string>& ids) const {
  if (ids.empty()) return std::map<std::string, core::Session>();
  return read([&](Connection& connection) { return sessionsByID(connection, ids); });
}

std::expected<std::vector<core::Session>, SqlError> StoreReader::sessions(const core::DateInterval& interval) const {
  return read([&](Connection& connection) { return sessionsOverlapping(connection, interval); });
}

platform::AsyncStream<std::vector<core::Session>> StoreReader::sessionsStream(
    const core::DateInterval& interval) const {
  return observeSessions([interval](Connection& connection) { return sessionsOverlapping(connection, interval); });
}

std::expected<std::vector<core::CaptureGap>, SqlError> StoreReader::captureGaps(
    const core::DateInterval& interval) const {
  return read([&](Connection& connection) { return captureGapsOverlapping(connection, interval); });
}

platform::AsyncStream<std::vector<core::CaptureGap>> StoreReader::captureGapsStream(
    const core::DateInterval& interval) const {
  return observeCaptureGaps(
      [interval](Connection& connection) { return captureGapsOverlapping(connection, interval); });
}

std::expected<std::vector<core::Segment>, SqlError> StoreReader::segments(std::string_view sessionID) const {
  return read([&](Connection& connection) -> std::expected<std::vector<core::Segment>, SqlError> {
    auto statement = connection.prepare(
        "SELECT t.* FROM transcript_segments t JOIN sessions s ON s.id = t.session_id\nWHERE t.session_id = ?"
        " ORDER BY t.started_at, t.seq",
        sessionID);
    if (!statement) return std::unexpected(statement.error());
    return decodedSegments(*statement);
  });
}

std::expected<std::vector<core::Segment>, SqlError> StoreReader::segments(
    std::string_view sessionID, const std::optional<platform::Date>& startedAfter) const {
  auto bound = optionalTimeBoundArguments(startedAfter);
  if (!bound) return std::unexpected(bound.error());
  return read([&](Connection& connection) -> std::expected<std::vector<core::Segment>, SqlError> {
    auto statement = connection.prepare(
        "SELECT t.* FROM transcript_segments t JOIN sessions s ON s.id = t.session_id\n"
        "WHERE t.session_id = ? AND (? IS NULL OR t.started_at > ?) ORDER BY t.started_at, t.seq",
        sessionID, (*bound)[0], (*bound)[1]);
    if (!statement) return std::unexpected(statement.error());
    return decodedSegments(*statement);
  });
}

std::expected<std::vector<core::ActionItem>, SqlError> StoreReader::actionItems(std::string_view sessionID,
                                                                                bool includeOthers) const {
  return read([&](Connection& connection) -> std::expected<std::vector<core::ActionItem>, SqlError> {
    auto statement = connection.prepare(
        "SELECT a.id, a.text, a.status, a.segment_ids, a.owner, a.owner_speaker_key, a.due_text, a.due_at\n"
        "FROM action_items a JOIN sessions s ON s.id = a.session_id\n"
        "WHERE a.session_id = ? AND a.status <> 'dismissed'\n"
        "  AND (? OR a.owner = 'me') ORDER BY a.rowid",
        sessionID, includeOthers);
    if (!statement) return std::unexpected(statement.error());
    return statement->fetchAll([](Statement& row) { return actionItemFromRow(row, true); });
  });
}

std::expected<std::vector<core::GroundedText>, SqlError> StoreReader::summarySentences(
    std::string_view sessionID) const {
  return read([&](Connection& connection) -> std::expected<std::vector<core::GroundedText>, SqlError> {
    auto statement = connection.prepare(
        "SELECT m.text, m.segment_ids FROM summary_sentences m JOIN sessions s ON s.id = m.session_id\n"
        "WHERE m.session_id = ? ORDER BY m.rowid",
        sessionID);
    if (!statement) return std::unexpected(statement.error());
    return statement->fetchAll([](Statement& row) -> std::expected<core::GroundedText, SqlError> {
      auto text = row.text(0);
      if (!text) return std::unexpected(text.error());
      auto segmentIDs = row.text(1);
      if (!segmentIDs) return std::unexpected(segmentIDs.error());
      return core::GroundedText{std::move(*text), decodeJSONStringArray(*segmentIDs)};
    });
  });
}

std::expected<std::vector<std::string>, SqlError> StoreReader::topCounterparts() const {
  return read([](Connection& connection) -> std::expected<std::vector<std::string>, SqlError> {
    auto statement = connection.prepare(
        "SELECT counterpart FROM sessions WHERE counterpart IS NOT NULL\n"
        "GROUP BY counterpart ORDER BY COUNT(*) DESC, counterpart LIMIT 20");
    if (!statement) return std::unexpected(statement.error());
    return statement->fetchAll([](Statement& row) { return row.text(0); });
  });
}

std::expected<Found<core::SearchHit>, SqlError> StoreReader::recentSegments(const core::SearchQuery& query) const {
  const auto terms = trimmedTerms(query.terms);
  if (!query.interval && !query.timeOfDay && !query.appName && !query.speakerRole && !query.counterpart &&
      terms.empty()) {
    return Found<core::SearchHit>();
  }

  std::vector<SqlCondition> conditions;
  std::vector<std::string> phrases;
  for (const auto& term : terms) {
    if (unicodeScalarCount(term) < 3) {
      conditions.push_back({"t.text LIKE ? ESCAPE '\\'", {likeContainsPattern(term)}});
    } else {
      phrases.push_back(fullTextPhrase(term));
      // The leading "+" is filled in below when every phrase is common.
      conditions.push_back(
          {"t.seq IN (SELECT rowid FROM transcript_fts WHERE transcript_fts MATCH ?)", {phrases.back()}});
    }
  }
  if (query.interval) {
    auto arguments = intervalOverlapArguments(*query.interval);
    if (!arguments) return std::unexpected(arguments.error());
    conditions.push_back({"t.started_at < ? AND t.ended_at >= ?", {(*arguments)[0], (*arguments)[1]}});
  }
  if (query.timeOfDay) {
    std::string comparison = *query.timeOfDay == core::TimeOfDay::morning ? "<" : ">=";
    conditions.push_back({"((t.started_at / 1000 + ?) % 86400) " + comparison + " 43200", {query.secondsFromGMT}});
  }
  if (query.appName) {
    std::string pattern = likeContainsPattern(*query.appName);
    conditions.push_back(
        {"(s.primary_app_name LIKE ? ESCAPE '\\' OR t.app_name LIKE ? ESCAPE '\\' OR t.window_title LIKE ? ESCAPE '\\')",
         {pattern, pattern, pattern}});
  }
  if (query.speakerRole) {
    conditions.push_back({"t.speaker_role = ?", {std::string(core::rawValue(*query.speakerRole))}});
  }
  std::optional<SqlCondition> sessionCondition;
  if (query.counterpart) {
    sessionCondition = counterpartCondition(core::RetrievalScope::counterpart(*query.counterpart), "s");
    conditions.push_back(*sessionCondition);
  }

  std::string where;
  std::vector<SqlArgument> arguments;
  for (const auto& condition : conditions) {
    if (!where.empty()) where += " AND ";
    where += condition.sql;
    arguments.insert(arguments.end(), condition.arguments.begin(), condition.arguments.end());
  }

  // With terms, the newest matching segments. How SQLite finds them is left
  // to its planner, except that a "+" before the full-text conditions (added
  // when every phrase is common) keeps it walking the segments by time.
  std::string sql;
  if (!terms.empty()) {
    sql = "SELECT t.* FROM transcript_segments t JOIN sessions s ON s.id = t.session_id WHERE " + where +
          " ORDER BY t.started_at DESC, t.seq DESC LIMIT ?";
  } else {
    // One row per session, carrying its earliest matching segment, newest
    // session first. Grouping every matching segment before the limit would
    // read the whole store for a broad filter; walking the sessions newest
    // first and taking each one's earliest match stops at the limit and gives
    // the same rows. A condition on the session alone is also tested before
    // its segments are looked at.
    sql = "SELECT t.* FROM sessions s JOIN transcript_segments t ON t.seq = (SELECT t.seq FROM transcript_segments t"
          " WHERE t.session_id = s.id AND " + where + " ORDER BY t.started_at, t.seq LIMIT 1)"
          " WHERE " + (sessionCondition ? sessionCondition->sql : std::string("1")) +
          " ORDER BY s.started_at DESC LIMIT ?";
    if (sessionCondition) {
      arguments.insert(arguments.end(), sessionCondition->arguments.begin(), sessionCondition->arguments.end());
    }
  }
  arguments.emplace_back(clampedLimit(query.limit));

  return read([&](Connection& connection) -> std::expected<Found<core::SearchHit>, SqlError> {
    if (!phrases.empty()) {
      auto common = allPhrasesAreCommon(connection, phrases);
      if (!common) return std::unexpected(common.error());
      if (*common) {
        for (std::size_t at = sql.find(" t.seq IN (SELECT rowid FROM transcript_fts"); at != std::string::npos;
             at = sql.find(" t.seq IN (SELECT rowid FROM transcript_fts", at + 2)) {
          sql.insert(at + 1, "+");
        }
      }
    }
    auto statement = connection.prepare(sql);
    if (!statement) return std::unexpected(statement.error());
    if (auto bound = bindArguments(*statement, arguments); !bound) return std::unexpected(bound.error());
    struct Row {
      std::optional<core::Segment> segment;
      std::optional<std::string> sessionID;
    };
    auto rows = statement->fetchAll([](Statement& row) -> std::expected<Row, SqlError> {
      auto segment = segmentFromRow(row);
      if (!segment) return std::unexpected(segment.error());
      auto sessionID = row.optionalText("session_id");
      if (!sessionID) return std::unexpected(sessionID.error());
      return Row{std::move(*segment), std::move(*sessionID)};
    });
    if (!rows) return std::unexpected(rows.error());
    std::set<std::string> sessionIDs;
    for (const auto& row : *rows) {
      if (row.sessionID) sessionIDs.insert(*row.sessionID);
    }
    auto sessions = sessionsByID(connection, sessionIDs);
    if (!sessions) return std::unexpected(sessions.error());
    Found<core::SearchHit> found;
    for (auto& row : *rows) {
      if (!row.segment || !row.sessionID) continue;
      auto session = sessions->find(*row.sessionID);
      if (session == sessions->end()) continue;
      found.items.push_back(core::SearchHit{std::move(*row.segment), session->second});
    }
    return found;
  });
}

core::LoadedSettings StoreReader::settings() const {
  auto values = read([](Connection& connection) -> std::expected<std::map<std::string, std::string>, SqlError> {
    auto statement = connection.prepare("SELECT key, value FROM settings");
    if (!statement) return std::unexpected(statement.error());
    std::map<std::string, std::string> values;
    while (true) {
      auto ready = statement->step();
      if (!ready) return std::unexpected(ready.error());
      if (!*ready) break;
      auto key = statement->text(0);
      if (!key) return std::unexpected(key.error());
      auto value = statement->text(1);
      if (!value) return std::unexpected(value.error());
      values.insert_or_assign(std::move(*key), std::move(*value));
    }
    return values;
  });
  if (!values) {
    readerLog().error("settings read failed: " + std::string(kErrorTypeName));
    return core::LoadedSettings::unreadable();
  }
  return core::LoadedSettings::fromValues(*values);
}

}  // namespace nuvaro::store
