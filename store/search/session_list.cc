/*
 * Turns the filters set in a match into one SQL statement and reads a page of sessions from it,
 * ascending by start and then id. Each filter adds its condition together with its arguments, so
 * marks and values stay in step, and the limit is bound last because its mark ends the list. The
 * overload on a reader runs the one on a connection inside a read.
 */
#include "store/search/session_list.h"

#include "store/reader/session_rows.h"
#include "store/reader/sql_arguments.h"
#include "store/search/query_building.h"

namespace nuvaro::store {

std::expected<Found<std::pair<core::Session, Position>>, platform::SqlError> sessions(
    platform::Connection& connection, const SessionMatch& match, const core::RetrievalScope& scope) {
  ConditionList conditions;
  conditions.add(counterpartCondition(scope, "s"));
  if (match.interval) {
    auto bounds = intervalOverlapArguments(*match.interval);
    if (!bounds) return std::unexpected(bounds.error());
    // With bounds 2000 and 1000, a session from 500 to 1000 still matches, while one that starts
    // at 2000 does not.
    conditions.add("s.started_at < ? AND (s.ended_at IS NULL OR s.ended_at >= ?)", {(*bounds)[0], (*bounds)[1]});
  }
  if (match.counterpart) {
    conditions.add("s.counterpart LIKE ? ESCAPE '\\'", {likeContainsPattern(*match.counterpart)});
  }
  if (match.appName) {
    conditions.add("s.primary_app_name LIKE ? ESCAPE '\\'", {likeContainsPattern(*match.appName)});
  }
  if (match.topic) {
    // A session with several matching topics still yields one id, so it takes one place under the
    // limit.
    conditions.add(
        "EXISTS (SELECT 1 FROM session_topics st WHERE st.session_id = s.id AND st.topic LIKE ? ESCAPE '\\')",
        {likeContainsPattern(*match.topic)});
  }
  if (match.after) {
    // After time 1000 and id "b", the page goes on with "c" at 1000 or with any id at 1001, but
    // not with "a" at 1000.
    conditions.add("(s.started_at > ? OR (s.started_at = ? AND s.id > ?))",
                   {match.after->time, match.after->time, match.after->tiebreak});
    // Implied by the condition above; lets the start index begin at the position.
    conditions.add("s.started_at >= ?", {match.after->time});
  }

  // The session row statement counts every segment of the sessions it
  // groups, so the page's ids are chosen first and only they are grouped.
  std::string sql = sessionRowSQL() + " WHERE s.id IN (SELECT s.id FROM sessions s WHERE " + conditions.joined() +
                    " ORDER BY s.started_at, s.id LIMIT ?) GROUP BY s.id ORDER BY s.started_at, s.id";
  std::vector<SqlArgument> arguments = conditions.arguments;
  arguments.emplace_back(clampedLimit(match.limit));
  auto statement = preparedWith(connection, sql, arguments);
  if (!statement) return std::unexpected(statement.error());
  auto rows = statement->fetchAll(sessionFromRow);
  if (!rows) return std::unexpected(rows.error());

  Found<std::pair<core::Session, Position>> page;
  page.items.reserve(rows->size());
  for (auto& session : *rows) {
    auto time = millisecondsArgument(session.startedAt);
    if (!time) return std::unexpected(time.error());
    // Copies the id, which must happen before the session is moved into the page.
    Position position{*time, session.id};
    page.items.emplace_back(std::move(session), std::move(position));
  }
  return page;
}

std::expected<Found<std::pair<core::Session, Position>>, platform::SqlError> sessions(
    const StoreReader& reader, const SessionMatch& match, const core::RetrievalScope& scope) {
  return reader.read([&](platform::Connection& connection) { return sessions(connection, match, scope); });
}

}  // namespace nuvaro::store
