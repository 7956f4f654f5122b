/*
 * Scores the stored windows of one model against a query vector, then picks one transcript line
 * for each window kept. windowHits lets SQL filter by session and ranks in memory, holding no more
 * than k hits while it steps through the rows. segments takes those hits and runs one query per
 * hit over the window's range of sequence numbers. The scan's conditions look at sessions only,
 * while the lines have their own from segmentFilters, so a hit can end without a line. The
 * overloads that take a reader only open a read and forward; a caller with a connection can run
 * both steps in one read.
 */
#include "store/search/meaning_search.h"

#include <optional>

#include "store/reader/sql_arguments.h"
#include "store/search/dot_score.h"
#include "store/search/segment_plan.h"

namespace nuvaro::store {

// The conditions name the sessions table as s, so the query they are joined to must use that
// alias. Arguments are bound by position and must be added together with their condition.
std::expected<ConditionList, platform::SqlError> windowFilters(const SegmentMatch& match,
                                                               const core::RetrievalScope& scope) {
  ConditionList filters;
  filters.add(counterpartCondition(scope, "s"));
  if (match.interval) {
    auto bounds = intervalOverlapArguments(*match.interval);
    if (!bounds) return std::unexpected(bounds.error());
    // The first bound is the upper one and is exclusive, the second the lower one and inclusive.
    // With bounds 2000 and 1000, a session from 500 to 1000 passes and one starting at 2000 does
    // not. A session without an end counts as still running.
    filters.add("s.started_at < ? AND (s.ended_at IS NULL OR s.ended_at >= ?)", {(*bounds)[0], (*bounds)[1]});
  }
  // The C++ literal yields a single backslash as the escape character, which has to be the one the
  // pattern uses. A session whose counterpart is null does not pass, since LIKE on null is not
  // true.
  if (match.counterpart) filters.add("s.counterpart LIKE ? ESCAPE '\\'", {likeContainsPattern(*match.counterpart)});
  if (match.sessionID) filters.add("s.id = ?", {*match.sessionID});
  return filters;
}

std::expected<std::vector<WindowHit>, platform::SqlError> windowHits(
    platform::Connection& connection, std::string_view modelID, std::span<const float> vector,
    const SegmentMatch& match, const core::RetrievalScope& scope, std::int64_t k) {
  std::vector<WindowHit> best;
  // This has to come before the cast below, which would turn a negative k into a huge size.
  if (k <= 0) return best;
  const auto size = static_cast<std::size_t>(k);
  auto filters = windowFilters(match, scope);
  if (!filters) return std::unexpected(filters.error());

  // The text after AND is not empty, because windowFilters adds the scope's condition in every
  // case. There is no LIMIT: the score is not known to SQL, so each passing row has to be stepped
  // through.
  std::string sql =
      "SELECT e.session_id, e.first_seq, e.last_seq, e.vector FROM embeddings e JOIN sessions s ON s.id = "
      "e.session_id\nWHERE e.model_id = ? AND " +
      filters->joined();
  // The model id goes first because its placeholder stands before those of the filters.
  std::vector<SqlArgument> arguments{std::string(modelID)};
  arguments.insert(arguments.end(), filters->arguments.begin(), filters->arguments.end());
  auto statement = preparedWith(connection, sql, arguments);
  if (!statement) return std::unexpected(statement.error());

  while (true) {
    auto ready = statement->step();
    if (!ready) return std::unexpected(ready.error());
    if (!*ready) break;
    auto stored = statement->blob(3);
    if (!stored) return std::unexpected(stored.error());
    float score = dotScore(vector, *stored);
    // With k 2 and scores 0.9 and 0.7 held, a later 0.8 pushes out 0.7, while a later 0.7 is
    // passed over.
    if (!wouldEnterBestList(best, size, score)) continue;
    // The window's identity is read only once it enters the list.
    auto sessionID = statement->text(0);
    if (!sessionID) return std::unexpected(sessionID.error());
    auto firstSeq = statement->int64(1);
    if (!firstSeq) return std::unexpected(firstSeq.error());
    auto lastSeq = statement->int64(2);
    if (!lastSeq) return std::unexpected(lastSeq.error());
    insertIntoBestList(best, size, WindowHit{std::move(*sessionID), *firstSeq, *lastSeq, score});
  }
  return best;
}

std::expected<std::vector<FoundSegment>, platform::SqlError> segments(platform::Connection& connection,
                                                                      std::span<const WindowHit> hits,
                                                                      const std::set<std::string>& preferredIDs,
                                                                      const SegmentMatch& match,
                                                                      const core::RetrievalScope& scope) {
  auto filters = segmentFilters(match, scope);
  if (!filters) return std::unexpected(filters.error());
  ConditionList conditions;
  // A condition that is always true keeps the text after the last AND valid even if no filter is
  // added.
  conditions.add("1");
  conditions.append(*filters);
  const std::string sql =
      "SELECT t.* FROM transcript_segments t JOIN sessions s ON s.id = t.session_id WHERE t.session_id = ? AND "
      "t.seq BETWEEN ? AND ? AND " +
      conditions.joined() + " ORDER BY t.seq";

  std::vector<PendingSegment> representatives;
  for (const WindowHit& hit : hits) {
    // The window's three values match the first three placeholders; the filter arguments follow
    // and are the same for each hit.
    std::vector<SqlArgument> arguments{hit.sessionID, hit.firstSeq, hit.lastSeq};
    arguments.insert(arguments.end(), conditions.arguments.begin(), conditions.arguments.end());
    auto statement = preparedWith(connection, sql, arguments);
    if (!statement) return std::unexpected(statement.error());

    // The representative is chosen among the raw rows (the first row, or
    // the first preferred one); only the rows it may be are decoded.
    std::optional<PendingSegment> chosen;
    // The first row is decoded as the fallback, later ones only if preferred. For lines a, b, c
    // with c preferred, a is chosen, b is skipped undecoded, then c replaces a and ends the loop.
    for (bool isFirst = true;; isFirst = false) {
      auto ready = statement->step();
      if (!ready) return std::unexpected(ready.error());
      if (!*ready) break;
      bool isPreferred = false;
      if (!preferredIDs.empty()) {
        auto id = statement->text("id");
        if (!id) return std::unexpected(id.error());
        isPreferred = preferredIDs.contains(*id);
      }
      if (!isFirst && !isPreferred) continue;
      auto decoded = pendingSegmentFromRow(*statement);
      if (!decoded) return std::unexpected(decoded.error());
      // A preferred line replaces the fallback even when it does not decode; the hit then yields
      // nothing and does not return to the first line.
      chosen = std::move(*decoded);
      if (isPreferred) break;
    }
    // The loop may stop at a preferred line with rows still to come; the reset ends that query
    // before the next hit prepares the same text.
    statement->reset();
    if (chosen) representatives.push_back(std::move(*chosen));
  }
  return withSessions(connection, std::move(representatives));
}

std::expected<std::vector<WindowHit>, platform::SqlError> windowHits(
    const StoreReader& reader, std::string_view modelID, std::span<const float> vector, const SegmentMatch& match,
    const core::RetrievalScope& scope, std::int64_t k) {
  return reader.read(
      [&](platform::Connection& connection) { return windowHits(connection, modelID, vector, match, scope, k); });
}

// Called this way after the reader's windowHits, the lines are read in a separate read, so they
// may have changed since the scoring; a window with no lines left is dropped.
std::expected<std::vector<FoundSegment>, platform::SqlError> segments(const StoreReader& reader,
                                                                      std::span<const WindowHit> hits,
                                                                      const std::set<std::string>& preferredIDs,
                                                                      const SegmentMatch& match,
                                                                      const core::RetrievalScope& scope) {
  return reader.read(
      [&](platform::Connection& connection) { return segments(connection, hits, preferredIDs, match, scope); });
}

}  // namespace nuvaro::store
