/*
 * Answers reads around stored transcript lines with SQL over `transcript_segments` and `sessions`.
 * Each read comes in two forms: one on a `Connection`, which does the work, and one on a
 * `StoreReader`, which runs the first inside a single `reader.read`. Where a scope is given, it
 * becomes an SQL condition on the alias `s`, and its arguments are spliced in at the place its
 * text has in the statement. Database errors are passed up at each step, while a missing or
 * out-of-scope row is an ordinary empty answer. Lines are ordered by start and then sequence
 * number throughout, so paging and context agree on what comes next.
 */
#include "store/search/transcript_context.h"

#include <algorithm>
#include <limits>
#include <set>

#include "store/reader/session_rows.h"
#include "store/reader/sql_arguments.h"
#include "store/search/query_building.h"

namespace nuvaro::store {
namespace {

// The session `id` loaded whole, or none.
std::expected<std::optional<core::Session>, platform::SqlError> loadedSession(platform::Connection& connection,
                                                                              const std::string& id) {
  // The batch lookup is used with a single id, so the map holds this session or nothing.
  auto sessions = sessionsByID(connection, {id});
  if (!sessions) return std::unexpected(sessions.error());
  auto found = sessions->find(id);
  if (found == sessions->end()) return std::optional<core::Session>();
  return std::optional<core::Session>(std::move(found->second));
}

// Every row of `statement` that decodes, as a hit of `session`.
std::expected<std::vector<FoundSegment>, platform::SqlError> foundSegments(platform::Statement& statement,
                                                                           const SharedSession& session) {
  auto rows = statement.fetchAll([&](const platform::Statement& row) { return foundSegmentFromRow(row, session); });
  if (!rows) return std::unexpected(rows.error());
  std::vector<FoundSegment> found;
  found.reserve(rows->size());
  for (auto& row : *rows) {
    // A row that gives no segment is skipped rather than failing the read, so the result can be
    // shorter than the statement's LIMIT although more lines follow.
    if (row) found.push_back(std::move(*row));
  }
  return found;
}

// The id of the one session of `sql` (scope condition first) bound to the
// scope's arguments, then `arguments`.
std::expected<LinkedID, platform::SqlError> neighbour(platform::Connection& connection, const std::string& sql,
                                                      const SqlCondition& inScope,
                                                      const std::vector<SqlArgument>& arguments) {
  // Placeholders are filled by position. The scope's arguments go first because both callers put
  // `inScope.sql` ahead of their own conditions.
  std::vector<SqlArgument> all = inScope.arguments;
  all.insert(all.end(), arguments.begin(), arguments.end());
  auto statement = preparedWith(connection, sql, all);
  if (!statement) return std::unexpected(statement.error());
  // The id is fetched by column name, so a statement may select further columns, as the one for
  // the previous session does.
  auto id = statement->fetchOne([](const platform::Statement& row) { return row.text("id"); });
  if (!id) return std::unexpected(id.error());
  return *id ? LinkedID::visible(std::move(**id)) : LinkedID::none();
}

}  // namespace

// Works in three steps: find the hit and test its scope in one query, load its session, then read
// outwards from the hit in both directions. The two sides are separate statements so that each has
// its own limit.
std::expected<std::pair<SessionLookup, std::vector<FoundSegment>>, platform::SqlError> context(
    platform::Connection& connection, std::string_view segmentID, std::int64_t before, std::int64_t after,
    const core::RetrievalScope& scope) {
  using Answer = std::pair<SessionLookup, std::vector<FoundSegment>>;
  SqlCondition inScope = counterpartCondition(scope, "s");
  // The segment id comes before the scope's arguments here, because `t.id = ?` precedes the scope
  // condition in the text below.
  std::vector<SqlArgument> arguments{std::string(segmentID)};
  arguments.insert(arguments.end(), inScope.arguments.begin(), inScope.arguments.end());
  auto hitStatement = preparedWith(connection,
                                   "SELECT t.seq, t.started_at, t.session_id FROM transcript_segments t JOIN sessions "
                                   "s ON s.id = t.session_id WHERE t.id = ? AND " +
                                       inScope.sql,
                                   arguments);
  if (!hitStatement) return std::unexpected(hitStatement.error());
  struct Hit {
    std::int64_t seq = 0;
    std::int64_t startedAt = 0;
    std::string sessionID;
  };
  auto hit = hitStatement->fetchOne([](const platform::Statement& row) -> std::expected<Hit, platform::SqlError> {
    auto seq = row.int64(0);
    if (!seq) return std::unexpected(seq.error());
    auto startedAt = row.int64(1);
    if (!startedAt) return std::unexpected(startedAt.error());
    auto sessionID = row.text(2);
    if (!sessionID) return std::unexpected(sessionID.error());
    return Hit{*seq, *startedAt, std::move(*sessionID)};
  });
  if (!hit) return std::unexpected(hit.error());
  // An unknown segment, one without a session row (dropped by the JOIN) and one outside the scope
  // all end here, so the caller cannot tell them apart.
  if (!*hit) return Answer{SessionLookup::notFound(), {}};
  auto session = loadedSession(connection, (*hit)->sessionID);
  if (!session) return std::unexpected(session.error());
  if (!*session) return Answer{SessionLookup::notFound(), {}};
  const SharedSession shared(std::move(**session));

  // Both statements below take these four values in the same order: session, start, start,
  // sequence number. Only the limit appended by `bounded` differs, so a placeholder added to one
  // statement needs its own argument list.
  const std::vector<SqlArgument> around{(*hit)->sessionID, (*hit)->startedAt, (*hit)->startedAt, (*hit)->seq};
  auto bounded = [&](std::int64_t limit) {
    std::vector<SqlArgument> all = around;
    all.emplace_back(limit);
    return all;
  };
  // Descending order makes LIMIT keep the lines nearest the hit instead of the oldest of the
  // session. With sequence numbers 1 to 9 at one start, the hit at 5 and `before` 2, this yields
  // 4, 3.
  auto beforeStatement = preparedWith(connection,
                                      "SELECT * FROM transcript_segments t WHERE session_id = ? AND (started_at < ? OR "
                                      "(started_at = ? AND seq < ?)) ORDER BY started_at DESC, seq DESC LIMIT ?",
                                      bounded(clampedLimit(before)));
  if (!beforeStatement) return std::unexpected(beforeStatement.error());
  auto earlier = foundSegments(*beforeStatement, shared);
  if (!earlier) return std::unexpected(earlier.error());

  // This statement returns the hit itself first, hence one row more (the
  // largest count stays as it is rather than overflow).
  std::int64_t fromLimit = clampedLimit(after);
  if (fromLimit < std::numeric_limits<std::int64_t>::max()) ++fromLimit;
  // `seq >= ?` takes in the hit, while the statement above uses `seq < ?`, so the hit is selected
  // by exactly one of the two. Continuing the example with `after` 2, the limit is 3 and the rows
  // are 5, 6, 7.
  auto fromStatement = preparedWith(connection,
                                    "SELECT * FROM transcript_segments t WHERE session_id = ? AND (started_at > ? OR "
                                    "(started_at = ? AND seq >= ?)) ORDER BY started_at, seq LIMIT ?",
                                    bounded(fromLimit));
  if (!fromStatement) return std::unexpected(fromStatement.error());
  auto later = foundSegments(*fromStatement, shared);
  if (!later) return std::unexpected(later.error());

  // The earlier lines arrived nearest first, so they are walked backwards to restore reading
  // order: 4, 3 becomes 3, 4, and the later rows then complete 3, 4, 5, 6, 7.
  std::vector<FoundSegment> lines(std::make_move_iterator(earlier->rbegin()), std::make_move_iterator(earlier->rend()));
  lines.insert(lines.end(), std::make_move_iterator(later->begin()), std::make_move_iterator(later->end()));
  return Answer{SessionLookup::found(*shared), std::move(lines)};
}

// Tests the scope with a small query first and loads the whole session only when that finds a row.
std::expected<SessionLookup, platform::SqlError> session(platform::Connection& connection, std::string_view id,
                                                         const core::RetrievalScope& scope) {
  SqlCondition inScope = counterpartCondition(scope, "s");
  std::vector<SqlArgument> arguments{std::string(id)};
  arguments.insert(arguments.end(), inScope.arguments.begin(), inScope.arguments.end());
  auto statement =
      preparedWith(connection, "SELECT s.started_at FROM sessions s WHERE s.id = ? AND " + inScope.sql, arguments);
  if (!statement) return std::unexpected(statement.error());
  // Only whether a row exists matters here; the selected column is never read.
  auto ready = statement->step();
  if (!ready) return std::unexpected(ready.error());
  // The statement is finished with before `loadedSession` queries the same connection. The outcome
  // of the step is already held in `ready`.
  statement->reset();
  if (!*ready) return SessionLookup::notFound();
  auto loaded = loadedSession(connection, std::string(id));
  if (!loaded) return std::unexpected(loaded.error());
  return *loaded ? SessionLookup::found(std::move(**loaded)) : SessionLookup::notFound();
}

std::expected<std::vector<FoundSegment>, platform::SqlError> segments(platform::Connection& connection,
                                                                      std::string_view sessionID,
                                                                      const std::optional<Position>& after,
                                                                      std::int64_t limit,
                                                                      const core::RetrievalScope& scope) {
  auto lookup = session(connection, sessionID, scope);
  if (!lookup) return std::unexpected(lookup.error());
  // A session that is missing or out of scope gives an empty list, not an error, just like a
  // session with no further lines.
  if (!lookup->visible) return std::vector<FoundSegment>();
  return segments(connection, std::move(*lookup->visible), after, limit);
}

// Makes no scope check: the caller must have settled that the session may be read. Within the body
// `session` names the parameter and hides the function of that name.
std::expected<std::vector<FoundSegment>, platform::SqlError> segments(platform::Connection& connection,
                                                                      core::Session session,
                                                                      const std::optional<Position>& after,
                                                                      std::int64_t limit) {
  std::vector<SqlArgument> arguments{session.id};
  if (after) {
    // A null sequence number makes `seq > ?` unknown in SQL, so lines at the same start drop out
    // and only later starts remain. With time 100 and tiebreak "7" the page holds lines starting
    // after 100, plus those at 100 with a sequence number above 7.
    SqlArgument seq = nullptr;
    if (auto parsed = decimalTiebreak(after->tiebreak)) seq = *parsed;
    arguments.insert(arguments.end(), {after->time, after->time, after->time, seq});
  } else {
    // Without a position the first null makes `? IS NULL` true, which admits every line of the
    // session. All four placeholders still need a value, since the statement text is the same in
    // both cases.
    arguments.insert(arguments.end(), {nullptr, nullptr, nullptr, nullptr});
  }
  arguments.emplace_back(clampedLimit(limit));
  auto statement =
      preparedWith(connection,
                   "SELECT * FROM transcript_segments t WHERE session_id = ? AND (? IS NULL OR started_at > "
                   "? OR (started_at = ? AND seq > ?)) ORDER BY started_at, seq LIMIT ?",
                   arguments);
  if (!statement) return std::unexpected(statement.error());
  return foundSegments(*statement, SharedSession(std::move(session)));
}

// Runs two mirrored queries, each taking the single nearest row on its side. Ties on the start are
// broken by id: among (100, a), (100, b), (100, c) and (200, d), the neighbours of b are a and c,
// and those of c are b and d.
std::expected<AdjacentSessions, platform::SqlError> adjacentSessions(platform::Connection& connection,
                                                                     const core::Session& session,
                                                                     const core::RetrievalScope& scope) {
  auto start = millisecondsArgument(session.startedAt);
  if (!start) return std::unexpected(start.error());
  SqlCondition inScope = counterpartCondition(scope, "s");
  // The last condition of each is implied by the one before it; it lets the
  // start index begin at the session instead of at one end of the table.
  const std::vector<SqlArgument> arguments{*start, *start, session.id, *start};
  auto previous = neighbour(connection,
                            "SELECT s.id, s.started_at FROM sessions s WHERE " + inScope.sql +
                                " AND (s.started_at < ? OR (s.started_at = ? AND s.id < ?)) AND s.started_at <= ? "
                                "ORDER BY s.started_at DESC, s.id DESC LIMIT 1",
                            inScope, arguments);
  if (!previous) return std::unexpected(previous.error());
  auto next = neighbour(connection,
                        "SELECT s.id FROM sessions s WHERE " + inScope.sql +
                            " AND (s.started_at > ? OR (s.started_at = ? AND s.id > ?)) AND s.started_at >= ? "
                            "ORDER BY s.started_at, s.id LIMIT 1",
                        inScope, arguments);
  if (!next) return std::unexpected(next.error());
  return AdjacentSessions{std::move(*previous), std::move(*next)};
}

// Takes no scope, unlike the other reads by id, so a caller that must respect one has to check the
// returned session itself.
std::expected<SegmentLookup, platform::SqlError> segment(platform::Connection& connection, std::string_view id) {
  auto statement = connection.prepare(
      "SELECT t.* FROM transcript_segments t JOIN sessions s ON s.id = t.session_id WHERE t.id = ?", id);
  if (!statement) return std::unexpected(statement.error());
  auto row = statement->fetchOne(pendingSegmentFromRow);
  if (!row) return std::unexpected(row.error());
  // The tests go from the outside in: no row at all, a row that gave no segment, and a segment
  // without a session id. Their order matters, as each one makes the next dereference valid.
  if (!*row || !**row || !(**row)->sessionID) return SegmentLookup::notFound();
  // This refers into `row`, which therefore has to outlive the move of the segment below.
  PendingSegment& found = ***row;
  auto loaded = loadedSession(connection, *found.sessionID);
  if (!loaded) return std::unexpected(loaded.error());
  if (!*loaded) return SegmentLookup::notFound();
  return SegmentLookup{SegmentLookup::Visible{std::move(found.segment), std::move(**loaded)}};
}

// The hit, its session and the lines on both sides are all fetched within one `read`, so they
// belong to the same transaction.
std::expected<std::pair<SessionLookup, std::vector<FoundSegment>>, platform::SqlError> context(
    const StoreReader& reader, std::string_view segmentID, std::int64_t before, std::int64_t after,
    const core::RetrievalScope& scope) {
  return reader.read(
      [&](platform::Connection& connection) { return context(connection, segmentID, before, after, scope); });
}

std::expected<SessionLookup, platform::SqlError> session(const StoreReader& reader, std::string_view id,
                                                         const core::RetrievalScope& scope) {
  return reader.read([&](platform::Connection& connection) { return session(connection, id, scope); });
}

// The scope check and the page of lines share one `read`, so both rest on the same transaction.
std::expected<std::vector<FoundSegment>, platform::SqlError> segments(const StoreReader& reader,
                                                                      std::string_view sessionID,
                                                                      const std::optional<Position>& after,
                                                                      std::int64_t limit,
                                                                      const core::RetrievalScope& scope) {
  return reader.read(
      [&](platform::Connection& connection) { return segments(connection, sessionID, after, limit, scope); });
}

std::expected<std::vector<FoundSegment>, platform::SqlError> segments(const StoreReader& reader,
                                                                      const core::Session& session,
                                                                      const std::optional<Position>& after,
                                                                      std::int64_t limit) {
  // The connection form takes its session by value, so a copy is made here and the caller's
  // session stays intact.
  return reader.read([&](platform::Connection& connection) { return segments(connection, session, after, limit); });
}

std::expected<AdjacentSessions, platform::SqlError> adjacentSessions(const StoreReader& reader,
                                                                     const core::Session& session,
                                                                     const core::RetrievalScope& scope) {
  return reader.read([&](platform::Connection& connection) { return adjacentSessions(connection, session, scope); });
}

std::expected<SegmentLookup, platform::SqlError> segment(const StoreReader& reader, std::string_view id) {
  return reader.read([&](platform::Connection& connection) { return segment(connection, id); });
}

}  // namespace nuvaro::store
