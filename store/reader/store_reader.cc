/*
 * Answers the reader's queries on the store, either through its own read-only database opened by
 * path or through the pool of a living Store; the same methods serve both. A query is a function
 * handed to read(), which supplies the connection, and its rows are decoded before the result
 * leaves that function. The streams hand the observers the same query functions as the one-off
 * reads, so both select alike. Database errors come back as values, except in settings(), which
 * logs them and gives an unreadable result.
 */
#include "store/reader/store_reader.h"

#include <sqlite3.h>


#include "platform/log/logger.h"
#include "platform/sql/database_reader.h"
#include "platform/sql/migrator.h"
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

// The logger is built on the first call and shared by later ones; C++ makes that first
// construction happen once even when threads race for it.
const platform::Logger& readerLog() {
  static const platform::Logger log(platform::kCategoryStoreReader);
  return log;
}

// A session overlaps when it starts before the interval's end and has not ended before its start;
// one without an end counts as still running. For 1000 to 5000, a session from 200 to 1000 is in
// and one starting at 5000 is out. The placeholders take the end first, then the start.
constexpr std::string_view kSessionsInInterval =
    "\nWHERE s.started_at < ? AND (s.ended_at IS NULL OR s.ended_at >= ?)\nGROUP BY s.id ORDER BY s.started_at";

// Segment rows in order, skipping those that do not decode.
std::expected<std::vector<core::Segment>, SqlError> decodedSegments(Statement& statement) {
  // Two kinds of trouble are kept apart: an error from segmentFromRow ends the read, while an
  // empty optional marks a row that is only left out. The result can therefore be shorter than the
  // row count.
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
  // The row statement stops at its FROM clause, so the appended text must bring WHERE and GROUP
  // BY; without the grouping its aggregates would fold all sessions into one row.
  auto statement = connection.prepare(sessionRowSQL() + std::string(kSessionsInInterval), (*arguments)[0],
                                      (*arguments)[1]);
  if (!statement) return std::unexpected(statement.error());
  return statement->fetchAll(sessionFromRow);
}

std::expected<std::vector<core::CaptureGap>, SqlError> captureGapsOverlapping(Connection& connection,
                                                                              const core::DateInterval& interval) {
  // Gaps follow the same overlap rule as sessions, including the open end, and need the same
  // argument order.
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
    // The reason is decoded before the other columns, so a row with an unknown reason is skipped
    // without reading the rest of it.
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
    // A NULL end is no error: the gap keeps its default end, as for one that is still open.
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

}  // namespace

namespace reader_detail {
void logObservationFailure(const SqlError&) {
  readerLog().error("observation failed: " + std::string(kErrorTypeName));
}
}  // namespace reader_detail

std::expected<StoreReader, SqlError> StoreReader::open(const std::filesystem::path& path,
                                                       std::optional<std::int64_t> cacheKiB) {
  platform::ConnectionOptions options;
  options.busyTimeoutMilliseconds = kReaderBusyTimeoutMilliseconds;
  // A pragma takes no bound value; the size is the caller's own number.
  std::string setUp = "PRAGMA query_only = ON";
  // SQLite reads a negative cache_size as KiB and a positive one as pages, so 2000 must be sent as
  // -2000 to mean 2000 KiB. Without a value SQLite's own setting stays.
  if (cacheKiB) setUp += "; PRAGMA cache_size = -" + std::to_string(*cacheKiB);
  // The text is captured by value, so the set-up function owns what it executes and does not
  // depend on this call's locals.
  options.setUp = [setUp](Connection& connection) { return connection.execute(setUp); };
  auto database = platform::SerialDatabase::open(path, platform::OpenMode::readOnly, options);
  if (!database) return std::unexpected(database.error());
  return StoreReader(std::shared_ptr<platform::DatabaseReader>(std::move(*database)));
}

// The shared pointer points at the pool but shares ownership of the whole store, so the store
// stays alive as long as a reader made from it needs the pool.
StoreReader::StoreReader(std::shared_ptr<Store> store)
    : database_(std::shared_ptr<platform::DatabaseReader>(store, &store->dbPool())) {}

StoreReader::StoreReader(std::shared_ptr<platform::DatabaseReader> database) : database_(std::move(database)) {}

std::expected<std::filesystem::path, SqlError> StoreReader::databasePath() const {
  return read([](Connection& connection) -> std::expected<std::filesystem::path, SqlError> {
    const char* file = sqlite3_db_filename(connection.handle(), "main");
    // SQLite gives an empty name for a temporary or in-memory database, and a null pointer is
    // mapped to the same empty path; constructing a path from null would be undefined.
    return std::filesystem::path(file ? file : "");
  });
}

std::expected<StoreReader::SchemaState, SqlError> StoreReader::schemaState() const {
  return read([](Connection& connection) -> std::expected<SchemaState, SqlError> {
    auto applied = platform::Migrator::appliedIdentifiers(connection);
    if (!applied) return std::unexpected(applied.error());
    // Unknown identifiers are looked for first, so a database that has a foreign migration and
    // also lacks one of ours counts as newer. With a and b as ours, {a, c} is newer, {a} is older
    // and {a, b} is current.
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

// SQLite changes this number when another connection commits a change, not for commits on the
// connection that asks. Values are only comparable when they were read on the same connection.
std::expected<std::int64_t, SqlError> dataVersion(Connection& connection) {
  auto statement = connection.prepare("PRAGMA data_version");
  if (!statement) return std::unexpected(statement.error());
  auto version = statement->fetchOne([](Statement& row) { return row.int64(0); });
  if (!version) return std::unexpected(version.error());
  // A missing row is no database error, so a default SqlError stands in for it; otherwise the
  // dereference below would read an empty optional.
  if (!*version) return std::unexpected(SqlError{});
  return **version;
}

std::expected<std::int64_t, SqlError> StoreReader::dataVersion() const {
  // The qualifier is needed: inside the class the plain name finds this member and hides the free
  // function.
  return read([](Connection& connection) { return store::dataVersion(connection); });
}

std::expected<bool, SqlError> StoreReader::flag(std::string_view key) const {
  return read([&](Connection& connection) -> std::expected<bool, SqlError> {
    auto statement = connection.prepare("SELECT value FROM settings WHERE key = ?", key);
    if (!statement) return std::unexpected(statement.error());
    auto value = statement->fetchOne([](Statement& row) { return row.optionalText(0); });
    if (!value) return std::unexpected(value.error());
    // The tests peel off the layers in order: a row exists, its value is not NULL, its text is
    // "1". A missing key, a NULL or another text such as "true" all read as false, and reordering
    // them would dereference an empty optional.
    return *value && **value && ***value == "1";
  });
}

std::expected<std::map<std::string, core::Session>, SqlError> StoreReader::sessions(
    const std::set<std::string>& ids) const {
  // The empty set is answered without a read, so this case cannot fail.
  if (ids.empty()) return std::map<std::string, core::Session>();
  return read([&](Connection& connection) { return sessionsByID(connection, ids); });
}

std::expected<std::vector<core::Session>, SqlError> StoreReader::sessions(const core::DateInterval& interval) const {
  return read([&](Connection& connection) { return sessionsOverlapping(connection, interval); });
}

platform::AsyncStream<std::vector<core::Session>> StoreReader::sessionsStream(
    const core::DateInterval& interval) const {
  // The interval is copied into the function because the stream can run it after this call has
  // returned; the one-off read above may capture by reference, as it finishes first.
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
    // The join leaves out segments whose session row is missing, and an unknown id gives an empty
    // list rather than an error. Within one start time, seq decides the order.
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
  // The bound is converted before the read, so a date that is not finite fails without a statement
  // being run.
  auto bound = optionalTimeBoundArguments(startedAfter);
  if (!bound) return std::unexpected(bound.error());
  return read([&](Connection& connection) -> std::expected<std::vector<core::Segment>, SqlError> {
    // The bound is exclusive: after 5000, every segment that started at 5000 is left out, also
    // when several share that millisecond. With no bound both placeholders are NULL and the whole
    // session is returned.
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
    // Dismissed items are left out whatever the flag says. A true includeOthers satisfies the OR
    // for every owner; a false one leaves only 'me', which also drops a NULL owner.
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
    // Sentences have no skipping as segments do: a row gives its text with its segment ids, or an
    // error.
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
    // Equal counts are ordered by name, which keeps the cut at 20 the same from one call to the
    // next on unchanged data.
    auto statement = connection.prepare(
        "SELECT counterpart FROM sessions WHERE counterpart IS NOT NULL\n"
        "GROUP BY counterpart ORDER BY COUNT(*) DESC, counterpart LIMIT 20");
    if (!statement) return std::unexpected(statement.error());
    return statement->fetchAll([](Statement& row) { return row.text(0); });
  });
}

std::expected<core::RecordCount, SqlError> StoreReader::recordCount(const std::optional<platform::Date>& before) const {
  auto bound = optionalTimeBoundArguments(before);
  if (!bound) return std::unexpected(bound.error());
  return read([&](Connection& connection) -> std::expected<core::RecordCount, SqlError> {
    // Both counts bind the same pair, so a statement passed here needs exactly two placeholders,
    // the NULL test before the comparison.
    auto count = [&](std::string_view sql) -> std::expected<std::int64_t, SqlError> {
      auto statement = connection.prepare(sql, (*bound)[0], (*bound)[1]);
      if (!statement) return std::unexpected(statement.error());
      auto value = statement->fetchOne([](Statement& row) { return row.optionalInt64(0); });
      if (!value) return std::unexpected(value.error());
      // The first value_or folds a missing row into an empty number, the second turns an empty
      // number into 0.
      return value->value_or(std::nullopt).value_or(0);
    };
    auto sessions = count("SELECT COUNT(*) FROM sessions WHERE (? IS NULL OR started_at < ?)");
    if (!sessions) return std::unexpected(sessions.error());
    // Segments are counted by their own start, not their session's. Before 5000, a session from
    // 4000 with segments at 4500 and 6000 counts as one session and one segment.
    auto segments = count("SELECT COUNT(*) FROM transcript_segments WHERE (? IS NULL OR started_at < ?)");
    if (!segments) return std::unexpected(segments.error());
    return core::RecordCount{*sessions, *segments};
  });
}

std::expected<EnrichmentSource, SqlError> StoreReader::enrichmentSource(std::string_view sessionID) const {
  return read([&](Connection& connection) { return store::enrichmentSource(connection, sessionID); });
}

std::expected<std::optional<core::EnrichmentFallback>, SqlError> StoreReader::lastEnrichmentFallback() const {
  return read([](Connection& connection) { return store::lastEnrichmentFallback(connection); });
}

core::LoadedSettings StoreReader::settings() const {
  // The whole table is collected before anything is interpreted, so one unreadable row discards
  // all values instead of giving a partial set.
  auto values = read([](Connection& connection) -> std::expected<std::map<std::string, std::string>, SqlError> {
    auto statement = connection.prepare("SELECT key, value FROM settings");
    if (!statement) return std::unexpected(statement.error());
    std::map<std::string, std::string> values;
    while (true) {
      auto ready = statement->step();
      if (!ready) return std::unexpected(ready.error());
      // A false step means the rows are used up; the columns below may only be read after a true
      // one.
      if (!*ready) break;
      auto key = statement->text(0);
      if (!key) return std::unexpected(key.error());
      auto value = statement->text(1);
      if (!value) return std::unexpected(value.error());
      values.insert_or_assign(std::move(*key), std::move(*value));
    }
    return values;
  });
  // A failed read is kept apart from an empty table: the first gives unreadable(), the second
  // passes an empty map to fromValues. The caller gets no SqlError, so the log line is the only
  // trace of the failure here.
  if (!values) {
    readerLog().error("settings read failed: " + std::string(kErrorTypeName));
    return core::LoadedSettings::unreadable();
  }
  return core::LoadedSettings::fromValues(*values);
}

}  // namespace nuvaro::store
