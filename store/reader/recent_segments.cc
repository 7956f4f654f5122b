// StoreReader::recentSegments: the newest segments for a parsed search query.
#include <array>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/text/trimming.h"
#include "platform/time/calendar.h"
#include "store/reader/session_rows.h"
#include "store/reader/sql_arguments.h"
#include "store/reader/store_reader.h"

namespace nuvaro::store {
namespace {

using platform::Connection;
using platform::SqlError;
using platform::Statement;

// A full-text phrase matching at least this many segments is common: the
// newest matches are then found sooner by walking the segments newest first
// than by sorting every match by time.
constexpr int kCommonPhraseMatches = 2000;

// The most zone offsets one time-of-day test tells apart: two clock changes
// a year from the first segment on cover centuries, and a stray far-future
// start cannot grow the statement without bound.
constexpr std::size_t kMostZoneOffsets = 1024;

struct RecentPlan {
  std::string sql;
  std::vector<SqlArgument> arguments;
};

// The query's terms cut of white space at both ends, empty ones dropped, in order.
std::vector<std::string> trimmedTerms(const std::vector<std::string>& terms) {
  std::vector<std::string> kept;
  for (const auto& term : terms) {
    std::string_view trimmedTerm = platform::trimmedWhiteSpace(term);
    if (!trimmedTerm.empty()) kept.emplace_back(trimmedTerm);
  }
  return kept;
}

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

// The offset from GMT to add to a segment's start, in seconds: the query's
// one offset, or with `offsets` the one in force at the segment's own start.
std::expected<SqlCondition, SqlError> offsetExpression(const core::SearchQuery& query,
                                                       const std::vector<platform::ZoneOffset>& offsets) {
  if (offsets.size() <= 1) {
    return SqlCondition{"?", {offsets.empty() ? query.secondsFromGMT : std::int64_t{offsets.front().secondsFromGMT}}};
  }
  // Newest change first: recent segments, the ones most often looked at, stop at the first test.
  SqlCondition expression{"CASE", {}};
  for (std::size_t index = offsets.size() - 1; index > 0; --index) {
    auto from = millisecondsArgument(offsets[index].from);
    if (!from) return std::unexpected(from.error());
    expression.sql += " WHEN t.started_at >= ? THEN ?";
    expression.arguments.insert(expression.arguments.end(),
                                {*from, std::int64_t{offsets[index].secondsFromGMT}});
  }
  expression.sql += " ELSE ? END";
  expression.arguments.emplace_back(std::int64_t{offsets.front().secondsFromGMT});
  return expression;
}

// The zone's offsets over the starts of every stored segment; none when
// there is no segment.
std::expected<std::vector<platform::ZoneOffset>, SqlError> segmentOffsets(Connection& connection,
                                                                          const platform::Calendar& calendar) {
  // Two subqueries, so that each bound is one step along the start index.
  auto statement = connection.prepare(
      "SELECT (SELECT MIN(started_at) FROM transcript_segments), (SELECT MAX(started_at) FROM transcript_segments)");
  if (!statement) return std::unexpected(statement.error());
  auto bounds = statement->fetchOne([](Statement& row) -> std::expected<std::array<std::optional<std::int64_t>, 2>, SqlError> {
    auto first = row.optionalInt64(0);
    if (!first) return std::unexpected(first.error());
    auto last = row.optionalInt64(1);
    if (!last) return std::unexpected(last.error());
    return std::array{*first, *last};
  });
  if (!bounds) return std::unexpected(bounds.error());
  if (!*bounds || !(**bounds)[0] || !(**bounds)[1]) return std::vector<platform::ZoneOffset>();
  return calendar.offsets(platform::dateFromMillisecondsSince1970(*(**bounds)[0]),
                          platform::dateFromMillisecondsSince1970(*(**bounds)[1]), kMostZoneOffsets);
}

// The statement of the look-up. Every value is bound. With terms it lists
// the newest matching segments; a "+" before the full-text conditions (when
// every phrase is common) only keeps SQLite's planner walking the segments by
// time, and changes no result.
std::expected<RecentPlan, SqlError> recentPlan(const core::SearchQuery& query, const std::vector<std::string>& terms,
                                               bool phrasesAreCommon, const std::vector<platform::ZoneOffset>& offsets) {
  std::vector<SqlCondition> conditions;
  for (const auto& term : terms) {
    if (unicodeScalarCount(term) < 3) {
      conditions.push_back({"t.text LIKE ? ESCAPE '\\'", {likeContainsPattern(term)}});
    } else {
      conditions.push_back({std::string(phrasesAreCommon ? "+" : "") +
                                "t.seq IN (SELECT rowid FROM transcript_fts WHERE transcript_fts MATCH ?)",
                            {fullTextPhrase(term)}});
    }
  }
  if (query.interval) {
    auto arguments = intervalOverlapArguments(*query.interval);
    if (!arguments) return std::unexpected(arguments.error());
    conditions.push_back({"t.started_at < ? AND t.ended_at >= ?", {(*arguments)[0], (*arguments)[1]}});
  }
  if (query.timeOfDay) {
    std::string comparison = *query.timeOfDay == core::TimeOfDay::morning ? "<" : ">=";
    auto offset = offsetExpression(query, offsets);
    if (!offset) return std::unexpected(offset.error());
    conditions.push_back({"((t.started_at / 1000 + " + offset->sql + ") % 86400) " + comparison + " 43200",
                          std::move(offset->arguments)});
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

  RecentPlan plan;
  std::string where;
  for (const auto& condition : conditions) {
    if (!where.empty()) where += " AND ";
    where += condition.sql;
    plan.arguments.insert(plan.arguments.end(), condition.arguments.begin(), condition.arguments.end());
  }
  if (!terms.empty()) {
    plan.sql = "SELECT t.* FROM transcript_segments t JOIN sessions s ON s.id = t.session_id WHERE " + where +
               " ORDER BY t.started_at DESC, t.seq DESC LIMIT ?";
  } else {
    // One row per session, carrying its earliest matching segment, newest
    // session first. Grouping every matching segment before the limit would
    // read the whole store for a broad filter; walking the sessions newest
    // first and taking each one's earliest match stops at the limit and gives
    // the same rows. A condition on the session alone is also tested before
    // its segments are looked at.
    plan.sql = "SELECT t.* FROM sessions s JOIN transcript_segments t ON t.seq = (SELECT t.seq FROM "
               "transcript_segments t WHERE t.session_id = s.id AND " + where +
               " ORDER BY t.started_at, t.seq LIMIT 1) WHERE " +
               (sessionCondition ? sessionCondition->sql : std::string("1")) + " ORDER BY s.started_at DESC LIMIT ?";
    if (sessionCondition) {
      plan.arguments.insert(plan.arguments.end(), sessionCondition->arguments.begin(),
                            sessionCondition->arguments.end());
    }
  }
  plan.arguments.emplace_back(clampedLimit(query.limit));
  return plan;
}

struct SegmentRow {
  std::optional<core::Segment> segment;
  std::optional<std::string> sessionID;
};

// The rows as hits, with their sessions loaded in one statement; rows that do
// not decode or whose session is missing are dropped.
std::expected<Found<core::SearchHit>, SqlError> hitsOf(Connection& connection, std::vector<SegmentRow>& rows) {
  std::set<std::string> sessionIDs;
  for (const auto& row : rows) {
    if (row.sessionID) sessionIDs.insert(*row.sessionID);
  }
  auto sessions = sessionsByID(connection, sessionIDs);
  if (!sessions) return std::unexpected(sessions.error());
  Found<core::SearchHit> found;
  for (auto& row : rows) {
    if (!row.segment || !row.sessionID) continue;
    auto session = sessions->find(*row.sessionID);
    if (session == sessions->end()) continue;
    found.items.push_back(core::SearchHit{std::move(*row.segment), session->second});
  }
  return found;
}

}  // namespace

std::expected<Found<core::SearchHit>, SqlError> StoreReader::recentSegments(const core::SearchQuery& query) const {
  const auto terms = trimmedTerms(query.terms);
  if (!query.interval && !query.timeOfDay && !query.appName && !query.speakerRole && !query.counterpart &&
      terms.empty()) {
    return Found<core::SearchHit>();
  }
  std::vector<std::string> phrases;
  for (const auto& term : terms) {
    if (unicodeScalarCount(term) >= 3) phrases.push_back(fullTextPhrase(term));
  }

  return read([&](Connection& connection) -> std::expected<Found<core::SearchHit>, SqlError> {
    bool phrasesAreCommon = false;
    if (!phrases.empty()) {
      auto common = allPhrasesAreCommon(connection, phrases);
      if (!common) return std::unexpected(common.error());
      phrasesAreCommon = *common;
    }
    std::vector<platform::ZoneOffset> offsets;
    if (query.timeOfDay && query.calendar) {
      auto found = segmentOffsets(connection, *query.calendar);
      if (!found) return std::unexpected(found.error());
      offsets = std::move(*found);
    }
    auto plan = recentPlan(query, terms, phrasesAreCommon, offsets);
    if (!plan) return std::unexpected(plan.error());
    auto statement = connection.prepare(plan->sql);
    if (!statement) return std::unexpected(statement.error());
    if (auto bound = bindArguments(*statement, plan->arguments); !bound) return std::unexpected(bound.error());
    auto rows = statement->fetchAll([](Statement& row) -> std::expected<SegmentRow, SqlError> {
      auto segment = segmentFromRow(row);
      if (!segment) return std::unexpected(segment.error());
      auto sessionID = row.optionalText("session_id");
      if (!sessionID) return std::unexpected(sessionID.error());
      return SegmentRow{std::move(*segment), std::move(*sessionID)};
    });
    if (!rows) return std::unexpected(rows.error());
    return hitsOf(connection, *rows);
  });
}

}  // namespace nuvaro::store
