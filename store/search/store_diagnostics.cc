/*
 * Answers small questions about the store with aggregate queries, each run inside one read of the
 * reader, and with file sizes taken from the file system. Periods become a pair of millisecond
 * bounds before the read begins, so a bad period fails without touching the database. The start
 * bound is included and the end bound is not, so adjoining periods never count a row twice.
 */
#include "store/search/store_diagnostics.h"

#include <sys/stat.h>

#include <array>
#include <filesystem>

#include "store/schema/single_values.h"
#include "store/writer/job_queue.h"

namespace nuvaro::store {
namespace {

using platform::Connection;
using platform::SqlError;
using platform::Statement;

// The period's start and end in milliseconds since 1970.
std::expected<std::array<std::int64_t, 2>, SqlError> periodArguments(const core::DateInterval& period) {
  auto start = platform::millisecondsSince1970(period.start);
  auto end = platform::millisecondsSince1970(period.end);
  // One bound without a millisecond count is enough to refuse the whole period.
  if (!start || !end) return std::unexpected(SqlError{platform::SqlErrorKind::misuse, 21, "period out of range"});
  return std::array{*start, *end};
}

}  // namespace

std::expected<StoreDiagnostics, SqlError> diagnostics(const StoreReader& reader, const core::DateInterval& period) {
  auto bounds = periodArguments(period);
  if (!bounds) return std::unexpected(bounds.error());
  return reader.read([&](Connection& db) -> std::expected<StoreDiagnostics, SqlError> {
    // A segment belongs to the period it starts in, with its whole length: for a period ending at
    // 10000, one from 9000 to 12000 adds 3000. Segments that overlap in time each add their own
    // length. SUM over no rows is NULL, which COALESCE turns into 0.
    auto speech = integerOrZero(db,
                            "SELECT COALESCE(SUM(t.ended_at - t.started_at), 0) FROM transcript_segments t JOIN "
                            "sessions s ON s.id = t.session_id\nWHERE t.started_at >= ? AND t.started_at < ?",
                            (*bounds)[0], (*bounds)[1]);
    if (!speech) return std::unexpected(speech.error());
    // The join drops jobs whose target is no longer a session.
    auto pending = integerOrZero(db,
                             "SELECT COUNT(*) FROM jobs j JOIN sessions s ON s.id = j.target_id\n"
                             "WHERE j.type = ? AND j.status IN ('pending', 'running')",
                             rawValue(JobType::metadataEnrichment));
    if (!pending) return std::unexpected(pending.error());
    return StoreDiagnostics{static_cast<double>(*speech) / 1000.0, *pending};
  });
}

std::expected<bool, SqlError> hasSessions(const StoreReader& reader) {
  return reader.read([](Connection& db) -> std::expected<bool, SqlError> {
    auto any = integerOrZero(db, "SELECT EXISTS(SELECT 1 FROM sessions)");
    if (!any) return std::unexpected(any.error());
    return *any != 0;
  });
}

std::expected<std::map<platform::Date, std::int64_t>, SqlError> sessionCountsByDay(const StoreReader& reader,
                                                                                  const core::DateInterval& period,
                                                                                  const platform::Calendar& calendar) {
  auto bounds = periodArguments(period);
  if (!bounds) return std::unexpected(bounds.error());
  return reader.read([&](Connection& db) -> std::expected<std::map<platform::Date, std::int64_t>, SqlError> {
    // Fetches bare start times, because where a day begins depends on the calendar's time zone and
    // is worked out per row below.
    auto statement =
        db.prepare("SELECT started_at FROM sessions WHERE started_at >= ? AND started_at < ?", (*bounds)[0], (*bounds)[1]);
    if (!statement) return std::unexpected(statement.error());
    auto starts = statement->fetchAll([](Statement& row) { return row.int64(0); });
    if (!starts) return std::unexpected(starts.error());
    std::map<platform::Date, std::int64_t> counts;
    for (std::int64_t startedAt : *starts) {
      // A start for which the calendar gives no day is skipped without an error, so the counts may
      // add up to less than the rows read.
      if (auto day = calendar.startOfDay(platform::dateFromMillisecondsSince1970(startedAt))) ++counts[*day];
    }
    return counts;
  });
}

std::int64_t databaseFileSize(const StoreReader& reader) {
  auto path = reader.databasePath();
  if (!path || path->empty()) return 0;
  std::int64_t total = 0;
  // The empty suffix stands for the database file itself. The sizes are taken one after another
  // outside a read, so a writer at work may change one file between two calls.
  for (const char* suffix : {"", "-wal", "-shm"}) {
    struct stat attributes {};
    const std::string file = path->string() + suffix;
    if (::stat(file.c_str(), &attributes) == 0 && attributes.st_size >= 0) total += attributes.st_size;
  }
  return total;
}

std::expected<std::map<std::string, SpeechLength>, SqlError> speechLengths(const StoreReader& reader,
                                                                          const core::DateInterval& period) {
  auto bounds = periodArguments(period);
  if (!bounds) return std::unexpected(bounds.error());
  return reader.read([&](Connection& db) -> std::expected<std::map<std::string, SpeechLength>, SqlError> {
    // The period tests the session's start, not the segment's, so an early or late segment still
    // counts with its session. A NULL role does not equal 'self' and falls to the others. For
    // text, length() counts characters and not bytes: "日本語" adds 3.
    auto statement = db.prepare(
        "SELECT t.session_id AS id,\n"
        "       SUM(CASE WHEN t.speaker_role = 'self' THEN length(t.text) ELSE 0 END) AS user,\n"
        "       SUM(CASE WHEN t.speaker_role = 'self' THEN 0 ELSE length(t.text) END) AS others\n"
        "FROM transcript_segments t JOIN sessions s ON s.id = t.session_id\n"
        "WHERE s.started_at >= ? AND s.started_at < ?\n"
        "GROUP BY t.session_id",
        (*bounds)[0], (*bounds)[1]);
    if (!statement) return std::unexpected(statement.error());
    std::map<std::string, SpeechLength> lengths;
    for (;;) {
      auto row = statement->step();
      if (!row) return std::unexpected(row.error());
      // A step has three outcomes: an error, false once the rows are used up, or true with a row
      // to read.
      if (!*row) break;
      auto id = statement->text(0);
      auto user = statement->int64(1);
      auto others = statement->int64(2);
      if (!id) return std::unexpected(id.error());
      if (!user) return std::unexpected(user.error());
      if (!others) return std::unexpected(others.error());
      // Grouping by session gives one row per id, so no entry is replaced here.
      lengths.insert_or_assign(std::move(*id), SpeechLength{*user, *others});
    }
    return lengths;
  });
}

}  // namespace nuvaro::store
